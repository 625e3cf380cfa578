/*
 * Builds the full-screen video player in three nested layers. FullVideoPlayerApp paints black,
 * asks the environment to maximise, waits 500 ms and requests full screen, and only then creates a
 * VideoPlayerPage. That page shows a LoadingPage while the 2D-to-3D engine loads from the data
 * folder, then swaps in a VideoBodyPage whether the load finished or threw. VideoBodyPage turns
 * the records into player items, opens them on the shared player and follows the player's playlist
 * index: it reconfigures the WindowsVideoBody, picks the decoding mode and reports how long each
 * item played. Every outside effect goes through PlayerEnv::current().
 */
#include "ui/page/full/video_player/full_video_player_app.h"

#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QResizeEvent>

#include "manager/media/player.h"
#include "ui/page/full/video_player/player_env.h"
#include "ui/page/full/video_player/windows_video_body.h"
#include "ui/theme/assets.h"
#include "ui/widget/video/loading_page.h"
#include "ui/widget/zcontainer/z_root.h"
#include "utils/async/async.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("VideoPage");

// The page background: a picture scaled to cover the whole area.
class CoverPicture final : public QWidget {
public:
    // The image is loaded once from the asset path; if the file is missing or unreadable, the
    // image stays null and the widget paints nothing.
    CoverPicture(const QString& asset, QWidget* parent) : QWidget(parent), _image(asset) {
        // Mouse events pass through to the widgets beneath, so the background never takes a click.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (_image.isNull()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF img = _image.size();
        // Taking the larger ratio makes both sides at least fill the widget. Example: a 1920x1080
        // image in a 1000x1000 widget scales by max(0.52, 0.93) = 0.93 to about 1778x1000, is
        // centred, and its sides are cropped.
        const double scale = std::max(width() / img.width(), height() / img.height());
        QRectF target(QPointF(), img * scale);
        target.moveCenter(QRectF(rect()).center());
        p.drawImage(target, _image);
    }

private:
    QImage _image;
};

QString extrasText(const QVariantMap& extras) {
    // Written as the map's entries in their own order: title first, then is3D.
    return QStringLiteral("{title: ") + extras.value(QStringLiteral("title")).toString() +
           QStringLiteral(", is3D: ") +
           (extras.value(QStringLiteral("is3D")).toBool() ? QStringLiteral("true")
                                                          : QStringLiteral("false")) +
           QStringLiteral("}");
}

// Does nothing for a null child, because callers pass members that may not exist yet.
void fill(QWidget* child, QWidget* parent) {
    if (child) child->setGeometry(parent->rect());
}

}  // namespace

PlayerItem playerItemOf(const Windows3DMedia& media) {
    PlayerItem item;
    item.path = media.path;
    item.extras.insert(QStringLiteral("title"), media.name);
    item.extras.insert(QStringLiteral("is3D"), media.is3D.value_or(false));
    return item;
}

bool hardwareDecodingFor(const Windows3DMedia* media) {
    // Example: AVC at 3840x2160 passes the width test, but its height reaches 2160, so hardware
    // decoding is refused.
    if (!media || media->encodeFormat != QStringLiteral("AVC")) return true;
    if (media->videoWidth && *media->videoWidth >= 4096) return false;
    if (media->videoHeight && *media->videoHeight >= 2160) return false;
    return true;
}

// Example: now = 5,000,000,000 µs and start = 4,990,000 ms give (5,000,000 − 4,990,000) ÷ 1000 =
// 10 seconds.
std::int64_t playDurationSeconds(std::int64_t nowMicros, std::int64_t startMillis) {
    return (nowMicros / 1000 - startMillis) / 1000;
}

// ---- body ----

VideoBodyPage::VideoBodyPage(std::vector<Windows3DMedia> playlist, int index, QWidget* parent)
    : QWidget(parent), _playlist(std::move(playlist)) {
    setObjectName(QStringLiteral("VideoBodyPage"));
    // Takes the parent's size first, so the body built below gets real width and height rather
    // than the default size.
    if (parent) resize(parent->size());
    auto& env = PlayerEnv::current();
    // Held by QPointer, so it also reads null once the player object is destroyed. Every later
    // player call checks for that.
    _player = env.player ? env.player() : nullptr;
    _currentIndex = index;
    QStringList paths;
    // _items stays index-aligned with _playlist, and the paths with both, so one player index
    // addresses all three.
    for (const auto& media : _playlist) {
        _items.push_back(playerItemOf(media));
        paths.push_back(_items.back().path);
    }
    // The body comes first: its video output attaches to the player, which then holds the
    // playlist until the output is ready, so the core never starts an item without it.
    build();
    if (_player) {
        _player->loopPlaylist();
        _player->open(paths, index);
        // The destructor stops the player while this subscription is still live. A -1 index
        // reported then is rejected by setCurrentMediaIndex.
        _subscription = _player->state().playlist.listen(
            [this](const PlayerPlaylist& list) { setCurrentMediaIndex(list.index); });
    }
}

