/*
 * Builds the video library page: a top row with the search bar and the add button, above a
 * PageStateView that shows the loading, empty or body view for the view model's state. The
 * constructor fills any dependency the caller left empty with a shared default and then builds the
 * view model from the result. Adding a video runs the file pick, then the not-a-file and duplicate
 * checks, then the format dialog, whose choice starts the import. Opening a video checks on a
 * worker which files exist, then pushes the player route with the remaining playlist; async steps
 * hold QPointer guards and stop once the page is gone.
 */
#include "ui/page/full/video/video_page.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "generated/l10n.h"
#include "ui/image/video_thumbnail_cache.h"
#include "ui/page/full/video/format_panel.h"
#include "ui/page/full/video/turning_image.h"
#include "ui/page/full/video/video_body.h"
#include "ui/page/full/video/video_metrics.h"
#include "ui/router/tavrel_router.h"
#include "ui/theme/font.h"
#include "ui/widget/dialog/alert_dialog.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/icon_box.h"
#include "ui/widget/on_screen.h"
#include "ui/widget/search_bar.h"
#include "ui/widget/svg_icon.h"
#include "ui/widget/toast.h"
#include "ui/widget/x_label.h"
#include "utils/async/async.h"
#include "utils/async/compute.h"
#include "utils/file_utils.h"
#include "utils/log/xlog.h"

namespace tavrel {

using video::bindUnits;
using video::kGlow;
using video::kTag;
using video::upx;

namespace {

// The path as a URI component: everything but letters, digits and - _ . ! ~ * ' ( ) escaped.
QString encodedPath(const QString& path) {
    // Besides letters and digits, only the listed marks and - _ . ~ stay as they are; e.g. a space
    // becomes %20 and a slash becomes %2F.
    return QString::fromLatin1(QUrl::toPercentEncoding(path, QByteArrayLiteral("!~*'()")));
}

}  // namespace

// Delegates with empty deps, so every dependency falls back to its default.
VideoPage::VideoPage(QWidget* parent) : VideoPage(Deps{}, parent) {}

VideoPage::VideoPage(Deps deps, QWidget* parent) : QWidget(parent), _deps(std::move(deps)) {
    setObjectName(QStringLiteral("VideoPage"));
    // Each default is set only when its slot is empty, so a caller can supply any subset of the
    // dependencies.
    if (!_deps.repo) _deps.repo = &Windows3DMediaRepo::getInstance();
    if (!_deps.filePicker) {
        // The page owns the fallback picker through _ownPicker; a picker passed in by the caller
        // is only pointed to.
        _ownPicker = std::make_unique<QFileDialogFilePicker>(this);
        _deps.filePicker = _ownPicker.get();
    }
    if (!_deps.push) {
        _deps.push = [](const QString& location, std::any extra) {
            return TavrelRouterConfig::getConfig().push(location, std::move(extra));
        };
    }
    if (!_deps.thumbnails) _deps.thumbnails = &ui::VideoThumbnailCache::shared();

    // The loading picture turns once every 1.5 s, only while it is on screen.
    _turn.setStartValue(0.0);
    _turn.setEndValue(360.0);
    _turn.setDuration(kTurnMs);
    // A loop count of -1 repeats the turn until it is stopped.
    _turn.setLoopCount(-1);
    _turnGate = new OnScreenAnimation(&_turn, this);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("VideoTopRow"));
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(0, 0, 0, 0);
    QPointer<VideoPage> self(this);
    _search = new TavrelSearchBar(
        [self](const QString& text) {
            // The filter runs without being awaited; the guard drops typing that arrives after the
            // page or its view model is gone.
            if (!self || !self->viewModel()) return;
            fireAndForget(self->viewModel()->filter(text), kTag);
        },
        [] { return S::current.str_search_videos(); }, top);
    row->addWidget(_search);
    row->addStretch(1);
    _add = new IconBox(
        QStringLiteral("images/ic_add.svg"), 36, 48,
        [self] {
            if (self) fireAndForget(self->addVideo(), kTag);
        },
        top, SvgIcon::Colouring::brand);
    _add->setObjectName(QStringLiteral("VideoAdd"));
    row->addWidget(_add);
    column->addWidget(top);

    // The view model receives the dependencies after the defaults above have been filled in, so
    // only singleShot can still be empty here.
    VideoPageViewModel::Deps vmDeps{_deps.repo, _deps.filePicker, _deps.singleShot};
    _pageState =
        new PageStateView(*this, std::make_unique<VideoPageViewModel>(std::move(vmDeps)), this);
    column->addWidget(_pageState, 1);
    bindUnits(this, [this, column, row, top](const UnitsBinding& u) {
        // The grids' cells start kGlow in from their edges (room for the glow): the rows
        // above them are indented alike, so everything lines up 40 in from the page's edge.
        column->setContentsMargins(upx(u, 40 - kGlow), upx(u, 32), upx(u, 40 - kGlow), 0);
        row->setContentsMargins(upx(u, kGlow), 0, upx(u, kGlow), 0);
        _search->setFixedWidth(upx(u, 368));
        top->setFixedHeight(std::max(upx(u, 48), _search->sizeHint().height()));
        // layout() is the column built above; this replaces its zero spacing with 24 units.
        static_cast<QVBoxLayout*>(layout())->setSpacing(upx(u, 24));
    });
    _pageState->start();
}

