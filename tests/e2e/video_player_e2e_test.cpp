// A library video played full screen, all real but the window: the clip (red left half,
// blue right half) imported through the store with the real media-information reader and
// thumbnail maker, once as 2D and once as 3D; a tap on its tile in the video library page
// pushes "/video_player" on the app's route table; the engine renders offscreen, the player
// core plays without audio into the output stand-in, and the conversion plug-in loads the
// stereo engine stand-in. The window kit records, and the kit's timers run on a virtual
// clock, so the player's own delays (500 ms, 200 ms, 100 ms) are exact; everything a real
// thread does is waited for with generous limits.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>

#include "../ui/kit/kit_fixture.h"
#include "engine/engine.h"
#include "facility/media_info/media_info_reader.h"
#include "facility/thumbnail/video_thumbnailer.h"
#include "generated/l10n.h"
#include "kestrune/video_controller.h"
#include "manager/business/environment.h"
#include "manager/database/sp.h"
#include "manager/media/image_transpose.h"
#include "manager/media/mpv_player.h"
#include "manager/ota/tavrel_ota.h"
#include "red_blue_clip_fixture.h"
#include "standins/kestrune/kestrune_plugin.h"
#include "support/fake_ota_downloads.h"
#include "support/fake_tray.h"
#include "support/media_repo_fixture.h"
#include "support/recording_window_kit.h"
#include "support/virtual_timers.h"
#include "ui/channel/method_channel_depth_lift.h"
#include "ui/page/full/full_main_page.h"
#include "ui/page/full/video/video_body.h"
#include "ui/page/full/video/video_page.h"
#include "ui/page/full/video/video_section.h"
#include "ui/page/full/video_player/full_video_player_app.h"
#include "ui/page/full/video_player/player_env.h"
#include "ui/page/full/video_player/windows_video_body.h"
#include "ui/router/tavrel_router.h"
#include "ui/tray/tray_controller.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/fixed_size_grid.h"
#include "ui/widget/ota/ota_ui.h"
#include "ui/widget/video/desktop_video_controls.h"
#include "ui/widget/zcontainer/z_container_manager.h"

extern "C" void DepthLiftPluginCApiRegisterWithRegistrar(TavrelPluginRegistrarRef registrar);

