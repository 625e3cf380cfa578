// The video controller against a scripted output plug-in on the platform end of a
// messenger, with a recording player and an injected timer.
#include "kestrune/video_controller.h"

#include <gtest/gtest.h>

#include "kestrune/video.h"
#include "support/fake_player.h"
#include "support/qt_test_util.h"

using namespace tavrel;
using engine::EncodableMap;
using engine::EncodableValue;
using tavrel::test::FakePlayer;
using tavrel::test::runTask;
using tavrel::test::spinUntil;

namespace {

// The plug-in's end: records calls; answers Create as told and reports a texture when
// `reportTexture` is set.
struct ScriptedOutput {
    // The fixture passes this messenger's app end to the controller while the channel below
    // answers on its platform end.
    engine::Messenger messenger;
    engine::MethodChannel channel{messenger.platformEnd(), "com.velkorin/kestrune"};
    // Each call received, in order of arrival. Tests read it by position (calls[0] is Create, then
    // the attribute calls) and count it by method name.
    std::vector<engine::MethodCall> calls;
    bool failCreate = false;
    bool reportTexture = true;
    // Used for both width and height of the report that follows a successful Create. With 0 the
    // rectangle has no area, so no first frame is counted until a later report gives a positive
    // size.
    int initialSide = 1;  // the size of the first report, which comes with the texture
    // Runs as Create arrives and before it is answered, so a test can capture what the player had
    // been sent by then.
    std::function<void()> onCreate;

    ScriptedOutput() {
        channel.setMethodCallHandler(
            [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> r) {
                calls.push_back(call);
                if (call.method == "VideoOutputManager.Create" && onCreate) onCreate();
                // An error answer returns before success, so a failed Create is never followed by
                // a texture report.
                if (call.method == "VideoOutputManager.Create" && failCreate) {
                    r->error("invalid_argument", std::string("width"));
                    return;
                }
                r->success();
                // The report goes out only after the success answer. The handle comes back from
                // Create as a decimal string and is parsed with stoll, then echoed with texture id
                // 7 and the initial square.
                if (call.method == "VideoOutputManager.Create" && reportTexture) {
                    const auto* args = call.arguments.getIf<EncodableMap>();
                    const auto handle = std::stoll(*args->find("handle")->getIf<std::string>());
                    resize(handle, 7, 0, 0, initialSide, initialSide);
                }
            });
    }
    // Runs in the destructor body, so the channel and its handler, which captures this, still
    // exist when the messenger shuts down.
    ~ScriptedOutput() { messenger.shutdown(); }

    // Sends VideoOutput.Resize from the plug-in side. The sides are EncodableValues so tests can
    // pass integers, doubles or a string, e.g. width 1920.0 and height 1080.0.
    void resize(std::int64_t handle, std::int64_t id, EncodableValue left, EncodableValue top,
                EncodableValue width, EncodableValue height) {
        channel.invokeMethod(
            "VideoOutput.Resize",
            EncodableMap{
                {"handle", EncodableValue(handle)},
                {"id", EncodableValue(id)},
                {"rect", EncodableMap{
                             {"left", left}, {"top", top}, {"width", width}, {"height", height}}}});
    }
    // Each matching call adds the bool comparison, so the result is an exact count of calls with
    // that method name.
    int count(const std::string& method) const {
        int n = 0;
        for (const auto& c : calls) n += c.method == method;
        return n;
    }
};

// Each test starts from a reset controller registry and routes the controller's messenger to the
// scripted output. The texture-id timer only stores its callback, so a timeout happens only when a
// test calls a stored callback itself.
class VideoControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        NativeVideoController::resetForTesting();
        kestrune::setMessengerForTesting(output.messenger.appEnd());
        // The 10000 ms limit is passed, but the injected scheduler ignores the duration.
        NativeVideoController::setTextureIdLimitForTesting(
            std::chrono::milliseconds(10000),
            [this](std::chrono::milliseconds, std::function<void()> fire) {
                timers.push_back(std::move(fire));
            });
    }
    // The messenger is detached before reset, so nothing global keeps the app end of output, a
    // member destroyed after TearDown.
    void TearDown() override {
        kestrune::setMessengerForTesting(nullptr);
        NativeVideoController::resetForTesting();
    }
    // Defaults to 1920×1080 with a video_filter map as extra configuration.
    // creationConfiguration(config()) is what Create is expected to carry.
    VideoControllerConfiguration config(std::optional<std::int64_t> w = 1920,
                                        std::optional<std::int64_t> h = 1080) {
        VideoControllerConfiguration c;
        c.width = w;
        c.height = h;
        c.extraConfiguration = EncodableMap{{"video_filter", EncodableMap{{"fragment_glsl", ""}}}};
        return c;
    }
    // True once the player's wait for the video output has completed within the 20000 limit of
    // spinUntil, whether creation succeeded or not.
    bool settled(VideoController& c) {
        return spinUntil([&] { return player.videoOutputWaitCompleted(); }, 20000);
    }

    ScriptedOutput output;
    FakePlayer player;
    std::vector<std::function<void()>> timers;
};

}  // namespace