VideoPage::~VideoPage() {
    _turn.stop();
    if (_contextMenu) delete _contextMenu.data();
    // The views go first; the view model stops following the store with them.
    if (auto* vm = viewModel()) vm->dispose();
    // Deleting the page state here, rather than leaving it to QWidget's child cleanup, destroys
    // the views while members such as _turn still exist.
    delete _pageState;
    _pageState = nullptr;
}

VideoPageViewModel* VideoPage::viewModel() const {
    // The static_cast relies on the constructor building the page state with a VideoPageViewModel.
    return _pageState ? static_cast<VideoPageViewModel*>(_pageState->viewModel()) : nullptr;
}

QWidget* VideoPage::buildLoading(QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("VideoLoading"));
    auto* column = new QVBoxLayout(view);
    column->addStretch(1);
    auto* image = new TurningImage(&_turn, view);
    // Each loading view registers its own picture with the gate, so the gate tracks every picture
    // built.
    _turnGate->watch(image);
    column->addWidget(image, 0, Qt::AlignHCenter);
    auto* text = new XLabel(XTheme::fontSubInfo(), view);
    text->setTextProvider([] { return S::current.str_loading(); });
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

QWidget* VideoPage::buildEmpty(QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("VideoEmpty"));
    auto* column = new QVBoxLayout(view);
    column->addStretch(1);
    column->addWidget(new SvgIcon(QStringLiteral("images/ic_empty.svg"), QSizeF(100, 100),
                                  SvgIcon::Colouring::asIs, view),
                      0, Qt::AlignHCenter);
    auto* text = new XLabel(XTheme::fontSubInfo(), view);
    text->setTextProvider([] { return S::current.str_no_videos(); });
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

VideoBody* VideoPage::body() const { return _body; }

QWidget* VideoPage::buildBody(QWidget* parent) {
    // The body gets the current view model pointer and guards it with its own QPointer.
    auto* body = new VideoBody(this, viewModel(), parent);
    _body = body;
    return body;
}

QCoro::Task<> VideoPage::addVideo() {
    // Both guards are taken before the first suspension, because the page or the view model can be
    // destroyed while the file picker is open.
    QPointer<VideoPage> self(this);
    QPointer<VideoPageViewModel> vm(viewModel());
    if (!vm) co_return;
    auto picking = vm->selectLocalFile();
    const std::optional<std::vector<PickedFile>> files = co_await picking;
    // A cancelled pick (no value) or an empty list ends here without a message.
    if (!self || !vm || !files || files->empty()) co_return;
    // A folder, a named pipe or a device is never imported: its probe could wait for ever.
    if (files->front().kind == PickedFileKind::notAFile) {
        showToast([] { return S::current.str_video_not_a_file(); });
        co_return;
    }
    // A file that is already in the list shows a toast and stops before any dialog opens.
    if (vm->checkVideoAlreadyExist(*files)) {
        showToast([] { return S::current.str_video_already_exists(); });
        co_return;
    }
    showFormatDialog(*files);
}

void VideoPage::showToast(std::function<QString()> text) {
    auto* label = new XLabel(XTheme::fontMinorInfo());
    label->setTextProvider(std::move(text));
    ToastHelper::simpleShow(this, label);
}

void VideoPage::showFormatDialog(std::vector<PickedFile> files) {
    // A format dialog that is still open is dismissed first, so only one is shown at a time.
    if (_formatDialog) _formatDialog->dismiss();
    auto* dialog = new BaseDialog(this);
    _formatDialog = dialog;
    QPointer<BaseDialog> guard(dialog);
    QPointer<VideoPageViewModel> vm(viewModel());
    // Each callback checks the guard because the dialog may already be gone when it runs.
    auto onClose = [guard] {
        if (guard) guard->dismiss();
    };
    // The import belongs to the store: it goes on when the dialog and the page are gone.
    auto onChoice = [guard, vm, files](bool is3D) {
        // files is captured by value, so the import still has the list after showFormatDialog has
        // returned.
        if (vm) fireAndForget(vm->addLocalVideo(files, is3D), kTag);
        if (guard) guard->dismiss();
    };
    dialog->content(new FormatPanel(onClose, onChoice));
    dialog->show();
}