VideoBodyPage::~VideoBodyPage() {
    // Stops first, then drops the subscription, then reports the still-open span, so the last
    // item's watch time is still sent.
    if (_player) _player->stop();
    _subscription.reset();
    if (_lastPlayed) reportLastPlayed();
}

const Windows3DMedia* VideoBodyPage::currentMedia() const {
    if (_currentIndex < 0 || _currentIndex >= int(_playlist.size())) return nullptr;
    return &_playlist[std::size_t(_currentIndex)];
}

void VideoBodyPage::setCurrentMediaIndex(int i) {
    // The core reports -1 while idle and after a stop: no record to take then.
    if (i < 0 || i >= int(_playlist.size())) {
        TdLog::w(kTag, QStringLiteral("setCurrentMediaIndex index=%1 outside the list of %2")
                           .arg(i)
                           .arg(_playlist.size()));
        return;
    }
    const Windows3DMedia& media = _playlist[std::size_t(i)];
    TdLog::d(kTag, QStringLiteral("setCurrentMediaIndex index=") + QString::number(i) +
                       QStringLiteral(", media = ") + extrasText(_items[std::size_t(i)].extras));
    // Only a new index reconfigures the body. A repeated event for the same item still re-checks
    // decoding and restarts the play span below.
    if (i != _currentIndex) {
        _currentIndex = i;
        build();
    }
    _checkIfEnableHardwareDecode();
    // The previous item's span is reported before a new one starts. The new start is stored in
    // milliseconds, the unit playDurationSeconds expects.
    if (_lastPlayed) reportLastPlayed();
    const auto& env = PlayerEnv::current();
    _lastPlayed = LastPlayMedia{media.is3D.value_or(false), env.nowMicros() / 1000};
}

void VideoBodyPage::_checkIfEnableHardwareDecode() {
    // Does nothing while the player is absent or its handle() is null.
    if (!_player || !_player->handle()) return;
    _player->setDecodingMode(hardwareDecodingFor(currentMedia()));
}

// Precondition: _lastPlayed holds a value, since it is dereferenced here without a check.
void VideoBodyPage::reportLastPlayed() {
    const auto& env = PlayerEnv::current();
    VideoPlayCompleteEvent event;
    event.videoContentType = _lastPlayed->is3D ? QStringLiteral("3D") : QStringLiteral("2D");
    event.playDuration = playDurationSeconds(env.nowMicros(), _lastPlayed->startMillis);
    // With no report function set, the event is built and then dropped.
    if (env.report) env.report(event);
}

void VideoBodyPage::build() {
    // Only an index past the end tears down. The body and background are deleted and nulled so
    // that later resizes and builds see none. A negative index passes this test, and _buildVideo
    // then returns early on the null record.
    if (_currentIndex >= int(_playlist.size())) {
        TdLog::e(kTag, QStringLiteral("video list size=%1, index=%2")
                           .arg(_playlist.size())
                           .arg(_currentIndex));
        delete _body;
        _body = nullptr;
        delete _background;
        _background = nullptr;
        return;
    }
    // The background is created once and lowered beneath the body, so later builds only configure
    // the video.
    if (!_background) {
        _background = new ZRoot(
            new CoverPicture(Assets::path(QStringLiteral("images/bg_mask.png")), nullptr), this);
        fill(_background, this);
        _background->show();
        _background->lower();
    }
    _buildVideo();
}

void VideoBodyPage::_buildVideo() {
    const Windows3DMedia* media = currentMedia();
    if (!media) {
        TdLog::w(kTag, QStringLiteral("_buildVideo empty"));
        return;
    }
    const int w = width(), h = height();
    // An existing body is reconfigured in place, keeping the same controller rather than creating
    // another.
    if (_body) {
        _body->setConfiguration(*media, w, h);
        return;
    }
    // The lambda owns a shared copy of the items, so the controls can read extras without this
    // page. An out-of-range index yields nullopt.
    auto items = std::make_shared<const std::vector<PlayerItem>>(_items);
    DesktopControlsContext context;
    context.itemExtras = [items](int index) -> std::optional<QVariantMap> {
        if (index < 0 || index >= int(items->size())) return std::nullopt;
        return (*items)[std::size_t(index)].extras;
    };
    context.onExit = [] { exitVideoPlayer(); };
    _body = new WindowsVideoBody(*media, _player, w, h, std::move(context), this);
    fill(_body, this);
    _body->show();
}

void VideoBodyPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fill(_background, this);
    fill(_body, this);
    // Besides following the geometry, the body gets the new size, so it sends its attributes again
    // when width or height changed.
    if (_body && currentMedia()) _body->setConfiguration(*currentMedia(), width(), height());
}

void VideoBodyPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
}

// ---- engine wait ----

namespace {

// page and then are taken by value because the coroutine runs past its caller. If the page is
// deleted during the load, the QPointer reads null and then is skipped. The load's bool result is
// not inspected, and a missing loadEngine goes straight on.
QCoro::Task<> waitForEngine(QPointer<VideoPlayerPage> page, QString folder,
                            std::function<void()> then) {
    const auto& env = PlayerEnv::current();
    try {
        if (env.loadEngine) {
            auto load = env.loadEngine(folder);
            co_await load;
        }
    } catch (const std::exception& e) {
        // A failed load still leads to the body.
        TdLog::e(kTag, QStringLiteral("loadEngine failed: ") + QString::fromUtf8(e.what()));
    }
    if (page) then();
}

}  // namespace

VideoPlayerPage::VideoPlayerPage(std::vector<Windows3DMedia> playlist, int index, QWidget* parent)
    : QWidget(parent), _playlist(std::move(playlist)), _index(index) {
    setObjectName(QStringLiteral("VideoPlayerPage"));
    if (parent) resize(parent->size());
    const auto& env = PlayerEnv::current();
    // Example: a data path P gives P\pelm. Without a path function, the folder is just \pelm.
    const QString folder =
        (env.programDataPath ? env.programDataPath() : QString()) + QStringLiteral("\\pelm");
    TdLog::d(kTag, QStringLiteral("VideoPlayerPage build, cacheDir: ") + folder);
    // The loading page is shown at once, so the page is never empty while the engine loads.
    showPage(new LoadingPage(this));
    // The callback captures this raw; it is only safe because waitForEngine checks its QPointer
    // before calling it.
    fireAndForget(waitForEngine(QPointer<VideoPlayerPage>(this), folder,
                                [this] { showPage(new VideoBodyPage(_playlist, _index, this)); }),
                  kTag);
}

// Null while the loading page is shown, since the cast fails for any other widget.
VideoBodyPage* VideoPlayerPage::bodyPage() const { return qobject_cast<VideoBodyPage*>(_shown); }

void VideoPlayerPage::showPage(QWidget* page) {
    // The old page is hidden at once but deleted later, so it is not destroyed while one of its
    // own calls is still running.
    if (_shown) {
        _shown->hide();
        _shown->deleteLater();
    }
    _shown = page;
    // Reparenting makes this page own the new widget, so it is freed with this page even if it is
    // never replaced.
    page->setParent(this);
    fill(page, this);
    page->show();
}

void VideoPlayerPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fill(_shown, this);
}

// ---- app root ----

FullVideoPlayerApp::FullVideoPlayerApp(std::vector<Windows3DMedia> playlist, int index,
                                       QWidget* parent)
    : UnitsScope(kFullDesignSize, parent), _playlist(std::move(playlist)), _index(index) {
    setObjectName(QStringLiteral("FullVideoPlayerApp"));
    // Its own app's settings: the title (never the host window's, which is a contract) and
    // English (United States) as the only locale; the texts still follow the messages.
    setWindowTitle(QStringLiteral("Video Player"));
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    setAutoFillBackground(false);
    PlayerEnv::setFallbackWindow(this);
    // Once per player: a repaint or a resize never maximises or loads again.
    // The coroutine holds its own guard of the player, by value: a capture would not live
    // across its suspensions.
    auto start = [](QPointer<FullVideoPlayerApp> self) -> QCoro::Task<> {
        auto fullScreen = self->delayAndSetFullScreen();
        co_await fullScreen;
        if (!self) co_return;
        self->_page = new VideoPlayerPage(self->_playlist, self->_index, self);
        self->_page->setGeometry(self->rect());
        self->_page->show();
    };
    fireAndForget(start(QPointer<FullVideoPlayerApp>(this)), kTag);
}

QCoro::Task<> FullVideoPlayerApp::delayAndSetFullScreen() {
    QPointer<FullVideoPlayerApp> self(this);
    // The environment is copied, so the full-screen call after the wait uses the same functions
    // even if a test swaps the set meanwhile.
    const PlayerEnv env = PlayerEnv::current();
    if (env.maximize) env.maximize();
    auto wait = playerDelay(500);
    co_await wait;
    // A player closed meanwhile has restored the window already.
    if (self && env.setFullScreen) env.setFullScreen(true);
}

void FullVideoPlayerApp::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
}

void FullVideoPlayerApp::resizeEvent(QResizeEvent* event) {
    // UnitsScope handles the resize first, then the player page is stretched to the whole root.
    UnitsScope::resizeEvent(event);
    if (_page) _page->setGeometry(rect());
}

}  // namespace tavrel