TEST_F(VideoControllerTest, CreatesTheOutputOnceAndPlaybackWaitsForIt) {
    player.open({QStringLiteral("a.mp4")}, 0);
    // No controller is attached yet, so open's three lines go out at once.
    EXPECT_EQ(player.sent.size(), 3u);  // nothing attached yet: sent at once
    player.sent.clear();

    // A core told to use the video output before the output's render context exists gives
    // up on the video of a file it already plays: nothing is written before Create.
    std::optional<std::vector<std::string>> sentAtCreate;
    // Snapshot of the player's lines at the instant Create reaches the plug-in.
    output.onCreate = [&] { sentAtCreate = player.sent; };
    VideoController first(&player, config());
    player.open({QStringLiteral("b.mp4")}, 0);
    // While the output is being made, only lines starting with "prop " may have been written.
    for (const auto& line : player.sent)
        EXPECT_EQ(line.rfind("prop ", 0), 0u) << "held while the output is made: " << line;
    ASSERT_TRUE(settled(first));
    // Once settled, the held property lines come first, followed by the load and play commands in
    // order.
    EXPECT_EQ(player.sent,
              (std::vector<std::string>{"prop vo=libmpv", "prop hwdec=auto", "prop vid=auto",
                                        "command loadfile b.mp4 append", "set pause=no",
                                        "set playlist-pos=0"}));
    ASSERT_EQ(output.count("VideoOutputManager.Create"), 1);
    // An empty snapshot means not even the property lines had been written when Create arrived.
    EXPECT_EQ(sentAtCreate, std::vector<std::string>{});
    const auto& args = *output.calls[0].arguments.getIf<EncodableMap>();
    // The player's handle travels as the string "4242", not as an integer.
    EXPECT_EQ(*args.find("handle"), EncodableValue("4242"));
    EXPECT_EQ(*args.find("configuration"), EncodableValue(creationConfiguration(config())));
    EXPECT_EQ(first.id().value(), std::optional<std::int64_t>(7));
    // The initial report of side 1 at 0,0 gives the rectangle {0,0,1,1}.
    EXPECT_EQ(first.rect().value(), (VideoRect{0, 0, 1, 1}));

    // A second controller reuses the output at once with the same texture; its own
    // configuration is not sent.
    auto other = config(640, 360);
    // If this configuration were sent, its width entry would replace the creation map's width. The
    // count check below shows no second Create happens.
    other.extraConfiguration = EncodableMap{{"width", "1"}};
    VideoController second(&player, other);
    ASSERT_TRUE(spinUntil([&] { return bool(second.id().value()); }, 20000));
    EXPECT_EQ(second.id().value(), std::optional<std::int64_t>(7));
    EXPECT_EQ(output.count("VideoOutputManager.Create"), 1);
    // The decoder list is read once for the single shared output.
    EXPECT_EQ(player.decoderReads, 1);
}

// Both controllers are built before Create is answered. They still share one Create and one
// decoder read, and both receive the id.
TEST_F(VideoControllerTest, ConcurrentCreationsShareOneCreate) {
    VideoController a(&player, config());
    VideoController b(&player, config());
    ASSERT_TRUE(spinUntil([&] { return a.id().value() && b.id().value(); }, 20000));
    EXPECT_EQ(output.count("VideoOutputManager.Create"), 1);
    EXPECT_EQ(player.decoderReads, 1);
}

