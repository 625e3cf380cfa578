// A video plays through the output stand-in with the real player core (no audio output):
// the texture's reports, its pixels flat, filtered, letterboxed and transposed, and a
// shutdown while it plays. The clip (320 × 180, red left half, blue right half, 6 s) is made
// with ffmpeg once per run.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include "engine/engine.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "kestrune/video.h"
#include "kestrune/video_controller.h"
#include "manager/media/mpv_player.h"
#include "red_blue_clip_fixture.h"
#include "standins/kestrune/kestrune_plugin.h"
#include "support/qt_test_util.h"

using namespace tavrel;
using engine::EncodableMap;
using tavrel::test::runTask;
using tavrel::test::spinUntil;

namespace {

using test::makeRedBlueClip;
constexpr auto red = test::isRed;
constexpr auto blue = test::isBlue;
bool black(QRgb p) { return qRed(p) < 30 && qGreen(p) < 30 && qBlue(p) < 30; }

// The output stand-in's player table with `player` registered in it; null when either fails.
const TavrelPlayerTable* registeredWithTheOutput(MpvPlayer& player) {
    const auto* table =
        static_cast<const TavrelPlayerTable*>(engine::functionTable(TAVREL_PLAYER_TABLE_NAME));
    if (!table || !player.handle() ||
        !table->registerPlayer(table->context, *player.handle(), player.coreHandle()))
        return nullptr;
    return table;
}

// The answer to one "VideoOutputManager.Create": "success" or the error's code, and its message.
struct CreateAnswer {
    std::optional<std::string> code, message;
};
// Asks for an output of the player `handle`; `answer` is filled when the reply comes.
void askCreate(engine::MethodChannel& channel, const std::string& handle,
               engine::EncodableValue width, engine::EncodableValue height, CreateAnswer& answer) {
    channel.invokeMethod(
        "VideoOutputManager.Create",
        EncodableMap{{"handle", handle},
                     {"configuration",
                      EncodableMap{{"width", std::move(width)}, {"height", std::move(height)}}}},
        std::make_unique<engine::MethodResultFunctions>(
            [&answer](const auto&) { answer.code = "success"; },
            [&answer](const std::string& c, const std::optional<std::string>& m, const auto&) {
                answer.code = c;
                answer.message = m;
            },
            [&answer] { answer.code = "not implemented"; }));
}

class VideoOutputE2E : public ::testing::Test {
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
        NativeVideoController::resetForTesting();
        kestrune::setMessengerForTesting(nullptr);
        engine = std::make_unique<engine::Engine>(320, 180, QDir::tempPath());
        kestrune::KestrunePlugin::AttachToRegistrar(
            engine::PluginRegistrar::fromRef(engine->registrarForPlugin("kestrune")));
    }
    void TearDown() override {
        if (engine) engine->shutdown();
        kestrune::setMessengerForTesting(nullptr);
        NativeVideoController::resetForTesting();
    }
    QImage frameOf(std::int64_t id) { return engine->textures()->currentFrame(id); }
    // Waits until a frame of the texture passes `check`.
    bool frameWhere(std::int64_t id, const std::function<bool(const QImage&)>& check) {
        return spinUntil(
            [&] {
                const QImage f = frameOf(id);
                return !f.isNull() && check(f);
            },
            20000);
    }

    static inline QTemporaryDir* folder = nullptr;
    static inline QString clip;
    std::unique_ptr<engine::Engine> engine;
};

}  // namespace

