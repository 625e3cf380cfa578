#pragma once

#include <QVariantAnimation>
#include <QWidget>
#include <vector>

#include "manager/media/windows_3d_media_repo.h"
#include "ui/page/full/video/video_page_view_model.h"

namespace tavrel {

class FixedSizeSliverGrid;
class MouseGestureDetector;
class TurnedSvg;
class VideoPage;
class XLabel;

// One format's section of the video page: a header that opens and closes it, and the grid
// of its videos.
class VideoSection : public QWidget {
    Q_OBJECT
public:
    VideoSection(VideoPage* page, VideoPageViewModel* viewModel, VideoPageTab tab, QWidget* parent);

    // The section's records and whether it is closed; the grid is rebuilt only when the
    // records changed.
    void setState(std::vector<Windows3DMedia> records, bool collapsed);
    const std::vector<Windows3DMedia>& records() const { return _records; }
    bool collapsed() const { return _collapsed; }
    MouseGestureDetector* header() const { return _header; }
    FixedSizeSliverGrid* grid() const { return _grid; }
    QWidget* content() const { return _content; }
    QVariantAnimation* fade() { return &_fade; }
    QString headerText() const;
    QString toggleText() const;
    // Tests drive the fades by hand: each starts paused at its beginning.
    static void setFadesPausedForTesting(bool paused);

private:
    QWidget* buildTile(int index, QWidget* parent);
    void bindTile(QWidget* tile, int index);

    VideoPage* _page;
    VideoPageTab _tab;
    std::vector<Windows3DMedia> _records;
    bool _collapsed = false;
    bool _first = true;
    MouseGestureDetector* _header;
    TurnedSvg* _triangle;
    XLabel* _title;
    XLabel* _toggle;
    QWidget* _content;
    FixedSizeSliverGrid* _grid;
    QVariantAnimation _fade;
};

}  // namespace tavrel