TEST_F(VideoControllerTest, FirstFrameNeedsAPositiveSizeAndRectComesBeforeId) {
    // The first report is 0×0, so the output starts with no picture size.
    output.initialSide = 0;
    VideoController c(&player, config());
    ASSERT_TRUE(settled(c));
    bool rendered = false;
    auto wait = [&]() -> QCoro::Task<> {
        co_await c.waitUntilFirstFrameRendered();
        rendered = true;
    };
    // Started before the reports below, so the coroutine is already waiting when they arrive.
    auto task = wait();
    std::vector<std::string> order;
    auto s1 = c.rect().listen([&](const auto&) { order.push_back("rect"); });
    auto s2 = c.id().listen([&](const auto&) { order.push_back("id"); });
    // A new id with width 0. The rectangle listener fires before the id listener, and the frame is
    // still not counted as rendered.
    output.resize(4242, 8, 0, 0, 0, 1080);  // width 0
    ASSERT_TRUE(spinUntil([&] { return c.id().value() == 8; }, 20000));
    EXPECT_EQ(order, (std::vector<std::string>{"rect", "id"}));
    // The short 50 limit must pass without the wait finishing.
    EXPECT_FALSE(spinUntil([&] { return rendered; }, 50));
    // Integer and floating numbers give the same rectangle.
    output.resize(4242, 8, 10, 20, 1920.0, 1080.0);
    ASSERT_TRUE(spinUntil([&] { return rendered; }, 20000));
    EXPECT_EQ(c.rect().value(), (VideoRect{10, 20, 1930, 1100}));
    // The same rectangle as integers leaves the value as it was.
    output.resize(4242, 8, 10, 20, 1920, 1080);
    // A report for a handle nobody created changes nothing.
    output.resize(99, 1, 0, 0, 5, 5);
    bool answered = false;
    // A malformed payload is still answered with success, since the first callback sets answered.
    // The last check runs only after that answer arrives.
    output.channel.invokeMethod("VideoOutput.Resize", EncodableValue("garbage"),
                                std::make_unique<engine::MethodResultFunctions>(
                                    [&](const auto&) { answered = true; }, nullptr, nullptr));
    ASSERT_TRUE(spinUntil([&] { return answered; }, 20000));
    EXPECT_EQ(c.rect().value(), (VideoRect{10, 20, 1930, 1100}));
}

// The output outlives its views and its texture keeps the last frame drawn: a view of the
// next video opened on the player shows no picture, and waits for a first frame, until the
// output reports the new video's size; a report without a size (the output's own word that
// a new file started) does the same.
TEST_F(VideoControllerTest, AViewOfTheNextVideoShowsNoPictureOfThePreviousOne) {
    {
        // The first view's scope ends here, while the output and its texture remain.
        VideoController first(&player, config());
        ASSERT_TRUE(settled(first));
        player.open({QStringLiteral("a.mp4")}, 0);
        output.resize(4242, 7, 0, 0, 1920, 1080);
        ASSERT_TRUE(spinUntil(
            [&] {
                return first.rect().value() == VideoRect{0, 0, 1920, 1080};
            },
            20000));
        player.stop();
    }
    // A new view must lose the old picture both when the player opens a file and when the output
    // reports 0×0.
    for (const bool byReport : {false, true}) {
        SCOPED_TRACE(byReport ? "the output reports no size" : "the player opens");
        VideoController next(&player, config());
        ASSERT_TRUE(settled(next));
        if (byReport) {
            output.resize(4242, 7, 0, 0, 0, 0);
        } else {
            player.open({QStringLiteral("b.mp4")}, 0);
        }
        // The rectangle stays present but with no width, so the previous 1920×1080 is not carried
        // over.
        ASSERT_TRUE(spinUntil(
            [&] { return next.rect().value() && next.rect().value()->width() <= 0; }, 20000))
            << "the previous video's size is kept";
        bool rendered = false;
        auto wait = [&]() -> QCoro::Task<> {
            co_await next.waitUntilFirstFrameRendered();
            rendered = true;
        };
        auto task = wait();
        // The layout is hidden while the width is not positive, even with a controller and a
        // texture id.
        EXPECT_FALSE(
            pictureLayout(QSizeF(1920, 1080), true, next.id().value(), next.rect().value(), true)
                .shown);
        EXPECT_FALSE(spinUntil([&] { return rendered; }, 50)) << "the old first frame counts";
        // A positive size releases the wait and replaces the rectangle.
        output.resize(4242, 7, 0, 0, 1280, 720);
        ASSERT_TRUE(spinUntil([&] { return rendered; }, 20000));
        EXPECT_EQ(next.rect().value(), (VideoRect{0, 0, 1280, 720}));
    }
}

