// The 3D body and the player page on a recording player, a scripted output plug-in and the
// kit's timers on a virtual clock: what is sent when, the decoding rule, the reports, and
// what leaving sends.
#include <gtest/gtest.h>

#include <QApplication>

#include "kestrune/video_controller.h"
#include "manager/media/windows_video_shader_repo.h"
#include "support/fake_player.h"
#include "support/log_capture.h"
#include "support/qt_test_util.h"
#include "support/scripted_kestrune.h"
#include "support/virtual_timers.h"
#include "ui/page/full/video_player/full_video_player_app.h"
#include "ui/page/full/video_player/player_env.h"
#include "ui/page/full/video_player/windows_video_body.h"
#include "ui/widget/video/loading_page.h"
#include "ui/widget/zcontainer/z_container_manager.h"
#include "utils/async/completer.h"

using namespace tavrel;
using engine::EncodableMap;
using engine::EncodableValue;
using tavrel::test::drainEvents;
using tavrel::test::FakePlayer;

namespace {

// The path is built from the name under C:\videos. Only a record whose 3D flag is true gets the
// half splice, so false and unset both stay without a splice.
Windows3DMedia record(std::int64_t id, std::optional<bool> is3D,
                      QString name = QStringLiteral("clip")) {
    Windows3DMedia m(name, QStringLiteral("C:\\videos\\") + name + QStringLiteral(".mp4"), 4096, 1);
    m.id = id;
    m.is3D = is3D;
    m.videoWidth = 1920;
    m.videoHeight = 1080;
    if (is3D == true) m.spliceType = Win3dMediaSplice::half;
    return m;
}

// Renders a value as text the same way as in the route test, with "<absent>" and "<other>"
// guarding against false passes.
std::string valueText(const EncodableMap& m, const char* key) {
    const auto* v = m.find(key);
    if (!v) return "<absent>";
    if (const auto* s = v->getIf<std::string>()) return *s;
    if (const auto* b = v->getIf<bool>()) return *b ? "true" : "false";
    return "<other>";
}

// Reads every key as a string, in the map's own iteration order. Expectations compare the whole
// sequence, so a missing, extra or reordered key fails.
std::vector<std::string> keysOf(const EncodableMap& m) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : m) keys.push_back(*k.getIf<std::string>());
    return keys;
}

// Unlike the route test, the window operations are replaced with lambdas that append stamped
// strings to window. The order and virtual time of maximise, full screen, leave, restore and pop
// can therefore be compared as one list.
struct PlayerFixture : ::testing::Test {
    void SetUp() override {
        NativeVideoController::resetForTesting();
        ZContainerManager::getInstance().setEnableZ(false);
        PlayerEnv env = PlayerEnv::standard();
        env.player = [this] { return &player; };
        // Play time comes from this field, moved by hand and independent of the virtual timers, so
        // a test can set a duration without firing any timer.
        env.nowMicros = [this] { return nowMicros; };
        env.report = [this](const VideoPlayCompleteEvent& e) { reports.push_back(e); };
        // Records each folder asked for, then waits on the shared completer just as the route test
        // does.
        env.loadEngine = [this](QString folder) -> QCoro::Task<bool> {
            loads.push_back(folder);
            auto wait = engineLoad;
            co_return co_await *wait;
        };
        env.programDataPath = [] { return QStringLiteral("C:\\ProgramData"); };
        env.popRoute = [this] { window.push_back("pop"); };
        env.maximize = [this] { window.push_back("maximize@" + std::to_string(timers.now)); };
        env.setFullScreen = [this](bool on) {
            window.push_back(std::string(on ? "fullscreen@" : "leave@") +
                             std::to_string(timers.now));
        };
        env.restore = [this] { window.push_back("restore@" + std::to_string(timers.now)); };
        PlayerEnv::setForTesting(std::move(env));
    }
    void TearDown() override {
        PlayerEnv::resetForTesting();
        ZContainerManager::getInstance().setEnableZ(false);
        NativeVideoController::resetForTesting();
    }
    // Lets the output report the first frame and the controller see it.
    void firstFrame() {
        // Draining before the frame lets the output finish creating itself. The frame is then
        // reported to an output that exists.
        drainEvents();
        output.firstFrame();
        drainEvents();
    }
    std::vector<EncodableMap> transposes() {
        return output.configurations("VideoOutputManager.SetTransposeAttributes");
    }
    std::vector<EncodableMap> filters() {
        return output.configurations("VideoOutputManager.SetVideoFilterAttributes");
    }

