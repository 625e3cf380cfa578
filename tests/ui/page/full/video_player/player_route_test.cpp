// The player reached the way the library reaches it: a push of "/video_player" on the app's
// real route table with a playlist of store records, over a recording player, a scripted
// output plug-in, a recording window kit and the kit's timers on a virtual clock; then the
// stereo button, two keys and the exit control.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "../../../kit/kit_fixture.h"
#include "engine/engine.h"
#include "generated/l10n.h"
#include "kestrune/video_controller.h"
#include "manager/business/environment.h"
#include "manager/database/sp.h"
#include "manager/ota/tavrel_ota.h"
#include "support/fake_ota_downloads.h"
#include "support/fake_player.h"
#include "support/fake_tray.h"
#include "support/recording_window_kit.h"
#include "support/scripted_kestrune.h"
#include "support/virtual_timers.h"
#include "ui/page/full/video_player/full_video_player_app.h"
#include "ui/page/full/video_player/player_env.h"
#include "ui/page/full/video_player/windows_video_body.h"
#include "ui/router/tavrel_router.h"
#include "ui/tray/tray_controller.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/ota/ota_ui.h"
#include "ui/widget/video/desktop_video_controls.h"
#include "ui/widget/zcontainer/z_container_manager.h"
#include "utils/async/completer.h"

using namespace tavrel;
using engine::EncodableMap;
using tavrel::test::drainEvents;

