// The video layer's stock controls: its theme scopes and injector, and each stock button
// below a video view over a recording player, rendered offscreen.
#include "ui/widget/video/stock_video_controls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWheelEvent>
#include <functional>
#include <memory>

#include "kestrune/fullscreen.h"
#include "kestrune/video.h"
#include "support/fake_player.h"
#include "support/qt_test_util.h"
#include "ui/widget/video/stock_video_controls_theme.h"

using tavrel::test::FakePlayer;
using tavrel::test::runTask;
using tavrel::test::spinUntil;

namespace tavrel::kestrune {

namespace {

// What the widget itself paints, on transparent (no window background).
QImage rendered(QWidget* w) {
    // The widget paints onto a transparent premultiplied image. The image is then converted to
    // plain ARGB32 so that the colour channels no longer depend on alpha, and the thresholds used
    // by the pixel counts below hold for the true colour.
    QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Painted white pixels (the icons and text are white).
int whitePixels(QWidget* w) {
    const QImage image = rendered(w);
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // A pixel counts only if its alpha and all three colour channels are above 200 of 255.
            // For example, (255,255,255,255) counts, while a translucent (255,255,255,150) edge
            // pixel or light grey (180,180,180) does not.
            n += qAlpha(p) > 200 && qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200;
        }
    return n;
}

// The plug-in's end of the output channel: records every call and answers it.
struct RecordingOutput {
    engine::Messenger messenger;
    // The channel listens on the platform end of the messenger. SetUp hands the app end to
    // kestrune, so every output call made by the code under test arrives here and is recorded in
    // `calls`.
    engine::MethodChannel channel{messenger.platformEnd(), "com.velkorin/kestrune"};
    std::vector<std::string> calls;
    RecordingOutput() {
        channel.setMethodCallHandler(
            [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> r) {
                calls.push_back(call.method);
                // Create is answered with an error so the controller sees the output as refused.
                // Every other method, such as the native full-screen calls, succeeds with no
                // value.
                if (call.method == "VideoOutputManager.Create")
                    r->error("unavailable", std::string("no output in this test"));
                else
                    r->success();
            });
    }
    // Members are destroyed in reverse order, so the view, controller and player go first and the
    // messenger is shut down last.
    ~RecordingOutput() { messenger.shutdown(); }
};

class StockControls : public ::testing::Test {
protected:
    void SetUp() override {
        // Native controller state is reset both before and after each test, so nothing carries
        // over between tests.
        NativeVideoController::resetForTesting();
        kestrune::setMessengerForTesting(output.messenger.appEnd());
        // The playlist has two items starting at index 0, so both skip buttons are visible from
        // the start. With one item they collapse to zero size.
        player._state.playlist.set(
            PlayerPlaylist{{QStringLiteral("a.mp4"), QStringLiteral("b.mp4")}, 0});
        controller = std::make_unique<VideoController>(&player, VideoControllerConfiguration{});
        // The output is refused: held operations run from now on.
        ASSERT_TRUE(spinUntil([&] { return player.videoOutputWaitCompleted(); }));
        // Exactly one Create call is expected. Clearing the list leaves only the calls each test
        // causes.
        EXPECT_EQ(output.calls, (std::vector<std::string>{"VideoOutputManager.Create"}));
        output.calls.clear();
        view = std::make_unique<Video>(controller.get(), VideoViewParameters{}, false, nullptr,
                                       nullptr);
        view->resize(640, 360);
        // Commands sent while the controller and view were being built are dropped, so tests
        // compare only what the controls send.
        player.sent.clear();
    }
    void TearDown() override {
        // The view goes first because it uses the controller pointer. The messenger is detached
        // before the native controller is reset.
        view.reset();
        controller.reset();
        kestrune::setMessengerForTesting(nullptr);
        NativeVideoController::resetForTesting();
    }
    template <class W>
    W* make() {
        // The widget is parented to the view, so Qt ownership deletes it with the view, and it
        // looks up the view's controller and theme through its parents. It is sized to its own
        // size hint.
        auto* w = new W(view.get());
        w->resize(w->sizeHint());
        return w;
    }

