#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "manager/media/windows_3d_media_repo.h"
#include "ui/mvvm/page_state_view.h"
#include "ui/page/full/video/video_page_view_model.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/file_picker.h"
#include "ui/widget/mouse_gesture_detector.h"

class QScrollArea;

namespace tavrel {

namespace ui {
class VideoThumbnailCache;
}

class FixedSizeSliverGrid;
class IconBox;
class OnScreenAnimation;
class TavrelAlertDialog;
class TavrelSearchBar;
class VideoBody;
class VideoSection;

// A small menu in a pop-up window of its own (it closes on a press outside, which then goes
// no further): entries of a value and a text, each a tap target.
class PopupMenu : public QWidget {
    Q_OBJECT
public:
    struct Entry {
        QString value;
        QString text;
        bool marked = false;  // the current choice: a border and a fill in the brand's colour
    };
    struct Options {
        std::vector<Entry> entries;
        // Units; the least widths: a longer text widens the entries and the panel.
        double entryWidth = 0;
        double entryMinWidth = 50;
        double entryHeight = 48;
        double panelWidth = 0;
        bool hoverBackground = false;
        std::function<void(const QString& value)> onSelected;
    };

    PopupMenu(Options options, QWidget* context);
    // Shows it with its top left corner at a global position.
    void popupAt(QPoint global);
    MouseGestureDetector* entry(const QString& value) const;
    const Options& options() const { return _options; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    Options _options;
    std::map<QString, MouseGestureDetector*> _entries;
};

// The video library page of the full edition: the search field and add button above the
// page-state view; its body is the chip row with the sort button and the sections of 3D,
// 2D and undefined-format videos.
class VideoPage : public QWidget, public PageViews {
    Q_OBJECT
public:
    struct Deps {
        Windows3DMediaRepo* repo = nullptr;  // default: the app's store
        IFilePicker* filePicker = nullptr;   // default: the toolkit's open dialog
        // Pushes a location with its extra object; default: the app's router.
        std::function<bool(const QString& location, std::any extra)> push;
        ui::VideoThumbnailCache* thumbnails = nullptr;  // default: the app's cache
        VideoPageViewModel::SingleShot singleShot;      // the view model's pick guard
    };

    static constexpr int kFadeMs = 100;
    static constexpr int kTurnMs = 1500;

    explicit VideoPage(QWidget* parent = nullptr);
    VideoPage(Deps deps, QWidget* parent);
    ~VideoPage() override;

    QString tag() const override { return QStringLiteral("VideoPage"); }
    QWidget* buildLoading(QWidget* parent) override;
    QWidget* buildEmpty(QWidget* parent) override;
    QWidget* buildBody(QWidget* parent) override;

    VideoPageViewModel* viewModel() const;
    PageStateView* pageStateView() const { return _pageState; }
    TavrelSearchBar* searchBar() const { return _search; }
    IconBox* addButton() const { return _add; }
    QVariantAnimation* turn() { return &_turn; }
    // The body on screen, or null.
    VideoBody* body() const { return _body; }
    BaseDialog* formatDialog() const { return _formatDialog; }
    PopupMenu* contextMenu() const { return _contextMenu; }
    ui::VideoThumbnailCache* thumbnails() const { return _deps.thumbnails; }

    // The add button's tap: the dialog, the refusal of what is no file, the already-stored
    // check, the format dialog.
    QCoro::Task<> addVideo();
    // A tile's tap: the record as captured, with the list of its section.
    QCoro::Task<> openVideo(Windows3DMedia media, std::vector<Windows3DMedia> sectionList);
    void showContextMenu(const Windows3DMedia& media, QPointF globalPosition);
    void showFormatDialog(std::vector<PickedFile> files);

private:
    void onContextChoice(const Windows3DMedia& media, const QString& value);
    void showToast(std::function<QString()> text);
    void showDeleteAlert(const Windows3DMedia& media);

    Deps _deps;
    std::unique_ptr<IFilePicker> _ownPicker;
    QVariantAnimation _turn;
    OnScreenAnimation* _turnGate = nullptr;  // runs _turn while its picture is on screen
    PageStateView* _pageState = nullptr;
    TavrelSearchBar* _search = nullptr;
    IconBox* _add = nullptr;
    QPointer<VideoBody> _body;
    QPointer<BaseDialog> _formatDialog;
    QPointer<PopupMenu> _contextMenu;
};

// The page's body: the chip row (rebuilt when the selected tab changes; each chip's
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
    std::map<VideoPageTab, QPointer<QWidget>> _chips;
    int _chipRowBuilds = 0;
    std::optional<VideoPageTab> _chipsFor;
    IconBox* _sort;
    QPointer<PopupMenu> _sortMenu;
    QScrollArea* _scroll;
    std::map<VideoPageTab, VideoSection*> _sections;
};

// One format's section: a header that opens and closes it, and the grid of its videos.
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
    QWidget* _triangle;
    class XLabel* _title;
    class XLabel* _toggle;
    QWidget* _content;
    FixedSizeSliverGrid* _grid;
    QVariantAnimation _fade;
};

}  // namespace tavrel