TEST_F(VideoOutputE2E, PlaysFilteredAndTransposedIntoTheTexture) {
    MpvPlayer player(MpvPlayerOptions{QStringLiteral("null")});
    ASSERT_TRUE(player.handle());
    VideoControllerConfiguration config;
    config.width = 320;
    config.height = 180;
    VideoController controller(&player, config);
    player.loopPlaylist();  // the clip is short: it keeps playing while the test looks
    player.open({clip}, 0);
    std::vector<VideoRect> rects;
    auto s = controller.rect().listen([&](const auto& r) {
        if (r) rects.push_back(*r);
    });
    runTask(controller.waitUntilFirstFrameRendered(), 20000);
    // The output has no size until its first frame: the wait ends with that frame's size,
    // so nothing sent after it goes out before the frame.
    EXPECT_EQ(controller.rect().value(), (VideoRect{0, 0, 320, 180}));
    ASSERT_FALSE(rects.empty());
    EXPECT_EQ(rects.front(), (VideoRect{0, 0, 0, 0}));
    EXPECT_EQ(rects.back(), (VideoRect{0, 0, 320, 180}));
    const std::int64_t id = *controller.id().value();

    // Flat: red left, blue right, opaque.
    ASSERT_TRUE(frameWhere(id, [](const QImage& f) {
        return red(f.pixel(80, 90)) && blue(f.pixel(240, 90)) && qAlpha(f.pixel(240, 90)) == 255;
    }));

    // The view shows the texture contained in its box, on black; written as a picture when
    // TAVREL_VIDEO_SHOTS names a folder.
    Video view(&controller, VideoViewParameters{}, false, nullptr, engine->textures());
    view.resize(640, 480);
    auto shot = [&](const char* name, const std::function<bool(const QImage&)>& ready) {
        QImage image;
        spinUntil(
            [&] {
                image = view.grab().toImage();
                return ready(image);
            },
            20000);
        if (const QByteArray dir = qgetenv("TAVREL_VIDEO_SHOTS"); !dir.isEmpty())
            image.save(QString::fromLocal8Bit(dir) + u'/' + QLatin1String(name));
        return image;
    };
    const QImage flat =
        shot("video_2d.png", [](const QImage& i) { return red(i.pixel(160, 240)); });
    EXPECT_TRUE(black(flat.pixel(320, 20))) << "letterbox above the picture";
    EXPECT_TRUE(red(flat.pixel(160, 240)));
    EXPECT_TRUE(blue(flat.pixel(480, 240)));

    // edgeX 0.5 reads the left half only.
    runTask(controller.setVideoFilterAttrbuties(EncodableMap{{"edgeX", "0.5"}}), 5000);
    ASSERT_TRUE(frameWhere(
        id, [](const QImage& f) { return red(f.pixel(80, 90)) && red(f.pixel(240, 90)); }));

    // Letterboxed: the picture in the middle half of the rows, black above and below.
    runTask(controller.setVideoFilterAttrbuties(
                EncodableMap{{"scaleY", "2.0"}, {"translateY", "-0.5"}}),
            5000);
    ASSERT_TRUE(frameWhere(id, [](const QImage& f) {
        return black(f.pixel(80, 10)) && black(f.pixel(240, 170)) && red(f.pixel(80, 90)) &&
               qAlpha(f.pixel(80, 10)) == 255;
    }));

    // Transposed: the whole picture squeezed into each half.
    runTask(controller.setVideoFilterAttrbuties({}), 5000);
    runTask(controller.setTransposeAttrbuties(EncodableMap{{"support_transpose", true},
                                                           {"transpose_to_3d", true},
                                                           {"parax_percent", "1.0"},
                                                           {"zero_panel_percent", "1.0"}}),
            5000);
    ASSERT_TRUE(frameWhere(id, [](const QImage& f) {
        return red(f.pixel(40, 90)) && blue(f.pixel(120, 90)) && red(f.pixel(200, 90)) &&
               blue(f.pixel(280, 90));
    }));

    const QImage stereo = shot("video_3d.png", [](const QImage& i) {
        return blue(i.pixel(240, 240)) && red(i.pixel(400, 240));
    });
    EXPECT_TRUE(blue(stereo.pixel(240, 240)));
    EXPECT_TRUE(red(stereo.pixel(400, 240)));

    // Bad attributes get an error answer naming the key and change nothing.
    EXPECT_THROW(
        runTask(controller.setVideoFilterAttrbuties(EncodableMap{{"scaleX", "abc"}}), 5000),
        std::exception);

    // Shut down while playing: the output lets go of the core before it is destroyed.
    player.dispose();
    EXPECT_FALSE(player.handle());
}