    RecordingOutput output;
    FakePlayer player;
    std::unique_ptr<VideoController> controller;
    std::unique_ptr<Video> view;
};

}  // namespace

TEST_F(StockControls, EachButtonRendersAtItsThemeSizeInWhite) {
    const struct {
        const char* name;
        std::function<QWidget*(QWidget*)> make;
        QSize size;  // none: text
    } rows[] = {
        {"MaterialSkipPreviousButton",
         [](QWidget* p) { return new MaterialSkipPreviousButton(p); },
         {24, 24}},
        {"MaterialSkipNextButton",
         [](QWidget* p) { return new MaterialSkipNextButton(p); },
         {24, 24}},
        {"MaterialPlayOrPauseButton",
         [](QWidget* p) { return new MaterialPlayOrPauseButton(p); },
         {48, 48}},
        {"MaterialPlayOrPauseButton 56",
         [](QWidget* p) { return new MaterialPlayOrPauseButton(p, 56); },
         {56, 56}},
        {"MaterialPositionIndicator",
         [](QWidget* p) { return new MaterialPositionIndicator(p); },
         {}},
        {"MaterialFullscreenButton",
         [](QWidget* p) { return new MaterialFullscreenButton(p); },
         {24, 24}},
        {"MaterialDesktopSkipPreviousButton",
         [](QWidget* p) { return new MaterialDesktopSkipPreviousButton(p); },
         {28, 28}},
        {"MaterialDesktopSkipNextButton",
         [](QWidget* p) { return new MaterialDesktopSkipNextButton(p); },
         {28, 28}},
        {"MaterialDesktopPlayOrPauseButton",
         [](QWidget* p) { return new MaterialDesktopPlayOrPauseButton(p); },
         {28, 28}},
        {"MaterialDesktopVolumeButton",
         [](QWidget* p) { return new kestrune::MaterialDesktopVolumeButton(p); },
         {}},
        {"MaterialDesktopPositionIndicator",
         [](QWidget* p) { return new kestrune::MaterialDesktopPositionIndicator(p); },
         {}},
        {"MaterialDesktopFullscreenButton",
         [](QWidget* p) { return new MaterialDesktopFullscreenButton(p); },
         {28, 28}},
    };
    for (const auto& r : rows) {
        QWidget* w = r.make(view.get());
        w->resize(w->sizeHint());
        // A default QSize is (-1,-1) and counts as empty. Rows given {} are text-sized widgets,
        // checked only for painting.
        if (!r.size.isEmpty()) {
            EXPECT_EQ(w->sizeHint(), r.size) << r.name;
        }
        // More than 10 white pixels means the icon or text actually painted.
        EXPECT_GT(whitePixels(w), 10) << r.name;
        // Each row's widget is deleted before the next one, so widgets do not pile up under the
        // view.
        delete w;
    }
}

TEST_F(StockControls, SkipButtonsHideWithOneItemAndStepThePlaylist) {
    auto* previous = make<MaterialSkipPreviousButton>();
    auto* next = make<MaterialDesktopSkipNextButton>();
    // The commands are recorded in click order: next first, then previous.
    next->click();
    previous->click();
    EXPECT_EQ(player.sent,
              (std::vector<std::string>{"command playlist-next", "command playlist-prev"}));

    // With one item, both buttons shrink to 0x0 and paint nothing, without being recreated.
    player._state.playlist.set(PlayerPlaylist{{QStringLiteral("a.mp4")}, 0});
    EXPECT_EQ(previous->sizeHint(), QSize(0, 0));
    EXPECT_EQ(next->sizeHint(), QSize(0, 0));
    EXPECT_EQ(whitePixels(next), 0);
    // Back at two items, the next button returns to its 28x28 size even though index 1 is the last
    // item.
    player._state.playlist.set(
        PlayerPlaylist{{QStringLiteral("a.mp4"), QStringLiteral("b.mp4")}, 1});
    EXPECT_EQ(next->sizeHint(), QSize(28, 28));
}

TEST_F(StockControls, PlayOrPauseFollowsThePlayingStream) {
    player._state.playing.set(true);
    auto* button = make<MaterialDesktopPlayOrPauseButton>();
    // Progress runs from 0 (play icon) to 1 (pause icon).
    EXPECT_EQ(button->progress(), 1.0) << "starts at the pause icon while playing";
    button->click();
    EXPECT_EQ(player.sent, (std::vector<std::string>{"command cycle pause"}));

    player._state.playing.set(false);
    // Once playing stops, the 200 ms animation runs backward, so the icon moves toward 0.
    EXPECT_EQ(button->animation().direction(), QAbstractAnimation::Backward);
    EXPECT_EQ(button->animation().duration(), 200);
    button->animation().setCurrentTime(0);  // its end, running back
    EXPECT_EQ(button->progress(), 0.0);
    player._state.playing.set(true);
    EXPECT_EQ(button->animation().direction(), QAbstractAnimation::Forward);
    // Running forward, the end of the animation is 200 ms, where progress reaches 1.
    button->animation().setCurrentTime(200);
    EXPECT_EQ(button->progress(), 1.0);
}

TEST_F(StockControls, PositionTextTakesTheDurationAsReference) {
    auto* mobile = make<MaterialPositionIndicator>();
    auto* desktop = make<kestrune::MaterialDesktopPositionIndicator>();
    // 3723 s is 1 h 2 min 3 s, so both values take the hours form. A 30 s duration keeps mm:ss, so
    // 75 s shows as 01:15 even though it exceeds the duration. Zero shows as 00:00.
    const struct {
        double position, duration;
        const char* text;
    } rows[] = {
        {5, 3723, "00:00:05 / 01:02:03"},
        {75, 30, "01:15 / 00:30"},
        {0, 0, "00:00 / 00:00"},
    };
    for (const auto& r : rows) {
        player._state.position.set(r.position);
        player._state.duration.set(r.duration);
        EXPECT_EQ(mobile->text(), QString::fromLatin1(r.text));
        EXPECT_EQ(desktop->text(), QString::fromLatin1(r.text));
    }
}

TEST_F(StockControls, VolumeButtonMutesRestoresAndStaysInRange) {
    auto* button = make<kestrune::MaterialDesktopVolumeButton>();
    // This stands in for the player reporting its volume, which is the value the button reads.
    const auto report = [&](double v) { player._state.volume.set(v); };
    report(40);
    runTask(button->toggleMute());
    EXPECT_TRUE(button->mute());
    report(0);
    runTask(button->toggleMute());
    EXPECT_FALSE(button->mute());
    report(40);
    // At 0 and not muted: 100.
    report(0);
    // With no remembered volume, unmuting from 0 sends 100. This is the third command.
    runTask(button->toggleMute());
    report(100);
    // A wheel step up at 98 stops at 100.
    report(98);
    // An angle delta of 120 is one wheel notch up. From 98 the step is clamped to 100, which gives
    // the fourth command.
    QWheelEvent up(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(button, &up);
    tavrel::test::drainEvents();
    EXPECT_EQ(player.sent,
              (std::vector<std::string>{"set volume=0.0000", "set volume=40.0000",
                                        "set volume=100.0000", "set volume=100.0000"}));
}

TEST_F(StockControls, VolumeButtonDrawsWhiteNotCyan) {
    auto* button = make<kestrune::MaterialDesktopVolumeButton>();
    player._state.volume.set(60);
    // Entering starts the slider's 150 ms fade-in. Jumping the animation to its end makes the
    // opacity exactly 1.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(button, &enter);
    EXPECT_EQ(button->sliderAnimation().duration(), 150);
    button->sliderAnimation().setCurrentTime(150);
    EXPECT_EQ(button->sliderOpacity(), 1.0);
    // The slider part grows on the layer's own 150 ms tween: drawn once it has settled.
    const auto settled = [button] {
        return button->drawnSliderPartWidth() == button->sliderPartWidth();
    };
    ASSERT_TRUE(tavrel::test::spinUntil(settled, 5000));
    button->resize(button->sizeHint());
    const QImage image = rendered(button);
    int cyan = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // A pixel is cyan when it is nearly opaque with low red and high green and blue. None
            // may appear.
            cyan += qAlpha(p) > 200 && qRed(p) < 60 && qGreen(p) > 200 && qBlue(p) > 200;
        }
    EXPECT_EQ(cyan, 0);
    // The slider's thumb is drawn: more white than the icon alone.
    QEvent leave(QEvent::Leave);
    // The white count is taken with the slider open. After leaving and settling, the slider is
    // hidden and its part of the button shrinks, so the count must drop.
    const int open = whitePixels(button);
    QApplication::sendEvent(button, &leave);
    button->sliderAnimation().setCurrentTime(150);
    EXPECT_EQ(button->sliderOpacity(), 0.0);
    ASSERT_TRUE(tavrel::test::spinUntil(settled, 5000));
    EXPECT_GT(open, whitePixels(button));
}

TEST(StockControlsTheme, InjectorPutsTheDesktopScopeOutermost) {
    auto* child = new QWidget();
    // The injector wraps the child in three scopes: the desktop scope outermost, then the Material
    // scope, then the Cupertino scope. The child ends up reparented into the Cupertino scope.
    VideoControlsThemeDataInjector injector(child);
    auto* desktop = injector.outermost();
    ASSERT_TRUE(desktop);
    auto* mobile = dynamic_cast<MaterialVideoControlsTheme*>(desktop->child());
    ASSERT_TRUE(mobile);
    auto* cupertino = dynamic_cast<CupertinoVideoControlsTheme*>(mobile->child());
    ASSERT_TRUE(cupertino);
    EXPECT_EQ(cupertino->child(), child);
    EXPECT_EQ(child->parentWidget(), cupertino);
    // Every scope carries the defaults; the desktop one the same record twice.
    EXPECT_EQ(mobile->normal().playAndPauseSize, 48);
    EXPECT_EQ(mobile->fullscreen().playAndPauseSize, 56);
    EXPECT_EQ(desktop->normal(), desktop->fullscreen());
    EXPECT_EQ(desktop->normal().volumeIconSize, 22.4);
    // maybeOf walks up from the given widget to the nearest scope of that type. The injector lies
    // outside all of its scopes, so the lookup from it finds none.
    EXPECT_EQ(MaterialVideoControlsTheme::maybeOf(child), mobile);
    EXPECT_EQ(MaterialDesktopVideoControlsTheme::maybeOf(child), desktop);
    EXPECT_EQ(MaterialVideoControlsTheme::maybeOf(&injector), nullptr);
}

TEST(StockControlsTheme, LookupsTakeTheNearestScopeAndRebuildTheirDependents) {
    // A widget that counts its paints.
    struct Counting : QWidget {
        int paints = 0;
        using QWidget::QWidget;
        void paintEvent(QPaintEvent*) override { ++paints; }
    };
    auto* inner = new Counting();
    MaterialVideoControlsThemeData big;
    big.buttonSize = 40;
    // The near scope holds a record with a button size of 40 for both normal and full screen. The
    // outer scope, holding the defaults, wraps it. A lookup from the inner widget must stop at the
    // near scope.
    auto* near = new MaterialVideoControlsTheme(big, big, inner);
    MaterialVideoControlsTheme outer(MaterialVideoControlsThemeData::defaultNormal(),
                                     MaterialVideoControlsThemeData::defaultFullscreen(), near);
    outer.resize(100, 100);
    outer.show();
    EXPECT_EQ(mobileThemeOf(inner).buttonSize, 40) << "the nearest scope";
    // The first paint is awaited so that the count taken next is a real baseline.
    ASSERT_TRUE(spinUntil([&] { return inner->paints > 0; }));
    const int before = inner->paints;
    near->setData(big, big);  // the same records rebuild the dependents all the same
    ASSERT_TRUE(spinUntil([&] { return inner->paints > before; }));

    // Without a scope: the defaults; the desktop lookup takes the normal record.
    QWidget alone;
    // With no ancestor scope, the Material lookup falls back to the normal default record.
    EXPECT_EQ(mobileThemeOf(&alone), MaterialVideoControlsThemeData::defaultNormal());
    EXPECT_EQ(desktopThemeOf(&alone), MaterialDesktopVideoControlsThemeData::defaults());
}

TEST_F(StockControls, FullscreenButtonOpensACopyAndClosesItFromInside) {
    auto* button = make<MaterialFullscreenButton>();
    EXPECT_FALSE(isFullscreen(button));
    const QImage enterIcon = rendered(button);
    button->click();
    QWidget* route = nullptr;
    // The route is found as a top-level widget by its object name. If several match, the last one
    // wins.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("FullscreenRoute")) route = w;
    ASSERT_TRUE(route);
    // The native full-screen call arrives asynchronously, so the test waits for it.
    ASSERT_TRUE(spinUntil([&] { return !output.calls.empty(); }));
    EXPECT_EQ(output.calls, (std::vector<std::string>{"Utils.EnterNativeFullscreen"}));

    // The copy shows the same controller and borrows the view's parameters.
    auto* copy = route->findChild<Video*>();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->state().controller(), controller.get());
    EXPECT_EQ(copy->state().sharedParameters(), view->state().sharedParameters());