QCoro::Task<> VideoPage::openVideo(Windows3DMedia media, std::vector<Windows3DMedia> sectionList) {
    QPointer<VideoPage> self(this);
    // Which files still exist is asked on a worker: a list may be long, a drive slow.
    std::vector<QString> paths;
    // Index 0 is the file being opened and index i + 1 is sectionList[i]; the playlist loop below
    // depends on this order.
    paths.reserve(sectionList.size() + 1);
    paths.push_back(media.path);
    for (const auto& m : sectionList) paths.push_back(m.path);
    // paths is captured by value, so the worker never touches the page or its members.
    auto check = [paths]() {
        std::vector<bool> exists;
        exists.reserve(paths.size());
        for (const auto& p : paths) exists.push_back(checkFileExists(p).exists());
        return exists;
    };
    QFuture<std::vector<bool>> future = backgroundPool().run(std::move(check));
    const std::vector<bool> exists = co_await future;
    // The page may have been destroyed during the check; in that case nothing after this point
    // runs.
    if (!self) co_return;
    const QString encoded = encodedPath(media.path);
    // A missing file shows the delete alert and opens nothing.
    if (!exists[0]) {
        TdLog::w(kTag, QStringLiteral("file ") + encoded + QStringLiteral(" has be delete."));
        showDeleteAlert(media);
        co_return;
    }
    // A record without a 3D flag is logged and not opened.
    if (!media.is3D.has_value()) {
        TdLog::w(kTag, QStringLiteral("file ") + encoded + QStringLiteral(" 3d flag null."));
        co_return;
    }
    std::vector<Windows3DMedia> playlist;
    int index = 0;
    // Missing files are dropped and the index counts only the files kept; e.g. with section [a,
    // missing, b, media], media gets index 2. If media is not in the section, the index stays 0.
    for (std::size_t i = 0; i < sectionList.size(); ++i) {
        if (!exists[i + 1]) continue;
        if (sectionList[i].id == media.id) index = int(playlist.size());
        playlist.push_back(sectionList[i]);
    }
    TdLog::d(kTag, QStringLiteral("open video ") + encoded + QStringLiteral(" list size=") +
                       QString::number(playlist.size()) + QStringLiteral(" index=") +
                       QString::number(index));
    // The route carries the start index in its query and the playlist as the extra value.
    _deps.push(QStringLiteral("/video_player?index=") + QString::number(index),
               std::any(std::move(playlist)));
}

void VideoPage::showDeleteAlert(const Windows3DMedia& media) {
    // The holder is filled after the alert is created, so both callbacks can reach the alert they
    // belong to.
    auto holder = std::make_shared<QPointer<TavrelAlertDialog>>();
    Windows3DMediaRepo* repo = _deps.repo;
    const std::int64_t id = media.id;
    // The coroutine takes the repo, id and holder as parameters rather than captures, so they are
    // kept in its frame after the calling lambda is gone.
    auto removal = [](Windows3DMediaRepo* store, std::int64_t mediaId,
                      std::shared_ptr<QPointer<TavrelAlertDialog>> alert) -> QCoro::Task<> {
        auto removing = store->removeFromDB(mediaId);
        co_await removing;
        // The alert may have gone meanwhile (a backdrop tap, the window closing).
        if (*alert) (*alert)->dismiss();
    };
    auto* alert = new TavrelAlertDialog(
        this, S::current.str_video_delete_tips(),
        [holder, repo, id, removal] { fireAndForget(removal(repo, id, holder), kTag); },
        [holder] {
            if (*holder) (*holder)->dismiss();
        });
    *holder = alert;
    alert->show();
}

void VideoPage::showContextMenu(const Windows3DMedia& media, QPointF globalPosition) {
    // An open context menu is closed first, so only one is shown at a time.
    if (_contextMenu) _contextMenu->close();
    PopupMenu::Options o;
    // The format entry offers the opposite of the current flag; an unset flag counts as 2D, so it
    // offers 3D.
    o.entries.push_back({QStringLiteral("setFormat"), media.is3D.value_or(false)
                                                          ? S::current.str_set_as_2d()
                                                          : S::current.str_set_as_3d()});
    o.entries.push_back({QStringLiteral("delete"), S::current.str_remove_from_list()});
    o.entryHeight = 50;
    o.entryMinWidth = 50;
    o.hoverBackground = true;
    QPointer<VideoPage> self(this);
    // The menu acts on the record as it was when it opened.
    o.onSelected = [self, media](const QString& value) {
        if (self) self->onContextChoice(media, value);
    };
    auto* menu = new PopupMenu(std::move(o), this);
    _contextMenu = menu;
    const Units& u = Units::of(this);
    // The menu is placed 358 units left of and 74 units above the pointer position.
    const QPoint at = (globalPosition - QPointF(u.px(358), u.px(74))).toPoint();
    menu->popupAt(at);
}

void VideoPage::onContextChoice(const Windows3DMedia& media, const QString& value) {
    TdLog::d(kTag, QStringLiteral("rightMouse menu select: ") + value);
    // delete goes through the view model, setFormat writes straight to the repo, and any other
    // value does nothing.
    if (value == QLatin1String("delete")) {
        if (auto* vm = viewModel()) fireAndForget(vm->removeFromAlbum(media), kTag);
        return;
    }
    if (value == QLatin1String("setFormat")) {
        Windows3DMedia changed = media;
        // The flag is flipped, and an unset flag counts as 2D, so it becomes 3D.
        changed.is3D = !media.is3D.value_or(false);
        fireAndForget(_deps.repo->update(std::move(changed)), kTag);
    }
}

}  // namespace tavrel