// While paused the core sends no frames, and the picture still follows every attribute:
// 2D to 3D and back, and new filter values (the next item's geometry) at once.
TEST_F(VideoOutputE2E, APausedPictureFollowsEveryAttributeChange) {
    MpvPlayer player(MpvPlayerOptions{QStringLiteral("null")});
    ASSERT_TRUE(player.handle());
    VideoControllerConfiguration config;
    config.width = 320;
    config.height = 180;
    VideoController controller(&player, config);
    player.open({clip}, 0);
    player.pause();  // in order after the opening: the first frame, then none
    runTask(controller.waitUntilFirstFrameRendered(), 20000);
    const std::int64_t id = *controller.id().value();
    auto flat = [](const QImage& f) { return red(f.pixel(80, 90)) && blue(f.pixel(240, 90)); };
    auto transposed = [](const QImage& f) {
        return red(f.pixel(40, 90)) && blue(f.pixel(120, 90)) && red(f.pixel(200, 90)) &&
               blue(f.pixel(280, 90));
    };
    ASSERT_TRUE(frameWhere(id, flat));

    auto transpose = [&](bool on) {
        runTask(controller.setTransposeAttrbuties(
                    EncodableMap{{"support_transpose", true}, {"transpose_to_3d", on}}),
                5000);
    };
    transpose(true);
    EXPECT_TRUE(frameWhere(id, transposed)) << "2D to 3D while paused";
    transpose(false);
    EXPECT_TRUE(frameWhere(id, flat)) << "3D to 2D while paused";
    runTask(controller.setVideoFilterAttrbuties(EncodableMap{{"edgeX", "0.5"}}), 5000);
    EXPECT_TRUE(frameWhere(id, [](const QImage& f) {
        return red(f.pixel(80, 90)) && red(f.pixel(240, 90));
    })) << "new filter values while paused";
    player.dispose();
}

// The page opens the video (and settles its decoding mode on the first playlist event) a
// loop turn before its body makes the controller: the core is already playing into no output
// when the output attaches, and the picture still comes, at the video's own size.
TEST_F(VideoOutputE2E, AVideoOpenedBeforeItsControllerStillPlays) {
    MpvPlayer player(MpvPlayerOptions{QStringLiteral("null")});
    ASSERT_TRUE(player.handle());
    // The core's errors about hardware decoders are expected here; a fatal line is the core
    // giving up on the video output.
    QStringList fatal;
    QObject::connect(&player, &IPlayer::logMessage, [&](const PlayerLogMessage& m) {
        if (m.level == QLatin1String("fatal")) fatal << m.prefix + QStringLiteral(": ") + m.text;
    });
    player.loopPlaylist();
    player.open({clip}, 0);
    player.setDecodingMode(true);
    ASSERT_TRUE(spinUntil(
        [&] { return player.state().playing.value() && player.state().position.value() > 0; },
        20000));

    VideoController controller(&player, VideoControllerConfiguration{});
    ASSERT_TRUE(spinUntil(
        [&] {
            const auto r = controller.rect().value();
            return r && r->width() > 1;
        },
        20000));
    EXPECT_EQ(controller.rect().value(), (VideoRect{0, 0, 320, 180}));
    const std::int64_t id = *controller.id().value();
    ASSERT_TRUE(frameWhere(id, [](const QImage& f) {
        return f.width() == 320 && red(f.pixel(80, 90)) && blue(f.pixel(240, 90));
    }));
    EXPECT_TRUE(fatal.isEmpty()) << fatal.join(u'\n').toStdString();
    player.dispose();
}

TEST_F(VideoOutputE2E, CreationIsRefusedForUnknownPlayersAndBadSizes) {
    engine::MethodChannel channel(engine->messenger(), "com.velkorin/kestrune");
    MpvPlayer player(MpvPlayerOptions{QStringLiteral("null")});
    ASSERT_TRUE(player.handle());
    const TavrelPlayerTable* table = registeredWithTheOutput(player);
    ASSERT_TRUE(table);
    const std::string handle = std::to_string(*player.handle());
    const struct {
        const char* name;
        std::string handle;
        engine::EncodableValue width;
        const char* key;
    } rows[] = {
        {"unknown handle", "12345", "320", "handle"},
        {"handle text", "abc", "320", "handle"},
        {"width 0", handle, "0", "width"},
        {"width -1", handle, "-1", "width"},
        {"width 16385", handle, "16385", "width"},
        {"width abc", handle, "abc", "width"},
        {"width a number", handle, 320, "width"},
    };
    for (const auto& r : rows) {
        CreateAnswer answer;
        askCreate(channel, r.handle, r.width, "null", answer);
        ASSERT_TRUE(spinUntil([&] { return bool(answer.code); }, 5000)) << r.name;
        EXPECT_EQ(*answer.code, "invalid_argument") << r.name;
        EXPECT_EQ(answer.message.value_or("").rfind(r.key, 0), 0u)
            << r.name << ": " << answer.message.value_or("");
    }
    table->unregisterPlayer(table->context, *player.handle());
    player.dispose();
}