namespace tavrel::test {
namespace {

using engine::EncodableMap;
namespace fs = std::filesystem;

constexpr int kWait = 30000;  // a real process or thread: generous

// The app's end of the messenger, writing down the calls that go to the video output.
class RecordingMessenger final : public engine::BinaryMessenger {
public:
    explicit RecordingMessenger(engine::BinaryMessenger* inner) : _inner(inner) {}
    void send(const std::string& channel, engine::ByteBuffer message,
              engine::BinaryReply reply) const override {
        if (channel == "com.velkorin/kestrune") {
            auto decoded = engine::StandardMethodCodec::decodeMethodCall(message);
            if (decoded.ok()) {
                std::lock_guard g(_mutex);
                _calls.push_back(*decoded.value);
            }
        }
        _inner->send(channel, std::move(message), std::move(reply));
    }
    void setMessageHandler(const std::string& channel,
                           engine::BinaryMessageHandler handler) override {
        _inner->setMessageHandler(channel, std::move(handler));
    }
    // The "configuration" maps of one method's calls, in order.
    std::vector<EncodableMap> configurations(const std::string& method) const {
        std::lock_guard g(_mutex);
        std::vector<EncodableMap> out;
        for (const auto& c : _calls) {
            if (c.method != method) continue;
            const auto* args = c.arguments.getIf<EncodableMap>();
            const auto* conf = args ? args->find("configuration") : nullptr;
            out.push_back(conf && conf->getIf<EncodableMap>() ? *conf->getIf<EncodableMap>()
                                                              : EncodableMap{});
        }
        return out;
    }

private:
    engine::BinaryMessenger* _inner;
    mutable std::mutex _mutex;
    mutable std::vector<engine::MethodCall> _calls;
};

std::string text(const EncodableMap& m, const char* key) {
    const auto* v = m.find(key);
    if (!v) return "<absent>";
    if (const auto* s = v->getIf<std::string>()) return *s;
    if (const auto* b = v->getIf<bool>()) return *b ? "true" : "false";
    return "<other>";
}

std::unique_ptr<IMediaInfo> realReader() {
    auto r = std::make_unique<MediaInfoReader>();
    EXPECT_TRUE(r->load()) << r->errorString().toStdString();
    return r;
}

void key(QWidget* target, int code) {
    QKeyEvent down(QEvent::KeyPress, code, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
}

void moveOver(QWidget* target, QPointF at) {
    QMouseEvent move(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(target, &move);
}

// Left half red and right half blue, at the middle row.
bool redBlue(const QImage& f) {
    const int y = f.height() / 2, w = f.width();
    return isRed(f.pixel(w / 4, y)) && isBlue(f.pixel(3 * w / 4, y));
}
// The whole picture squeezed into each half.
bool redBlueTwice(const QImage& f) {
    const int y = f.height() / 2, w = f.width();
    return isRed(f.pixel(w / 8, y)) && isBlue(f.pixel(3 * w / 8, y)) &&
           isRed(f.pixel(5 * w / 8, y)) && isBlue(f.pixel(7 * w / 8, y));
}
bool redOnly(const QImage& f) {
    const int y = f.height() / 2, w = f.width();
    return isRed(f.pixel(w / 8, y)) && isRed(f.pixel(7 * w / 8, y));
}

class VideoPlayerE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new QTemporaryDir();
        clip = makeRedBlueClip(folder->path());
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }

    void SetUp() override {
        if (clip.isEmpty()) GTEST_SKIP() << "no ffmpeg to make the clip";
        useEdition(true);
        S::load(QStringLiteral("en_US"));
        TrayFacility::setInstanceForTesting(&tray);
        ota = std::make_unique<TavrelOta>(
            TavrelOta::Deps{nullptr, nullptr, &sp, &downloads, &Environment::getInstance()});
        setOtaForUiTesting(ota.get());
        NativeVideoController::resetForTesting();
        ImageTranspose::resetForTesting();
        ZContainerManager::getInstance().setEnableZ(false);
        engine::setWindowKit(RecordingWindowKit::table());
        RecordingWindowKit::calls.clear();
        RecordingWindowKit::clock = &timers;

        // The store, with the clip imported as 2D and again as 3D.
        media = std::make_unique<MediaRepoFixture>(&realReader,
                                                   std::make_shared<VideoThumbnailMaker>());
        runTask(media->repo->init(), kWait);
        fs::copy_file(clip.toStdString(), media->nativeVideo(QStringLiteral("red_blue.mp4")));
        const PickedFile picked{QStringLiteral("red_blue.mp4"),
                                MediaRepoFixture::winVideo(QStringLiteral("red_blue.mp4")),
                                std::int64_t(fs::file_size(clip.toStdString()))};
        runTask(media->repo->addLocalMedia({picked}, false), kWait);
        runTask(media->repo->addLocalMedia({picked}, true), kWait);

        engine = std::make_unique<engine::Engine>(960, 540, QString());
        QObject::connect(engine->textures(), &engine::EngineTextures::frameReady,
                         [this](qint64) { ++texturesReady; });  // for the failure messages
        output = std::make_unique<RecordingMessenger>(engine->messenger());
        kestrune::setMessengerForTesting(output.get());
        kestrune::KestrunePlugin::AttachToRegistrar(
            engine::PluginRegistrar::fromRef(engine->registrarForPlugin("kestrune")));
        DepthLiftPluginCApiRegisterWithRegistrar(engine->registrarForPlugin("depth_lift"));
        installMethodChannelDepthLift();
        player = std::make_unique<MpvPlayer>(MpvPlayerOptions{QStringLiteral("null")});

        PlayerEnv env = PlayerEnv::standard();  // the engine load and the window kit stay
        env.player = [this] { return player.get(); };
        env.nowMicros = [this] { return timers.now * 1000; };
        env.report = [this](const VideoPlayCompleteEvent& e) { reports.push_back(e); };
        env.popRoute = [this] { router->pop(); };
        PlayerEnv::setForTesting(std::move(env));

        // The app's route table, its video tab's page on this store, its pushes on this router.
        RouteTable table = TavrelRouterConfig::routeTable();
        table.initialLocation = QStringLiteral("/") + fullPageTabName(FullPageTab::video3d);
        for (auto& branch : table.branches) {
            if (branch.path != table.initialLocation) continue;
            branch.page = [this](const RouteArgs&, QWidget* parent) -> QWidget* {
                VideoPage::Deps deps;
                deps.repo = media->repo.get();
                deps.push = [this](const QString& location, std::any extra) {
                    return router->push(location, std::move(extra));
                };
                return new VideoPage(std::move(deps), parent);
            };
        }
        router = std::make_unique<Router>(std::move(table));
        QWidget* view = engine->view();
        view->setAttribute(Qt::WA_DontShowOnScreen);
        auto* layout = new QVBoxLayout(view);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(router->buildContent(view));
        view->show();
        drainEvents();
        // The agreement opens over the main page on a machine that never accepted it.
        while (DialogLayer::countOf(view) > 0) delete DialogLayer::topOf(view);
    }

    void TearDown() override {
        PlayerEnv::resetForTesting();
        if (engine) {
            delete engine->view()->layout();
            for (QWidget* w : engine->view()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                delete w;
            drainEvents();
        }
        router.reset();
        if (player) player->dispose();
        if (engine) engine->shutdown();
        player.reset();
        engine.reset();
        kestrune::setMessengerForTesting(nullptr);
        output.reset();
        NativeVideoController::resetForTesting();
        ImageTranspose::resetForTesting();
        ZContainerManager::getInstance().setEnableZ(false);
        engine::setWindowKit(nullptr);
        RecordingWindowKit::clock = nullptr;
        setOtaForUiTesting(nullptr);
        TrayFacility::setInstanceForTesting(nullptr);
        media.reset();
    }

    std::vector<EncodableMap> transposes() const {
        return output->configurations("VideoOutputManager.SetTransposeAttributes");
    }
    std::vector<EncodableMap> filters() const {
        return output->configurations("VideoOutputManager.SetVideoFilterAttributes");
    }

    // The tile of a record in the library's section (without an id, the first one), once
    // the page shows it.
    QWidget* tile(VideoPageTab tab, std::int64_t id = -1) {
        auto* page = engine->view()->findChild<VideoPage*>();
        QWidget* found = nullptr;
        spinUntil(
            [&] {
                if (!page || !page->body() || !page->body()->section(tab)) return false;
                const VideoSection* section = page->body()->section(tab);
                const auto& records = section->records();
                int at = 0;
                if (id >= 0) {
                    at = int(std::find_if(records.begin(), records.end(),
                                          [&](const Windows3DMedia& m) { return m.id == id; }) -
                             records.begin());
                    if (at == int(records.size())) return false;
                }
                found = section->grid()->tileAt(at);
                return found && found->isVisible();
            },
            kWait);
        return found;
    }

    // The newest frame of the output's texture passes `check` (the output renders on its own
    // thread).
    bool textureWhere(const std::function<bool(const QImage&)>& check) {
        WindowsVideoBody* body = engine->view()->findChild<WindowsVideoBody*>();
        if (!body || !body->controller()->id().value()) return false;
        const std::int64_t id = *body->controller()->id().value();
        const bool ok = spinUntil(
            [&] {
                const QImage f = engine->textures()->currentFrame(id);
                return !f.isNull() && check(f);
            },
            kWait);
        if (!ok) {
            const QImage f = engine->textures()->currentFrame(id);
            ADD_FAILURE() << "texture " << f.width() << "x" << f.height() << " middle " << std::hex
                          << (f.isNull() ? 0u : f.pixel(f.width() / 4, f.height() / 2)) << std::dec
                          << ", position " << player->state().position.value() << ", playing "
                          << player->state().playing.value() << ", frames " << texturesReady;
        }
        return ok;
    }

    // A frame the engine composes from now on; written as a picture too when
    // TAVREL_VIDEO_SHOTS names a folder (scripts/screenshots).
    QImage composedFrame(const char* shot = nullptr) {
        const int before = engine->framesComposed();
        engine->forceRedraw();
        spinUntil([&] { return engine->framesComposed() > before; }, kWait);
        QImage frame = engine->lastFrame().copy();
        if (const QByteArray dir = qgetenv("TAVREL_VIDEO_SHOTS"); shot && !dir.isEmpty())
            frame.save(QString::fromLocal8Bit(dir) + u'/' + QLatin1String(shot));
        return frame;
    }
    // The first composed frame that passes `check`, or the last one composed in the time
    // allowed. The output works on its own thread: a resize of the output can give the texture
    // a new, still empty frame after a check of the texture has passed.
    QImage composedFrameWhere(const std::function<bool(const QImage&)>& check, const char* shot) {
        QImage frame;
        spinUntil(
            [&] {
                frame = composedFrame();
                return check(frame);
            },
            kWait);
        if (const QByteArray dir = qgetenv("TAVREL_VIDEO_SHOTS"); !dir.isEmpty())
            frame.save(QString::fromLocal8Bit(dir) + u'/' + QLatin1String(shot));
        return frame;
    }

    // Taps the record's tile and follows the route in: the push (after the file check on a
    // worker) maximises the window at once. The time of the tap, or none.
    std::optional<long long> tapInto(VideoPageTab tab, std::int64_t id = -1) {
        QWidget* t = tile(tab, id);
        EXPECT_TRUE(t) << "the tile";
        if (!t) return std::nullopt;
        RecordingWindowKit::calls.clear();
        const long long tapAt = timers.now;
        clickAt(t);
        EXPECT_TRUE(
            spinUntil([&] { return engine->view()->findChild<FullVideoPlayerApp*>(); }, kWait))
            << "the push of /video_player (the file check runs on a worker)";
        if (!engine->view()->findChild<FullVideoPlayerApp*>()) return std::nullopt;
        router->rootNavigator()->finishTransition();
        EXPECT_EQ(RecordingWindowKit::calls,
                  std::vector<std::string>{"maximize@" + std::to_string(tapAt)});
        return tapAt;
    }

    // Full screen 500 ms after the tap; the body once the conversion engine's load ends.
    WindowsVideoBody* enterFullScreen(long long tapAt) {
        timers.advance(500);
        EXPECT_EQ(RecordingWindowKit::calls,
                  (std::vector<std::string>{"maximize@" + std::to_string(tapAt),
                                            "fullscreen@" + std::to_string(tapAt + 500)}));
        WindowsVideoBody* body = nullptr;
        EXPECT_TRUE(spinUntil(
            [&] { return (body = engine->view()->findChild<WindowsVideoBody*>()) != nullptr; },
            kWait))
            << "the conversion engine's load ends";
        return body;
    }

    // The controls' overlay with its bars mounted (the pointer moved over it, the fade done).
    MaterialDesktopVideoControlsOverlay* mountedControls() {
        auto* overlay = engine->view()->findChild<MaterialDesktopVideoControlsOverlay*>();
        EXPECT_TRUE(overlay);
        if (!overlay) return nullptr;
        moveOver(overlay, QPointF(200, 300));
        overlay->fade().setCurrentTime(overlay->fade().duration());
        drainEvents();
        EXPECT_TRUE(overlay->stereoButton());
        EXPECT_TRUE(overlay->actionBar() && overlay->actionBar()->exitControl());
        return overlay;
    }

    // Waits for the output's first frame: the attributes go out 200 ms later, not before,
    // once for each sending sequence the body started. Returns the mounted overlay.
    MaterialDesktopVideoControlsOverlay* afterTheFirstFrame(WindowsVideoBody* body,
                                                            std::size_t sequences = 1) {
        const std::size_t transposed = transposes().size(), filtered = filters().size();
        runTask(body->controller()->waitUntilFirstFrameRendered(), kWait);
        timers.advance(199);
        EXPECT_EQ(transposes().size(), transposed);
        EXPECT_EQ(filters().size(), filtered);
        timers.advance(1);
        EXPECT_EQ(transposes().size(), transposed + sequences);
        EXPECT_EQ(filters().size(), filtered + sequences);
        return mountedControls();
    }

    // Taps the tile, follows the route in and waits for the first frame of the output; the
    // window kit's steps and the first attributes are checked on the way. Returns the overlay
    // with its bars mounted.
    MaterialDesktopVideoControlsOverlay* openFrom(VideoPageTab tab, int expectedId) {
        const std::optional<long long> tapAt = tapInto(tab);
        if (!tapAt) return nullptr;
        WindowsVideoBody* body = enterFullScreen(*tapAt);
        if (!body) return nullptr;
        EXPECT_EQ(body->media().id, expectedId);
        return afterTheFirstFrame(body);
    }

    // A record of the 2D section on a file of the library's folder.
    Windows3DMedia import2D(const QString& name) {
        const PickedFile picked{name, MediaRepoFixture::winVideo(name),
                                std::int64_t(fs::file_size(media->nativeVideo(name)))};
        runTask(media->repo->addLocalMedia({picked}, false), kWait);
        for (Windows3DMedia m : media->records()) {
            if (m.name != name) continue;
            // A file the reader cannot make out lands among the undefined; the format menu
            // puts it into the 2D section, as done here.
            if (m.is3D != std::optional<bool>(false)) {
                m.is3D = false;
                runTask(media->repo->update(m), kWait);
            }
            return m;
        }
        ADD_FAILURE() << "no record of " << name.toStdString();
        return {};
    }

    // The bad item is tapped (and `afterThePush` runs once the route is in, before the player
    // opens anything): the player moves on to the good one, which plays as usual, and the
    // exit control puts everything back.
    void theNextItemPlaysAfter(const Windows3DMedia& bad, const Windows3DMedia& good,
                               const std::function<void()>& afterThePush = {}) {
        const std::optional<long long> tapAt = tapInto(VideoPageTab::video2D, bad.id);
        ASSERT_TRUE(tapAt);
        if (afterThePush) afterThePush();
        WindowsVideoBody* body = enterFullScreen(*tapAt);
        ASSERT_TRUE(body);
        EXPECT_TRUE(spinUntil([&] { return body->media().id == good.id; }, kWait))
            << "the body on the next item, still on " << body->media().id;
        // One sequence for the bad item's body, one for the switch to the good one.
        auto* overlay = afterTheFirstFrame(body, 2);
        ASSERT_TRUE(overlay);
        EXPECT_TRUE(textureWhere(redBlue)) << "the good item's picture";
        EXPECT_EQ(engine->view()->findChild<WindowsVideoBody*>(), body) << "one body throughout";
        exitThrough(overlay, QStringLiteral("2D"));
    }

    // The exit control: the route goes, full screen is left and the window restored 100 ms
    // later, the player stops, the transposition is turned off, one report (none, too, when
    // the item never played: the core may fail it before the page hears of its index).
    void exitThrough(MaterialDesktopVideoControlsOverlay* overlay, const QString& contentType,
                     bool played = true) {
        const std::size_t reportsBefore = reports.size();
        RecordingWindowKit::calls.clear();
        const long long exitAt = timers.now;
        clickAt(overlay->actionBar()->exitControl());
        router->rootNavigator()->finishTransition();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        drainEvents();
        EXPECT_FALSE(engine->view()->findChild<FullVideoPlayerApp*>());
        EXPECT_EQ(router->rootNavigator()->depth(), 1);
        timers.advance(100);
        EXPECT_EQ(RecordingWindowKit::calls,
                  (std::vector<std::string>{"leave@" + std::to_string(exitAt),
                                            "restore@" + std::to_string(exitAt + 100)}));
        EXPECT_TRUE(spinUntil(
            [&] {
                const auto list = player->state().playlist.value();
                return !player->state().playing.value() && list.items.isEmpty();
            },
            kWait))
            << "the player idle";
        ASSERT_FALSE(transposes().empty());
        EXPECT_EQ(transposes().back(), (EncodableMap{{"support_transpose", false}}));
        if (!played && reports.size() == reportsBefore) return;
        ASSERT_EQ(reports.size(), reportsBefore + 1);
        EXPECT_EQ(reports.back().videoContentType, contentType);
    }

    static inline QTemporaryDir* folder = nullptr;
    static inline QString clip;

    VirtualTimers timers;
    FakeTray tray;
    SpUtil sp;
    FakeOtaDownloads downloads;
    std::unique_ptr<TavrelOta> ota;
    std::unique_ptr<MediaRepoFixture> media;
    std::unique_ptr<engine::Engine> engine;
    std::unique_ptr<RecordingMessenger> output;
    std::unique_ptr<MpvPlayer> player;
    std::unique_ptr<Router> router;
    std::vector<VideoPlayCompleteEvent> reports;
    int texturesReady = 0;
};

TEST_F(VideoPlayerE2E, TheLibraryPlaysTheClipFullScreenIn2DAnd3DAndTheExitPutsEverythingBack) {
    ASSERT_EQ(media->records().size(), 2u);

    const Windows3DMedia flat = media->records()[0];
    const Windows3DMedia sideBySide = media->records()[1];
    ASSERT_EQ(flat.is3D, std::optional<bool>(false));
    ASSERT_EQ(sideBySide.is3D, std::optional<bool>(true));
    EXPECT_EQ(flat.encodeFormat, std::optional<QString>(QStringLiteral("AVC")));

    // ---- the 2D record ----
    ASSERT_TRUE(tile(VideoPageTab::video3D));
    composedFrame("player_library.png");
    auto* overlay = openFrom(VideoPageTab::video2D, int(flat.id));
    ASSERT_TRUE(overlay);
    EXPECT_EQ(text(filters().back(), "edgeX"), "1.0");
    EXPECT_EQ(text(transposes().back(), "transpose_to_3d"), "false");
    EXPECT_TRUE(textureWhere(redBlue)) << "switch off: the clip as it is";
    EXPECT_EQ(overlay->actionBar()->badge(), QStringLiteral("images/ic_video_2d.svg"));
    EXPECT_TRUE(redBlue(composedFrameWhere(redBlue, "player_2d.png"))) << "the picture on screen";

    // The 3D button: the output transposes (the whole picture in each half), and the controls'
    // stereo layer draws the pointer into both halves of the composed frame.
    clickAt(overlay->stereoButton());
    EXPECT_TRUE(ZContainerManager::getInstance().enableZ());
    timers.advance(200);
    EXPECT_EQ(text(transposes().back(), "transpose_to_3d"), "true");
    EXPECT_TRUE(textureWhere(redBlueTwice));
    const QImage composed = composedFrameWhere(
        [](const QImage& f) {
            return isWhite(f.pixel(102, 310)) && isWhite(f.pixel(f.width() / 2 + 102, 310));
        },
        "player_3d.png");
    const int half = composed.width() / 2;
    // The arrow's tip at (200, 300) of the full-size layer: filled white on row 310 from x
    // 200 to 209; squeezed, from 100 to 104 in the left half and from half + 100 on.
    EXPECT_TRUE(isWhite(composed.pixel(102, 310))) << "the arrow in the left half";
    EXPECT_TRUE(isWhite(composed.pixel(half + 102, 310))) << "the arrow in the right half";
    EXPECT_FALSE(isWhite(composed.pixel(202, 310))) << "no full-size arrow";

    // Stereo off again: the clip flat once more.
    clickAt(overlay->stereoButton());
    EXPECT_FALSE(ZContainerManager::getInstance().enableZ());
    timers.advance(200);
    EXPECT_EQ(text(transposes().back(), "transpose_to_3d"), "false");
    EXPECT_TRUE(textureWhere(redBlue));

    // Paused at 1 s, Right moves the reported position to 3 s; Down takes the volume to 95.
    key(overlay, Qt::Key_Space);
    ASSERT_TRUE(spinUntil([&] { return !player->state().playing.value(); }, kWait));
    player->seek(1.0);
    ASSERT_TRUE(
        spinUntil([&] { return std::abs(player->state().position.value() - 1.0) < 0.05; }, kWait));
    key(overlay, Qt::Key_Right);
    EXPECT_TRUE(
        spinUntil([&] { return std::abs(player->state().position.value() - 3.0) < 0.05; }, kWait))
        << player->state().position.value();
    key(overlay, Qt::Key_Down);
    EXPECT_TRUE(spinUntil([&] { return player->state().volume.value() == 95; }, kWait))
        << player->state().volume.value();

    exitThrough(overlay, QStringLiteral("2D"));

    // ---- the 3D record (the same file): the left half alone, then left and right ----
    overlay = openFrom(VideoPageTab::video3D, int(sideBySide.id));
    ASSERT_TRUE(overlay);
    EXPECT_EQ(text(filters().back(), "edgeX"), "0.5");
    EXPECT_EQ(text(transposes().back(), "transpose_to_3d"), "false");
    EXPECT_TRUE(textureWhere(redOnly)) << "switch off: the left eye's half alone";
    EXPECT_EQ(overlay->actionBar()->badge(), QStringLiteral("images/ic_video_3d.svg"));
    clickAt(overlay->stereoButton());
    timers.advance(200);
    EXPECT_EQ(text(filters().back(), "edgeX"), "1.0");
    EXPECT_EQ(text(transposes().back(), "transpose_to_3d"), "false");
    EXPECT_TRUE(textureWhere(redBlue)) << "switch on: red left, blue right";

    exitThrough(overlay, QStringLiteral("3D"));
}

// The 2D record of the clip, imported in the fixture.
Windows3DMedia flatOf(const std::vector<Windows3DMedia>& records) {
    const auto it = std::find_if(records.begin(), records.end(), [](const Windows3DMedia& m) {
        return m.name == QStringLiteral("red_blue.mp4") && m.is3D == std::optional<bool>(false);
    });
    EXPECT_TRUE(it != records.end()) << "the 2D record of the clip";
    return it == records.end() ? Windows3DMedia() : *it;
}

TEST_F(VideoPlayerE2E, AFileGoneAfterThePushIsSkippedForTheNextItem) {
    fs::copy_file(clip.toStdString(), media->nativeVideo(QStringLiteral("gone.mp4")));
    const Windows3DMedia gone = import2D(QStringLiteral("gone.mp4"));
    const Windows3DMedia good = flatOf(media->records());
    // The library checked the file before the push; it goes before the player opens it.
    theNextItemPlaysAfter(gone, good, [&] {
        ASSERT_TRUE(fs::remove(media->nativeVideo(QStringLiteral("gone.mp4"))));
    });
}

TEST_F(VideoPlayerE2E, ABrokenClipAmongGoodOnesIsSkippedForTheNextItem) {
    // 4 KB of bytes that are no video: the reader, the thumbnail maker and the player's core
    // each meet them (the file goes among the undefined, the format menu makes it 2D).
    std::string garbage(4096, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : garbage) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x & 0xff);
    }
    media->writeVideo(QStringLiteral("broken.mp4"), garbage);
    const Windows3DMedia broken = import2D(QStringLiteral("broken.mp4"));
    theNextItemPlaysAfter(broken, flatOf(media->records()));
}

TEST_F(VideoPlayerE2E, TheOnlyFileGoneAfterThePushLeavesAnEmptyViewAndTheExitStillRestores) {
    const Windows3DMedia sideBySide = media->records()[1];
    ASSERT_EQ(sideBySide.is3D, std::optional<bool>(true));
    QStringList coreErrors;
    QObject listening;  // the messages come on this thread; none after the test's end
    QObject::connect(player.get(), &IPlayer::logMessage, &listening,
                     [&](const PlayerLogMessage& m) { coreErrors << m.text; });

    const std::optional<long long> tapAt = tapInto(VideoPageTab::video3D, sideBySide.id);
    ASSERT_TRUE(tapAt);
    ASSERT_TRUE(fs::remove(media->nativeVideo(QStringLiteral("red_blue.mp4"))));
    WindowsVideoBody* body = enterFullScreen(*tapAt);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->media().id, sideBySide.id);
    // The core's error record names the file; with nothing else to play it goes idle.
    EXPECT_TRUE(spinUntil(
        [&] {
            return std::any_of(coreErrors.begin(), coreErrors.end(), [](const QString& t) {
                return t.contains(QStringLiteral("red_blue.mp4"));
            });
        },
        kWait))
        << coreErrors.join(u'\n').toStdString();
    drainEvents();

    // An empty view: the body and its controls stay, no picture.
    EXPECT_EQ(engine->view()->findChild<WindowsVideoBody*>(), body);
    const QImage shown = composedFrame();
    EXPECT_FALSE(redBlue(shown) || redOnly(shown) || redBlueTwice(shown));
    auto* overlay = mountedControls();
    ASSERT_TRUE(overlay);
    exitThrough(overlay, QStringLiteral("3D"), false);
}

}  // namespace
}  // namespace tavrel::test
