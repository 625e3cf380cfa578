#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <any>
#include <functional>
#include <memory>
#include <vector>

#include "manager/media/windows_3d_media_repo.h"
#include "ui/mvvm/page_state_view.h"
#include "ui/page/full/video/video_page_view_model.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/file_picker.h"
#include "ui/widget/popup_menu.h"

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
    VideoBody* body() const;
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

}  // namespace tavrel