namespace {

using RecordingKit = test::RecordingWindowKit;

// As the store keeps them after importing the same clip once as 2D and once as 3D.
std::vector<Windows3DMedia> storedPair() {
    // Both records share one name and path and differ only in id, the 3D flag and the half splice
    // on the 3D one. Index 1 in the pushed route therefore starts on the 3D record with id 2.
    std::vector<Windows3DMedia> list;
    for (bool is3D : {false, true}) {
        Windows3DMedia m(QStringLiteral("red_blue"), QStringLiteral("C:\\videos\\red_blue.mp4"),
                         4096, 1'700'000'000'000);
        m.id = is3D ? 2 : 1;
        m.is3D = is3D;
        m.videoWidth = 320;
        m.videoHeight = 180;
        m.videoLength = 6000;
        m.encodeFormat = QStringLiteral("AVC");
        if (is3D) m.spliceType = Win3dMediaSplice::half;
        list.push_back(m);
    }
    return list;
}

// Turns a sent value into text so that expectations compare strings such as "0.5" or "false". A
// missing key gives "<absent>" and any type other than string or bool gives "<other>", so neither
// case can pass by accident.
std::string text(const EncodableMap& m, const char* key) {
    const auto* v = m.find(key);
    if (!v) return "<absent>";
    if (const auto* s = v->getIf<std::string>()) return *s;
    if (const auto* b = v->getIf<bool>()) return *b ? "true" : "false";
    return "<other>";
}

// Sends a press and then a release at the widget's centre through sendEvent, which delivers them
// at once without the event loop. Both events are needed for the widget to register a click.
void clickCentre(QWidget* w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent down(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(w, &up);
}

class PlayerRoute : public ::testing::Test {
protected:
    // The standard environment keeps its window operations, so maximise, full screen and restore
    // reach the recording kit. The kit's clock is set first so that those calls are stamped with
    // virtual time, for example "fullscreen@500".
    void SetUp() override {
        test::useEdition(true);
        S::load(QStringLiteral("en_US"));
        TrayFacility::setInstanceForTesting(&tray);
        engine::setWindowKit(RecordingKit::table());
        RecordingKit::calls.clear();
        RecordingKit::clock = &timers;
        // The OTA object is built and handed to the UI before any page exists, because the real
        // route table builds the main page on the first buildContent.
        ota = std::make_unique<TavrelOta>(
            TavrelOta::Deps{nullptr, nullptr, &sp, &downloads, &Environment::getInstance()});
        setOtaForUiTesting(ota.get());
        NativeVideoController::resetForTesting();
        ZContainerManager::getInstance().setEnableZ(false);
        PlayerEnv env = PlayerEnv::standard();  // the window kit's operations stay
        env.player = [this] { return &player; };
        // Virtual milliseconds become microseconds here, so the play durations in the reports
        // follow timers.advance rather than the wall clock.
        env.nowMicros = [this] { return timers.now * 1000; };
        env.report = [this](const VideoPlayCompleteEvent& e) { reports.push_back(e); };
        // The load finishes only when the test completes engineLoad. Until then the player page
        // stays on its waiting state and nothing is opened.
        env.loadEngine = [this](QString) -> QCoro::Task<bool> {
            auto wait = engineLoad;
            co_return co_await *wait;
        };
        env.programDataPath = [] { return QStringLiteral("C:\\ProgramData"); };
        // The exit control pops the real router, so the test can see the route disappear and the
        // depth return to 1.
        env.popRoute = [this] { router.pop(); };
        PlayerEnv::setForTesting(std::move(env));
    }
    // Every global set up in SetUp is put back, so the fakes, the kit and the switch state do not
    // leak into later tests.
    void TearDown() override {
        PlayerEnv::resetForTesting();
        ZContainerManager::getInstance().setEnableZ(false);
        NativeVideoController::resetForTesting();
        setOtaForUiTesting(nullptr);
        engine::setWindowKit(nullptr);
        RecordingKit::clock = nullptr;
        TrayFacility::setInstanceForTesting(nullptr);
    }
    // Returns the maps the scripted output recorded for the transposition call, in the order they
    // were sent.
    std::vector<EncodableMap> transposes() {
        return output.configurations("VideoOutputManager.SetTransposeAttributes");
    }
    std::vector<EncodableMap> filters() {
        return output.configurations("VideoOutputManager.SetVideoFilterAttributes");
    }

    test::VirtualTimers timers;
    test::FakeTray tray;
    SpUtil sp;
    test::FakeOtaDownloads downloads;
    std::unique_ptr<TavrelOta> ota;
    test::ScriptedKestrune output;
    test::FakePlayer player;
    std::vector<VideoPlayCompleteEvent> reports;
    // Held by a shared pointer, so the coroutine in loadEngine keeps the completer alive while it
    // waits.
    std::shared_ptr<Completer<bool>> engineLoad = Completer<bool>::make();
    // Built from the app's real route table, so "/video_player" resolves exactly as it does in the
    // app.
    Router router{TavrelRouterConfig::routeTable()};
};

}  // namespace

TEST_F(PlayerRoute, APushPlaysTheListFullScreenAndTheExitControlPutsEverythingBack) {
    QWidget window;
    // show() can then lay out the widgets and deliver events without opening a window on screen.
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(960, 540);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(router.buildContent(&window));
    window.show();
    drainEvents();
    // The agreement opens over the main page on a machine that never accepted it.
    while (DialogLayer::countOf(&window) > 0) delete DialogLayer::topOf(&window);

    ASSERT_TRUE(router.push(QStringLiteral("/video_player?index=1"), storedPair()));
    // Finishing the transition makes the new page a child of the window at once, so findChild can
    // reach it.
    router.rootNavigator()->finishTransition();
    auto* app = window.findChild<FullVideoPlayerApp*>();
    ASSERT_TRUE(app);
    // Maximising happens on creation at virtual time 0. Full screen follows only after 500 ms, as
    // the next advance shows.
    EXPECT_EQ(RecordingKit::calls, std::vector<std::string>{"maximize@0"});
    timers.advance(500);
    EXPECT_EQ(RecordingKit::calls, (std::vector<std::string>{"maximize@0", "fullscreen@500"}));
    ASSERT_TRUE(app->playerPage());
    // Completing the engine load after full screen lets the page replace its waiting state with
    // the body.
    engineLoad->complete(true);
    drainEvents();
    auto* body = window.findChild<WindowsVideoBody*>();
    ASSERT_TRUE(body);
    // The body shows the record at the pushed index: index 1 is the 3D record with id 2.
    EXPECT_EQ(body->media().id, 2) << "the start index";
    // Simulates the core's playlist event with two entries and position 1. It arrives at virtual
    // time 500, which is when the play time of this item starts.
    player._state.playlist.set(
        {{QStringLiteral("C:\\videos\\red_blue.mp4"), QStringLiteral("C:\\videos\\red_blue.mp4")},
         1});

    // 200 ms after the first frame: the 3D record flat (the switch is off at start).
    timers.advance(1000);
    // The transposition is timed from the first frame, so nothing is sent before this point
    // however long the test waits.
    output.firstFrame();
    drainEvents();
    timers.advance(199);
    EXPECT_TRUE(transposes().empty());
    timers.advance(1);
    ASSERT_EQ(transposes().size(), 1u);
    // A side-by-side record with the switch off is sent flat, with half-width edges (0.5) and no
    // 3D transposition.
    EXPECT_EQ(text(filters()[0], "edgeX"), "0.5");
    EXPECT_EQ(text(transposes()[0], "transpose_to_3d"), "false");

    // The 3D button: the stereo form of the side-by-side record.
    auto* overlay = window.findChild<MaterialDesktopVideoControlsOverlay*>();
    ASSERT_TRUE(overlay);
    QMouseEvent move(QEvent::MouseMove, QPointF(100, 100), overlay->mapToGlobal(QPointF(100, 100)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(overlay, &move);
    // Moving the mouse starts the fade-in. Jumping the fade to its end makes the overlay's
    // controls visible at once, so the click below can reach the stereo button.
    overlay->fade().setCurrentTime(overlay->fade().duration());
    drainEvents();
    ASSERT_TRUE(overlay->stereoButton());
    EXPECT_EQ(overlay->actionBar()->badge(), QStringLiteral("images/ic_video_3d.svg"));
    // The click turns the Z switch on. The new values are sent 200 ms later, not immediately.
    clickCentre(overlay->stereoButton());
    EXPECT_TRUE(ZContainerManager::getInstance().enableZ());
    timers.advance(200);
    ASSERT_EQ(transposes().size(), 2u);
    // With the switch on, the side-by-side record gets full edges (1.0) while transpose_to_3d
    // stays false, because the source is already stereo.
    EXPECT_EQ(text(filters()[1], "edgeX"), "1.0");
    EXPECT_EQ(text(transposes()[1], "transpose_to_3d"), "false");

    // Right moves 2 s on from the reported position; Down takes 5 off the reported volume.
    player._state.position.set(1.5);
    player.sent.clear();
    // The keys go to the overlay, which turns each one into a single player command.
    for (int key : {int(Qt::Key_Right), int(Qt::Key_Down)}) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(overlay, &e);
    }
    EXPECT_EQ(player.sent,
              (std::vector<std::string>{"command seek 3.5000 absolute", "set volume=95.0000"}));

    // Exit: the route goes, full screen is left, the window restored 100 ms later; the
    // player stops, the transposition is turned off and the item's viewing is reported once.
    timers.advance(2000);
    player.sent.clear();
    RecordingKit::calls.clear();
    clickCentre(overlay->actionBar()->exitControl());
    router.rootNavigator()->finishTransition();
    // The closed page is removed with deferred deletion. Flushing it here is what makes findChild
    // stop finding the app.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    drainEvents();
    EXPECT_FALSE(window.findChild<FullVideoPlayerApp*>());
    EXPECT_EQ(router.rootNavigator()->depth(), 1);
    // Taken before the advance, so the expected stamps can be written relative to the moment of
    // exit.
    const long long exitAt = timers.now;
    timers.advance(100);
    EXPECT_EQ(RecordingKit::calls,
              (std::vector<std::string>{"leave@" + std::to_string(exitAt),
                                        "restore@" + std::to_string(exitAt + 100)}));
    // Leaving stops the player, clears the playlist and unsets the index, in that order.
    EXPECT_EQ(player.sent, (std::vector<std::string>{"command stop", "command playlist-clear",
                                                     "command playlist-play-index none"}));
    ASSERT_EQ(transposes().size(), 3u);
    // The last transposition map carries only support_transpose, set to false.
    EXPECT_EQ(transposes().back(), (EncodableMap{{"support_transpose", false}}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].videoContentType, QStringLiteral("3D"));
    // Play ran from the event at 500 to the exit at 3900. That is 3400 ms, which truncates to 3
    // whole seconds.
    EXPECT_EQ(reports[0].playDuration, 3);
}