    test::VirtualTimers timers;
    test::ScriptedKestrune output;
    FakePlayer player;
    // An arbitrary starting instant. Only the differences added later matter for the durations.
    std::int64_t nowMicros = 1'000'000'000'000;
    std::vector<VideoPlayCompleteEvent> reports;
    std::vector<QString> loads;
    std::shared_ptr<Completer<bool>> engineLoad = Completer<bool>::make();
    std::vector<std::string> window;
};

using VideoBody = PlayerFixture;

TEST_F(VideoBody, CreatesTheOutputWithTheShaderAndSendsTwoHundredMsAfterTheFirstFrame) {
    QWidget screen;
    screen.resize(960, 540);
    // The body is given the screen size. The output it creates reports the same width and height
    // as text.
    auto* body = new WindowsVideoBody(record(1, false), &player, 960, 540, {}, &screen);
    drainEvents();
    const auto creates = output.configurations("VideoOutputManager.Create");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(valueText(creates[0], "width"), "960");
    EXPECT_EQ(valueText(creates[0], "height"), "540");
    EXPECT_EQ(valueText(creates[0], "enableHardwareAcceleration"), "true");
    const auto* filter = creates[0].find("video_filter");
    ASSERT_TRUE(filter && filter->getIf<EncodableMap>());
    // The filter given at creation carries only the fragment shader and no uniforms. The uniforms
    // come later, with each send.
    EXPECT_EQ(keysOf(*filter->getIf<EncodableMap>()), std::vector<std::string>{"fragment_glsl"});

    timers.advance(1000);
    // A second of waiting before the first frame sends nothing, so the 200 ms delay starts at the
    // frame and not at creation.
    EXPECT_TRUE(transposes().empty()) << "nothing before the first frame";
    firstFrame();
    timers.advance(199);
    EXPECT_TRUE(transposes().empty());
    // Captured just before the send, so only the debug line of this send is compared.
    test::LogCapture log;
    timers.advance(1);
    ASSERT_EQ(transposes().size(), 1u);
    EXPECT_EQ(keysOf(transposes()[0]),
              (std::vector<std::string>{"support_transpose", "transpose_to_3d", "parax_percent",
                                        "zero_panel_percent"}));
    EXPECT_EQ(valueText(transposes()[0], "support_transpose"), "true");
    EXPECT_EQ(valueText(transposes()[0], "parax_percent"), "1.0");
    EXPECT_EQ(valueText(transposes()[0], "zero_panel_percent"), "1.0");
    ASSERT_EQ(filters().size(), 1u);
    EXPECT_EQ(keysOf(filters()[0]),
              (std::vector<std::string>{"scaleX", "scaleY", "edgeX", "translateX", "translateY"}));
    // A flat record with the switch off logs full edges (1.0) and a null splice type.
    EXPECT_EQ(log.messages(QStringLiteral("DEBUG"), QStringLiteral("WindowsVideoBody")),
              QStringList{
                  QStringLiteral("_setVideoFilterAttributes enableZ false, is3D false, edgeX 1.0, "
                                 "spliceType null")});

    // The same record and size again sends nothing; a new id does, 200 ms later.
    body->setConfiguration(record(1, false), 960, 540);
    timers.advance(1000);
    EXPECT_EQ(transposes().size(), 1u);
    body->setConfiguration(record(2, false), 960, 540);
    timers.advance(199);
    EXPECT_EQ(transposes().size(), 1u);
    timers.advance(1);
    EXPECT_EQ(transposes().size(), 2u);
    body->setConfiguration(record(2, false), 960, 541);
    timers.advance(200);
    EXPECT_EQ(transposes().size(), 3u);
}