    // A full-screen button inside the copy: the exit icon, the full-screen mobile record,
    // and a press closes the route.
    auto* inside = new MaterialFullscreenButton(copy);
    inside->resize(inside->sizeHint());
    EXPECT_TRUE(isFullscreen(inside));
    EXPECT_EQ(mobileThemeOf(inside).playAndPauseSize, 56);
    EXPECT_NE(rendered(inside), enterIcon) << "the exit icon";
    enterFullscreen(inside);  // already in full screen: nothing
    // The QPointer becomes null once the route widget is deleted, which is how the close is
    // observed.
    QPointer<QWidget> watched(route);
    inside->click();
    ASSERT_TRUE(spinUntil([&] { return watched.isNull(); }));
    ASSERT_TRUE(spinUntil([&] { return output.calls.back() == "Utils.ExitNativeFullscreen"; }));
    exitFullscreen(button);  // outside full screen: nothing
    tavrel::test::drainEvents();
    // Both no-op calls are confirmed here: each native full-screen method was sent exactly once.
    EXPECT_EQ(std::count(output.calls.begin(), output.calls.end(), "Utils.EnterNativeFullscreen"),
              1);
    EXPECT_EQ(std::count(output.calls.begin(), output.calls.end(), "Utils.ExitNativeFullscreen"),
              1);
}

}  // namespace tavrel::kestrune