// Three ways creation can fail. In each one the player's wait is released, the registry drops the
// handle, and both awaiting calls throw.
TEST_F(VideoControllerTest, FailuresLeaveNothingBehindAndNeverHoldPlayback) {
    struct Case {
        const char* name;
        std::set<std::string> decoders;
        bool failCreate;
        bool reportTexture;
        bool disposeSent;
    };
    const Case cases[] = {
        {"no h264 decoder", {"vp9"}, false, true, false},
        {"error answer to Create", {"h264"}, true, true, false},
        {"no texture in time", {"h264"}, false, false, true},
    };
    // Handles 101, 102 and 103 in turn, so each case queries a handle no earlier case registered.
    std::int64_t handle = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset clears the injected timer too, so it is installed again and the stored callbacks
        // from the last case are discarded.
        NativeVideoController::resetForTesting();
        NativeVideoController::setTextureIdLimitForTesting(
            std::chrono::milliseconds(10000),
            [this](std::chrono::milliseconds, std::function<void()> fire) {
                timers.push_back(std::move(fire));
            });
        timers.clear();
        output.calls.clear();
        output.failCreate = c.failCreate;
        output.reportTexture = c.reportTexture;
        FakePlayer p;
        p.fakeHandle = ++handle;
        p.decoders = c.decoders;
        auto controller = std::make_unique<VideoController>(&p, config());
        // With no texture report, playback stays held until the test fires the stored timer
        // itself.
        if (!c.reportTexture) {
            ASSERT_TRUE(spinUntil([&] { return !timers.empty(); }, 20000));
            EXPECT_FALSE(p.videoOutputWaitCompleted()) << "held until the time limit";
            timers.front()();
        }
        ASSERT_TRUE(spinUntil([&] { return p.videoOutputWaitCompleted(); }, 20000));
        EXPECT_FALSE(NativeVideoController::hasController(handle));
        EXPECT_THROW(runTask(controller->waitUntilFirstFrameRendered(), 2000), std::exception);
        EXPECT_THROW(runTask(controller->setVideoFilterAttrbuties({}), 2000), std::exception);
        // Only the timeout case sends Dispose, since Create succeeded there. A refused decoder or
        // an error answer leaves nothing on the plug-in side to dispose.
        if (c.disposeSent)
            EXPECT_TRUE(
                spinUntil([&] { return output.count("VideoOutputManager.Dispose") == 1; }, 20000));
        else
            EXPECT_EQ(output.count("VideoOutputManager.Dispose"), 0);
        // A later creation for the same player tries again instead of waiting for ever.
        output.failCreate = false;
        output.reportTexture = true;
        p.decoders = {"h264"};
        // After reset, a new creation with a working plug-in must succeed and get an id instead of
        // waiting on the failed attempt.
        NativeVideoController::resetForTesting();
        VideoController again(&p, config());
        EXPECT_TRUE(spinUntil([&] { return bool(again.id().value()); }, 20000));
        const int disposed = output.count("VideoOutputManager.Dispose");
        // The player's cleanups must send exactly one more Dispose for the output just made.
        p.runCleanUps();
        EXPECT_TRUE(spinUntil(
            [&] { return output.count("VideoOutputManager.Dispose") == disposed + 1; }, 20000));
    }
}