TEST_F(VideoBody, TheSwitchAndTheRecordDecideTheUniformsAndTheTransposition) {
    struct Step {
        bool enableZ;
        const char* edgeX;
        const char* transposeTo3d;
    };
    // Each case lists one send per step. A flat and an unset record keep edges at 1.0 and follow
    // the switch for the transposition. A side-by-side record halves its edges when the switch is
    // off and never transposes.
    const struct {
        const char* name;
        std::optional<bool> is3D;
        std::vector<Step> steps;  // the first is the start, with the switch off
    } cases[] = {
        {"flat", false, {{false, "1.0", "false"}, {true, "1.0", "true"}, {false, "1.0", "false"}}},
        {"unset", std::nullopt, {{false, "1.0", "false"}, {true, "1.0", "true"}}},
        {"side by side",
         true,
         {{false, "0.5", "false"}, {true, "1.0", "false"}, {false, "0.5", "false"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting the controller and clearing the recorded calls keeps each case's counts
        // starting from zero.
        NativeVideoController::resetForTesting();
        output.calls.clear();
        ZContainerManager::getInstance().setEnableZ(false);
        {
            // Scoped so that the body is destroyed at the closing brace, before the check on what
            // leaving sends.
            WindowsVideoBody body(record(1, c.is3D), &player, 1920, 1080, {});
            firstFrame();
            for (std::size_t i = 0; i < c.steps.size(); ++i) {
                SCOPED_TRACE(i);
                // Step 0 is the start. Every later step flips the switch and expects exactly one
                // more send 200 ms later.
                if (i > 0) ZContainerManager::getInstance().setEnableZ(c.steps[i].enableZ);
                timers.advance(200);
                ASSERT_EQ(transposes().size(), i + 1);
                EXPECT_EQ(valueText(filters()[i], "edgeX"), c.steps[i].edgeX);
                EXPECT_EQ(valueText(transposes()[i], "transpose_to_3d"), c.steps[i].transposeTo3d);
            }
        }
        drainEvents();
        // After the body is gone, the last map sent turns the transposition off on its own.
        EXPECT_EQ(transposes().back(), (EncodableMap{{"support_transpose", false}}));
    }
}

// Toggles at 200, 250 and 300 ms each get their own 200 ms delay, ending at 400, 450 and 500.
// Advancing to 600 fires all three, which together with the first send makes four.
TEST_F(VideoBody, QuickTogglesEachSendTheValuesAtTheirOwnEnd) {
    WindowsVideoBody body(record(1, false), &player, 1920, 1080, {});
    firstFrame();
    timers.advance(200);
    auto& z = ZContainerManager::getInstance();
    z.setEnableZ(true);
    timers.advance(50);
    z.setEnableZ(false);
    timers.advance(50);
    z.setEnableZ(true);
    timers.advance(300);
    ASSERT_EQ(transposes().size(), 4u);
    // All three ends see the switch as it is then: on.
    for (int i : {1, 2, 3}) EXPECT_EQ(valueText(transposes()[i], "transpose_to_3d"), "true") << i;
}

TEST_F(VideoBody, LeavingSendsTranspositionOffAloneAndRemovesItsListener) {
    // The listener count taken beforehand lets the test check that the body unregistered itself
    // from the switch.
    const auto listeners = ZContainerManager::getInstance().listenerCount();
    {
        WindowsVideoBody body(record(1, false), &player, 1920, 1080, {});
        firstFrame();
        // Destroyed at 150 ms, before the first send. Nothing but the off transposition ever goes
        // out.
        timers.advance(150);  // left within the 200 ms
    }
    timers.advance(1000);
    EXPECT_TRUE(filters().empty());
    ASSERT_EQ(transposes().size(), 1u);
    EXPECT_EQ(keysOf(transposes()[0]), std::vector<std::string>{"support_transpose"});
    EXPECT_EQ(valueText(transposes()[0], "support_transpose"), "false");
    EXPECT_EQ(ZContainerManager::getInstance().listenerCount(), listeners);
    // A switch flip afterwards reaches nobody.
    ZContainerManager::getInstance().setEnableZ(true);
    timers.advance(1000);
    EXPECT_EQ(transposes().size(), 1u);
}

TEST_F(VideoBody, ASecondBodyReusesTheOutputAndSendsAfterTwoHundredMs) {
    { WindowsVideoBody first(record(1, false), &player, 1920, 1080, {}); }
    firstFrame();
    timers.advance(1000);
    output.calls.clear();
    // The second body finds an output already made and a first frame already seen. It creates
    // nothing and sends 200 ms after its own construction.
    WindowsVideoBody second(record(2, true), &player, 1920, 1080, {});
    timers.advance(200);
    EXPECT_EQ(output.configurations("VideoOutputManager.Create").size(), 0u);
    EXPECT_EQ(transposes().size(), 1u);
}

// ---- the page ----

TEST(VideoPlayerRules, DecodingRuleTestsTheWidthBeforeTheHeight) {
    // Software decoding is chosen for "AVC" when the width is 3840 or 4096, or when the width is
    // unknown and the height is 2160. A lowercase "avc", another format, a missing format, no
    // sizes at all and a 1920 width with unknown height all keep hardware decoding.
    const struct {
        std::optional<QString> format;
        std::optional<std::int64_t> width, height;
        bool hardware;
    } cases[] = {
        {QStringLiteral("AVC"), 4096, 2160, false},
        {QStringLiteral("AVC"), 3840, 2160, false},
        {QStringLiteral("AVC"), 4096, std::nullopt, false},
        {QStringLiteral("AVC"), 1920, 1080, true},
        {QStringLiteral("HEVC"), 3840, 2160, true},
        {QStringLiteral("avc"), 4096, 2160, true},
        {std::nullopt, 4096, 2160, true},
        // No sizes at all: nothing to go by, so the default.
        {QStringLiteral("AVC"), std::nullopt, std::nullopt, true},
        {QStringLiteral("AVC"), 1920, std::nullopt, true},
        {QStringLiteral("AVC"), std::nullopt, 2160, false},
    };
    for (const auto& c : cases) {
        Windows3DMedia m;
        m.encodeFormat = c.format;
        m.videoWidth = c.width;
        m.videoHeight = c.height;
        EXPECT_EQ(hardwareDecodingFor(&m), c.hardware)
            << c.format.value_or(QStringLiteral("-")).toStdString() << " " << c.width.value_or(-1)
            << "x" << c.height.value_or(-1);
    }
    // With no record at all the rule falls back to hardware decoding.
    EXPECT_TRUE(hardwareDecodingFor(nullptr));
}

TEST(VideoPlayerRules, PlayDurationIsWholeSecondsOfWallClock) {
    const std::int64_t start = 1'700'000'000'000;
    // The first argument is in microseconds and the start in milliseconds. The result truncates,
    // so 59.9 s gives 59 and 999 µs gives 0.
    EXPECT_EQ(playDurationSeconds(start * 1000 + 59'900'000, start), 59);
    EXPECT_EQ(playDurationSeconds(start * 1000 + 60'000'999, start), 60);
    EXPECT_EQ(playDurationSeconds(start * 1000 + 999, start), 0);
}

TEST(VideoPlayerRules, ItemsCarryTitleAndAFalse3DFlagWhenUnset) {
    const struct {
        std::optional<bool> is3D;
        bool carried;
    } cases[] = {{std::nullopt, false}, {false, false}, {true, true}};
    for (const auto& c : cases) {
        // Every item carries exactly the keys is3D and title. is3D is always a bool, and an unset
        // flag becomes false.
        const PlayerItem item = playerItemOf(record(3, c.is3D, QStringLiteral("Alps")));
        EXPECT_EQ(item.path, QStringLiteral("C:\\videos\\Alps.mp4"));
        EXPECT_EQ(item.extras.keys(),
                  (QStringList{QStringLiteral("is3D"), QStringLiteral("title")}));
        EXPECT_EQ(item.extras.value(QStringLiteral("title")).toString(), QStringLiteral("Alps"));
        EXPECT_EQ(item.extras.value(QStringLiteral("is3D")).typeId(), QMetaType::Bool);
        EXPECT_EQ(item.extras.value(QStringLiteral("is3D")).toBool(), c.carried);
    }
}

using VideoBodyPageTest = PlayerFixture;

TEST_F(VideoBodyPageTest, OpensLoopingAndFollowsThePlaylistEvents) {
    std::vector<Windows3DMedia> list{record(1, false, QStringLiteral("a")),
                                     record(2, true, QStringLiteral("b"))};
    list[1].encodeFormat = QStringLiteral("AVC");
    list[1].videoWidth = 4096;
    QWidget screen;
    screen.resize(960, 540);
    auto* page = new VideoBodyPage(list, 1, &screen);
    drainEvents();  // the output is made; the operations held meanwhile go to the core
    // The page sets the player properties first, then loops the playlist but not the file, appends
    // every path in list order, unpauses and moves to the start index.
    EXPECT_EQ(
        player.sent,
        (std::vector<std::string>{
            "prop vo=libmpv", "prop hwdec=auto", "prop vid=auto", "set loop-file=no",
            "set loop-playlist=yes", "command loadfile C:\\videos\\a.mp4 append",
            "command loadfile C:\\videos\\b.mp4 append", "set pause=no", "set playlist-pos=1"}));
    ASSERT_TRUE(page->body());
    EXPECT_EQ(page->body()->media().id, 2);

    test::LogCapture log;
    player.sent.clear();
    // The first event: nothing to report yet; "AVC" 4096 wide decodes in software.
    player._state.playlist.set({{QStringLiteral("a"), QStringLiteral("b")}, 1});
    // Item b is "AVC" at 4096 wide, so the event switches decoding off. No report is made because
    // no earlier item was playing.
    EXPECT_EQ(player.sent, std::vector<std::string>{"command set hwdec no"});
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(log.messages(QStringLiteral("DEBUG"), QStringLiteral("VideoPage")),
              QStringList{
                  QStringLiteral("setCurrentMediaIndex index=1, media = {title: b, is3D: true}")});

    // The next item 59.9 s later: the 3D item is reported, the body gets the new record.
    auto* body = page->body();
    // Moving the clock 59.9 s makes the report for b come out as 59 whole seconds.
    nowMicros += 59'900'000;
    player.sent.clear();
    player._state.playlist.set({{QStringLiteral("a"), QStringLiteral("b")}, 0});
    EXPECT_EQ(page->currentIndex(), 0);
    // The page keeps its body and gives it the new record, rather than building another one.
    EXPECT_EQ(page->body(), body) << "the same body, given a new record";
    EXPECT_EQ(body->media().id, 1);
    // Item a has no format, so decoding goes back to auto.
    EXPECT_EQ(player.sent, std::vector<std::string>{"command set hwdec auto"});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].videoContentType, QStringLiteral("3D"));
    EXPECT_EQ(reports[0].playDuration, 59);

    // An index the core reports while idle is no record: ignored.
    player._state.playlist.set({{}, -1});
    EXPECT_EQ(page->currentIndex(), 0);
    EXPECT_EQ(reports.size(), 1u);

    // Closing stops the player and reports the item playing.
    nowMicros += 3'000'000;
    player.sent.clear();
    delete page;
    EXPECT_EQ(player.sent, (std::vector<std::string>{"command stop", "command playlist-clear",
                                                     "command playlist-play-index none"}));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].videoContentType, QStringLiteral("2D"));
    EXPECT_EQ(reports[1].playDuration, 3);
}