// The engine goes first while the video plays (its render thread running and the core still
// sending frames): the output lets go of the core and its texture, and the player's later
// disposal and the controller's end touch nothing of it.
TEST_F(VideoOutputE2E, TheEngineShutsDownWhileAVideoPlays) {
    MpvPlayer player(MpvPlayerOptions{QStringLiteral("null")});
    ASSERT_TRUE(player.handle());
    auto controller = std::make_unique<VideoController>(&player, VideoControllerConfiguration{});
    player.loopPlaylist();
    player.open({clip}, 0);
    runTask(controller->waitUntilFirstFrameRendered(), 20000);
    const std::int64_t id = *controller->id().value();
    ASSERT_TRUE(frameWhere(id, [](const QImage& f) { return red(f.pixel(80, 90)); }));
    Video view(controller.get(), VideoViewParameters{}, false, nullptr, engine->textures());
    view.resize(320, 180);
    view.grab();

    engine->shutdown();
    EXPECT_TRUE(frameOf(id).isNull()) << "the texture is gone with the engine";
    // Without its output the core stops showing the video (the clip has no audio to go on
    // with), but the player keeps its core: it takes writes and its events are drained while
    // the loop runs, and the view paints without the texture.
    EXPECT_TRUE(player.handle());
    EXPECT_TRUE(player.setStringProperty("volume", "50"));
    player.pause();
    spinUntil([] { return false; }, 300);
    view.grab();
    player.dispose();
    EXPECT_FALSE(player.handle());
    controller.reset();
}

// Without its player core the stand-in cannot make an output: the creation is answered
// "unavailable" with the reason, and the event channel carries a "failure" with the same
// reason for the handle, so whoever follows the outputs' life learns why nothing plays.
TEST(VideoOutputWithoutCore, ACreationFailsWithItsReasonOnTheAnswerAndTheEventChannel) {
    NativeVideoController::resetForTesting();
    kestrune::setMessengerForTesting(nullptr);
    auto engine = std::make_unique<engine::Engine>(320, 180, QDir::tempPath());
    kestrune::KestrunePlugin::AttachToRegistrar(
        engine::PluginRegistrar::fromRef(engine->registrarForPlugin("kestrune")),
        kestrune::PluginOptions{"libtavrel-no-such-player-core.so"});
    std::vector<EncodableMap> events;
    engine::EventChannel eventChannel(engine->messenger(), "com.velkorin/event");
    engine::EventChannel::Listener listener;
    listener.onEvent = [&](const engine::EncodableValue& e) {
        if (const auto* m = e.getIf<EncodableMap>()) events.push_back(*m);
    };
    eventChannel.listen(engine::EncodableValue(), std::move(listener));

    MpvPlayer player(MpvPlayerOptions{QStringLiteral("null")});
    ASSERT_TRUE(player.handle());
    const TavrelPlayerTable* table = registeredWithTheOutput(player);
    ASSERT_TRUE(table);
    engine::MethodChannel channel(engine->messenger(), "com.velkorin/kestrune");
    CreateAnswer answer;
    askCreate(channel, std::to_string(*player.handle()), "320", "180", answer);
    ASSERT_TRUE(spinUntil([&] { return answer.code && !events.empty(); }, 5000));
    const auto& code = answer.code;
    const auto& message = answer.message;
    EXPECT_EQ(*code, "unavailable");
    EXPECT_NE(message.value_or("").find("libtavrel-no-such-player-core.so"), std::string::npos)
        << message.value_or("");
    ASSERT_EQ(events.size(), 1u);
    const auto text = [&](const char* key) {
        const auto* v = events[0].find(key);
        const auto* s = v ? v->getIf<std::string>() : nullptr;
        return s ? *s : std::string("<none>");
    };
    EXPECT_EQ(text("event"), "failure");
    EXPECT_EQ(text("message"), message.value_or(""));
    const auto* handle = events[0].find("handle");
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->asInt64().value_or(-1), *player.handle());

    table->unregisterPlayer(table->context, *player.handle());
    player.dispose();
    engine->shutdown();
    NativeVideoController::resetForTesting();
}
