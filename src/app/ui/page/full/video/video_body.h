#pragma once

#include <QPointer>
#include <QWidget>
#include <map>
#include <optional>

#include "ui/page/full/video/video_page_view_model.h"
#include "ui/widget/popup_menu.h"

class QScrollArea;

namespace tavrel {

class FlowLayout;
class IconBox;
class VideoPage;
class VideoSection;

// The video page's body: the chip row (rebuilt when the selected tab changes; each chip's
// visibility and count follow every change) with the sort button, and the sections.
class VideoBody : public QWidget {
    Q_OBJECT
public:
    VideoBody(VideoPage* page, VideoPageViewModel* viewModel, QWidget* parent);

    QWidget* chip(VideoPageTab tab) const;
    int chipRowBuilds() const { return _chipRowBuilds; }
    IconBox* sortButton() const { return _sort; }
    PopupMenu* sortMenu() const { return _sortMenu; }
    VideoSection* section(VideoPageTab tab) const;
    QScrollArea* scroll() const { return _scroll; }
    void toggleSortMenu();

private:
    void refresh();
    void buildChips();

    VideoPage* _page;
    QPointer<VideoPageViewModel> _viewModel;
    QWidget* _chipRow;
    FlowLayout* _chipFlow;
    std::map<VideoPageTab, QPointer<QWidget>> _chips;
    int _chipRowBuilds = 0;
    std::optional<VideoPageTab> _chipsFor;
    IconBox* _sort;
    QPointer<PopupMenu> _sortMenu;
    QScrollArea* _scroll;
    std::map<VideoPageTab, VideoSection*> _sections;
};

}  // namespace tavrel