TEST_F(VideoBodyPageTest, OpenedAndClosedBeforeASecondItemReportsOnce) {
    {
        // An unset 3D flag is reported as "2D". The single report comes from the destructor, 5 s
        // after the event.
        VideoBodyPage page({record(1, std::nullopt)}, 0);
        player._state.playlist.set({{QStringLiteral("a")}, 0});
        nowMicros += 5'000'000;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].videoContentType, QStringLiteral("2D"));
    EXPECT_EQ(reports[0].playDuration, 5);
}

TEST_F(VideoBodyPageTest, AnIndexPastTheEndLogsAndShowsNothingButStillOpens) {
    const struct {
        std::vector<Windows3DMedia> list;
        int index;
        const char* error;
    } cases[] = {{{}, 0, "video list size=0, index=0"},
                 {{record(1, false)}, 3, "video list size=1, index=3"}};
    for (const auto& c : cases) {
        test::LogCapture log;
        player.sent.clear();
        VideoBodyPage page(c.list, c.index);
        EXPECT_EQ(log.messages(QStringLiteral("ERROR"), QStringLiteral("VideoPage")),
                  QStringList{QString::fromUtf8(c.error)});
        EXPECT_FALSE(page.body());
        EXPECT_NE(std::find(player.sent.begin(), player.sent.end(),
                            "set playlist-pos=" + std::to_string(c.index)),
                  player.sent.end());
    }
    test::LogCapture log;
    // A negative index logs only a warning and also leaves the page without a body.
    VideoBodyPage negative({record(1, false)}, -1);
    EXPECT_EQ(log.messages(QStringLiteral("WARNING"), QStringLiteral("VideoPage")),
              QStringList{QStringLiteral("_buildVideo empty")});
    EXPECT_FALSE(negative.body());
}