TEST_F(VideoControllerTest, AttributesGoWithTheHandleAndDisposalRemovesTheOutput) {
    VideoController c(&player, config());
    ASSERT_TRUE(settled(c));
    runTask(c.setVideoFilterAttrbuties({}), 20000);
    runTask(c.setTransposeAttrbuties(EncodableMap{{"support_transpose", false}}), 20000);
    // Calls are expected in order: Create first, then the filter attributes, then the transpose
    // attributes.
    const auto& filter = output.calls[1];
    EXPECT_EQ(filter.method, "VideoOutputManager.SetVideoFilterAttributes");
    // The attribute call carries the handle as a string beside the given configuration.
    EXPECT_EQ(filter.arguments,
              EncodableValue(EncodableMap{{"handle", "4242"}, {"configuration", EncodableMap{}}}));
    EXPECT_EQ(output.calls[2].method, "VideoOutputManager.SetTransposeAttributes");
    // Running the player's cleanups removes the registration at once. Dispose reaches the plug-in
    // asynchronously.
    player.runCleanUps();
    EXPECT_FALSE(NativeVideoController::hasController(4242));
    ASSERT_TRUE(spinUntil([&] { return output.count("VideoOutputManager.Dispose") == 1; }, 20000));
}

TEST_F(VideoControllerTest, AControllerGoneBeforeALateResizeIsNotTouched) {
    auto c = std::make_unique<VideoController>(&player, config());
    ASSERT_TRUE(settled(*c));
    // The controller is destroyed before the report arrives. Handling that report must not touch
    // it.
    c.reset();
    output.resize(4242, 9, 0, 0, 640, 360);
    VideoController later(&player, config());
    // The report still updates the shared output, so a later controller picks up id 9.
    ASSERT_TRUE(spinUntil([&] { return later.id().value() == 9; }, 20000));
    player.runCleanUps();
}

// An absent side becomes the string "null" and a present one becomes its decimal string. Extra
// entries are merged in, and a "width" entry replaces the computed one.
TEST(VideoControllerValues, CreationConfigurationMap) {
    VideoControllerConfiguration absent;
    absent.width = std::nullopt;
    absent.height = std::nullopt;
    absent.enableHardwareAcceleration = false;
    EXPECT_EQ(creationConfiguration(absent),
              (EncodableMap{
                  {"width", "null"}, {"height", "null"}, {"enableHardwareAcceleration", false}}));
    VideoControllerConfiguration extra;
    extra.width = 1920;
    extra.height = 1080;
    extra.extraConfiguration =
        EncodableMap{{"video_filter", EncodableMap{{"fragment_glsl", "x"}}}, {"width", "5"}};
    const auto map = creationConfiguration(extra);
    // Four entries: width, height, enableHardwareAcceleration and video_filter, with the duplicate
    // width counted once.
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(*map.find("width"), EncodableValue("5"));
    EXPECT_EQ(*map.find("height"), EncodableValue("1080"));
    EXPECT_EQ(map.begin()->first, EncodableValue("width"));  // replaced in place
    EXPECT_TRUE(map.find("video_filter")->getIf<EncodableMap>());
}

TEST(VideoControllerValues, ResizeParsing) {
    auto args = [](EncodableValue handle, EncodableValue id, EncodableValue rect) {
        return EncodableValue(EncodableMap{{"handle", handle}, {"id", id}, {"rect", rect}});
    };
    auto rect = [](EncodableValue l, EncodableValue t, EncodableValue w, EncodableValue h) {
        return EncodableValue(EncodableMap{{"left", l}, {"top", t}, {"width", w}, {"height", h}});
    };
    // Integer and double sides both parse.
    const auto ok = parseResize(args(int64_t(5), 3, rect(1, 2.5, 10, 20.0)));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->handle, 5);
    EXPECT_EQ(ok->id, 3);
    // The rectangle holds edges, not sizes: right is 1+10 and bottom is 2.5+20.0.
    EXPECT_EQ(ok->rect, (VideoRect{1, 2.5, 11, 22.5}));
    // These are rejected: a non-map payload, a string handle, a fractional id, a rect that is not
    // a map, a string side, and a missing rect.
    const EncodableValue bad[] = {
        EncodableValue("x"),
        args("5", 3, rect(0, 0, 1, 1)),
        args(5, 3.5, rect(0, 0, 1, 1)),
        args(5, 3, EncodableValue()),
        args(5, 3, rect(0, 0, "1", 1)),
        EncodableValue(EncodableMap{{"handle", 5}, {"id", 3}}),
    };
    for (const auto& b : bad) EXPECT_FALSE(parseResize(b));
}