TEST_F(VideoBodyPageTest, TheAppMaximisesThenGoesFullScreenAndWaitsForTheEngine) {
    test::LogCapture log;
    QWidget screen;
    screen.resize(960, 540);
    auto* app = new FullVideoPlayerApp({record(1, false)}, 0, &screen);
    app->setGeometry(screen.rect());
    screen.show();
    drainEvents();
    EXPECT_EQ(app->windowTitle(), QStringLiteral("Video Player"));
    EXPECT_EQ(app->locale(), QLocale(QLocale::English, QLocale::UnitedStates));
    // The app sets its own title, an en_US locale and a units factor of 0.5 at this 960 by 540
    // size.
    EXPECT_DOUBLE_EQ(app->units().factor(), 0.5);
    EXPECT_EQ(window, std::vector<std::string>{"maximize@0"});
    // The app stays black until full screen: the player page appears only once the 500 ms timer
    // has fired.
    EXPECT_FALSE(app->playerPage()) << "black until full screen";
    timers.advance(499);
    EXPECT_FALSE(app->playerPage());
    timers.advance(1);
    EXPECT_EQ(window, (std::vector<std::string>{"maximize@0", "fullscreen@500"}));
    ASSERT_TRUE(app->playerPage());
    EXPECT_TRUE(qobject_cast<LoadingPage*>(app->playerPage()->shown()));
    // The engine is loaded once, from a folder under programDataPath, and the same path is logged.
    EXPECT_EQ(loads, std::vector<QString>{QStringLiteral("C:\\ProgramData\\pelm")});
    EXPECT_EQ(
        log.messages(QStringLiteral("DEBUG"), QStringLiteral("VideoPage")),
        QStringList{QStringLiteral("VideoPlayerPage build, cacheDir: C:\\ProgramData\\pelm")});

    // Repaints and resizes do not maximise or load again.
    app->resize(800, 450);
    app->repaint();
    timers.advance(2000);
    EXPECT_EQ(window.size(), 2u);
    EXPECT_EQ(loads.size(), 1u);
    EXPECT_TRUE(player.sent.empty()) << "nothing opened while the engine loads";

    engineLoad->complete(false);  // a failed load still leads to the body
    drainEvents();
    ASSERT_TRUE(app->playerPage()->bodyPage());
    // Once the body is built after the load finishes, the opening commands are sent to the player.
    EXPECT_FALSE(player.sent.empty());
}

TEST_F(VideoBodyPageTest, ClosedBeforeFullScreenItLeavesTheWindowAlone) {
    // Deleted at 100 ms, before the full screen timer at 500, so neither full screen nor restore
    // follows.
    auto* app = new FullVideoPlayerApp({record(1, false)}, 0);
    timers.advance(100);
    delete app;
    timers.advance(1000);
    EXPECT_EQ(window, std::vector<std::string>{"maximize@0"});
}

TEST_F(VideoBodyPageTest, ExitPopsLeavesFullScreenAndRestoresAHundredMsLater) {
    // The route is popped and full screen is left at once. Restoring the window waits a further
    // 100 ms.
    exitVideoPlayer();
    EXPECT_EQ(window, (std::vector<std::string>{"pop", "leave@0"}));
    timers.advance(99);
    EXPECT_EQ(window.size(), 2u);
    timers.advance(1);
    EXPECT_EQ(window, (std::vector<std::string>{"pop", "leave@0", "restore@100"}));
}

}  // namespace
