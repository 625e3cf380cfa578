// The player's control overlay offscreen on a recording player, with the kit's timers on a
// virtual clock: the key map, the mouse (press band, buttons, wheel, drag), the bars' show
// and hide timeline, the mute sequence across a remount, the top bar and the stereo button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "support/fake_player.h"
#include "support/qt_test_util.h"
#include "support/virtual_timers.h"
#include "ui/widget/units.h"
#include "ui/widget/video/desktop_video_controls.h"
#include "ui/widget/video/position_controls.h"
#include "ui/widget/zcontainer/z_container_manager.h"

using namespace tavrel;
using tavrel::test::drainEvents;
using tavrel::test::FakePlayer;

namespace {

// As the window delivers it: to the innermost widget under the point (outside a grab).
QWidget* innermost(QWidget* w, QPointF& at) {
    // childAt takes an integer point. The position is then mapped into the child's own
    // coordinates, so the event's local position is correct for the widget that receives it.
    if (QWidget* c = w->childAt(at.toPoint())) {
        at = c->mapFrom(w, at);
        return c;
    }
    return w;
}

// Presses, and moves with no button held, go to the innermost widget under the point. Releases and
// moves with a button held stay on the widget given, as the widget that took the press keeps the
// mouse.
void overlayMouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::NoButton,
                  Qt::MouseButtons held = Qt::NoButton) {
    if (type == QEvent::MouseButtonPress || held == Qt::NoButton) w = innermost(w, at);
    // The window and global positions are both derived from the target widget, so they agree with
    // the local one.
    QMouseEvent e(type, at, w->mapTo(w->window(), at), w->mapToGlobal(at), button, held,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A left click: a press and a release at the same point.
void overlayPress(QWidget* w, QPointF at) {
    overlayMouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    overlayMouse(w, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

void overlayHover(QWidget* w, QPointF at) { overlayMouse(w, QEvent::MouseMove, at); }

// Sent straight to the widget given, without looking for a child under the point.
void overlayEnter(QWidget* w, QPointF at) {
    QEnterEvent e(at, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &e);
}

// The delta is an angle in eighths of a degree, so 120 is one standard wheel step; the event goes
// to the innermost widget.
void overlayWheel(QWidget* w, QPointF at, int angleY) {
    w = innermost(w, at);
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, angleY), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

// A press only, with no release and no text.
void overlayKey(QWidget* w, int k) {
    QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

int countOf(const std::vector<std::string>& sent, const std::string& line) {
    return int(std::count(sent.begin(), sent.end(), line));
}

// Each test starts with the stereo switch off and a player reporting one item, a duration of 100
// and volume 35. The overlay sits inside a UnitsScope filling a 960x540 screen that is not put on
// screen. The overlay reads item extras from the fixture's list and counts exits, and the screen
// is shown and drained so that geometry is settled.
struct Overlay : ::testing::Test {
    void SetUp() override {
        // A process-wide singleton: it is reset here and in TearDown, so a test that turns it on
        // leaves no trace.
        ZContainerManager::getInstance().setEnableZ(false);
        player._state.playlist.set({{QStringLiteral("a.mp4")}, 0});
        player._state.duration.set(100);
        player._state.volume.set(35);
        screen.setAttribute(Qt::WA_DontShowOnScreen);
        screen.resize(960, 540);
        scope = new UnitsScope(UnitsScope::kFullDesignSize, &screen);
        scope->setGeometry(screen.rect());
        DesktopControlsContext context;
        // An index past the end of the list yields no extras, which the top-bar test relies on.
        context.itemExtras = [this](int index) -> std::optional<QVariantMap> {
            if (index >= int(extras.size())) return std::nullopt;
            return extras[std::size_t(index)];
        };
        context.onExit = [this] { ++exits; };
        overlay = new MaterialDesktopVideoControlsOverlay(&player, context, scope);
        overlay->setGeometry(scope->rect());
        screen.show();
        drainEvents();
    }
    void TearDown() override { ZContainerManager::getInstance().setEnableZ(false); }
    // Ends the bars' fade at once.
    void endFade() {
        // Moves the fade animation to its end at once, instead of waiting for it.
        overlay->fade().setCurrentTime(overlay->fade().duration());
        drainEvents();
    }
    // A hover in the middle shows the bars. The fade is then finished and the bars must be
    // mounted; the ASSERT here ends only this helper.
    void showBars() {
        overlayHover(overlay, QPointF(480, 270));
        endFade();
        ASSERT_TRUE(overlay->mount());
    }

    // Members are built in declaration order, so the timers exist before the player and the
    // overlay and are destroyed after them.
    test::VirtualTimers timers;
    FakePlayer player;
    QWidget screen;
    UnitsScope* scope = nullptr;
    MaterialDesktopVideoControlsOverlay* overlay = nullptr;
    // The extras for item 0: title "Alps", not 3D.
    std::vector<QVariantMap> extras{
        {{QStringLiteral("title"), QStringLiteral("Alps")}, {QStringLiteral("is3D"), false}}};
    int exits = 0;
};

}  // namespace

// Each case sets the reported position, volume and pause state, presses one key, and compares the
// exact commands sent.
TEST_F(Overlay, KeysActOnThePlayerFromItsReportedValues) {
    const struct {
        int key;
        double position, volume;
        bool paused;
        int items;
        std::vector<std::string> sent;
    } cases[] = {
        {Qt::Key_J, 5, 35, false, 1, {"command seek 0.0000 absolute"}},
        {Qt::Key_J, 30, 35, false, 1, {"command seek 20.0000 absolute"}},
        {Qt::Key_I, 95, 35, false, 1, {"command seek 105.0000 absolute"}},
        {Qt::Key_Left, 1.5, 35, false, 1, {"command seek 0.0000 absolute"}},
        {Qt::Key_Left, 10, 35, false, 1, {"command seek 8.0000 absolute"}},
        {Qt::Key_Right, 99, 35, false, 1, {"command seek 101.0000 absolute"}},
        {Qt::Key_Up, 0, 98, false, 1, {"set volume=100.0000"}},
        {Qt::Key_Up, 0, 35, false, 1, {"set volume=40.0000"}},
        {Qt::Key_Down, 0, 3, false, 1, {"set volume=0.0000"}},
        {Qt::Key_Space, 0, 35, false, 1, {"command cycle pause"}},
        {Qt::Key_MediaTogglePlayPause, 0, 35, true, 1, {"command cycle pause"}},
        {Qt::Key_MediaPlay, 0, 35, true, 1, {"command cycle pause"}},
        {Qt::Key_MediaPlay, 0, 35, false, 1, {}},
        {Qt::Key_MediaPause, 0, 35, false, 1, {"command cycle pause"}},
        {Qt::Key_MediaNext, 0, 35, false, 1, {"command playlist-next"}},
        {Qt::Key_MediaPrevious, 0, 35, false, 1, {"command playlist-prev"}},
        {Qt::Key_K, 0, 35, false, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString() + " at " +
                     std::to_string(c.position));
        player._state.position.set(c.position);
        player._state.volume.set(c.volume);
        player.paused = c.paused;
        // Sent commands do not change the reported state, so each case starts from the values set
        // just above.
        player.sent.clear();
        overlayKey(overlay, c.key);
        EXPECT_EQ(player.sent, c.sent);
    }
    // Strong focus lets the overlay get keys both by click and by tab.
    EXPECT_EQ(overlay->focusPolicy(), Qt::StrongFocus);
}

TEST_F(Overlay, BarsShowOnMovementAndFadeThreeSecondsAfterTheLast) {
    // Before any mouse event the bars are neither mounted nor visible.
    EXPECT_FALSE(overlay->mount());
    EXPECT_FALSE(overlay->visible());
    overlayEnter(overlay, QPointF(100, 100));
    EXPECT_TRUE(overlay->mount());
    EXPECT_TRUE(overlay->visible());
    endFade();
    EXPECT_DOUBLE_EQ(overlay->barsOpacity(), 1.0);

    // After 2000 ms a move restarts the countdown, so the bars are still visible 2999 ms later and
    // hide at 3000.
    timers.advance(2000);
    overlayHover(overlay, QPointF(120, 100));  // restarts the 3 s
    timers.advance(2999);
    EXPECT_TRUE(overlay->visible());
    timers.advance(1);
    EXPECT_FALSE(overlay->visible());
    // Visible turns false at once, but the bars stay mounted until the fade has run out.
    EXPECT_TRUE(overlay->mount()) << "still fading";
    endFade();
    EXPECT_FALSE(overlay->mount());

    // A move over a child (the seek bar) shows them too.
    showBars();
    timers.advance(3000);
    endFade();
    ASSERT_FALSE(overlay->mount());
    showBars();
    auto* seek = overlay->seekBar();
    // The centre of the seek bar, in its own coordinates, since the events are sent to it
    // directly.
    const QPointF onBar(seek->width() / 2.0, seek->height() / 2.0);
    // Held seek bar: no hide however long; released: 3 s later.
    overlayMouse(seek, QEvent::MouseButtonPress, onBar, Qt::LeftButton, Qt::LeftButton);
    // While the press is held, 10 s pass with no hide.
    timers.advance(10000);
    EXPECT_TRUE(overlay->visible());
    // The release starts the 3 s countdown again from zero.
    overlayMouse(seek, QEvent::MouseButtonRelease, onBar, Qt::LeftButton, Qt::NoButton);
    timers.advance(2999);
    EXPECT_TRUE(overlay->visible());
    timers.advance(1);
    EXPECT_FALSE(overlay->visible());

    // Leaving hides at once and the old timer does nothing later.
    showBars();
    QEvent leave(QEvent::Leave);
    // A Leave hides the bars without waiting for the timer.
    QApplication::sendEvent(overlay, &leave);
    EXPECT_FALSE(overlay->visible());
    endFade();
    EXPECT_FALSE(overlay->mount());
    // Nothing remounts after the leave: the overlay stays unmounted 5 s later.
    timers.advance(5000);
    EXPECT_FALSE(overlay->mount());
}

// Halfway through a fade, in and out, the overlay draws the bars at half their opacity and
// nothing else: the picture between the bars stays as it is.
TEST_F(Overlay, AFadeDrawsOnlyTheBars) {
    // The same grey goes to both the screen and the overlay, so the overlay's own background
    // matches the screen around it.
    QPalette pal = screen.palette();
    pal.setColor(QPalette::Window, Qt::darkGray);
    screen.setPalette(pal);
    overlay->setPalette(pal);
    // Renders the overlay with its children onto a transparent image, so any non-zero alpha is
    // something the overlay painted.
    auto drawn = [&] {
        QImage image(overlay->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        overlay->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    // y = 200 lies between the bars, and y = 530 inside the bottom bar on the 540-high overlay.
    const QPoint between(480, 200), bottom(480, 530);
    for (bool in : {true, false}) {
        SCOPED_TRACE(in ? "in" : "out");
        if (in) {
            overlayHover(overlay, QPointF(480, 270));
        } else {
            showBars();
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(overlay, &leave);
        }
        // Halfway through the fade, whether it is running in or out.
        overlay->fade().setCurrentTime(overlay->fade().duration() / 2);
        const QImage half = drawn();
        EXPECT_EQ(qAlpha(half.pixel(between)), 0) << "nothing between the bars";
        EXPECT_GT(qAlpha(half.pixel(bottom)), 0) << "the bottom bar's shade";
        EXPECT_LT(qAlpha(half.pixel(bottom)), 97) << "at part of its opacity";
        endFade();
    }
}

TEST_F(Overlay, APressTogglesPauseExceptInTheBottomBandAndOnButtons) {
    // The top of the bottom band: the overlay height, less 56 units converted to pixels, less 5
    // (10 × 0.5).
    const double band = overlay->height() - Units::of(overlay).px(56) - 10 * 0.5;
    // Bars hidden: anywhere toggles.
    player.sent.clear();
    // With the bars hidden, even a press inside the bottom band toggles pause.
    overlayMouse(overlay, QEvent::MouseButtonPress, QPointF(480, overlay->height() - 5),
                 Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(countOf(player.sent, "command cycle pause"), 1);

    showBars();
    // The band's edge as the overlay's own handler sees a press no control took, then
    // presses delivered as the window does (the bottom bar's free end is no control).
    const struct {
        QPointF at;
        bool direct;
        int toggles;
    } rows[] = {{{700, band - 1}, true, 1},
                {{700, band}, true, 0},
                {{700, 100}, false, 1},
                {{940, double(overlay->height() - 10)}, false, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.at.y());
        player.sent.clear();
        if (r.direct) {
            QMouseEvent e(QEvent::MouseButtonPress, r.at, overlay->mapToGlobal(r.at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(overlay, &e);
        } else {
            overlayMouse(overlay, QEvent::MouseButtonPress, r.at, Qt::LeftButton, Qt::LeftButton);
        }
        // The release holds no buttons, so it goes to the innermost widget, as a real release
        // would.
        overlayMouse(overlay, QEvent::MouseButtonRelease, r.at, Qt::LeftButton);
        EXPECT_EQ(countOf(player.sent, "command cycle pause"), r.toggles);
    }

    // The play button takes its press: one toggle from the button, none from the overlay.
    player.sent.clear();
    auto* play = overlay->playButton();
    overlayPress(play, QPointF(play->width() / 2.0, play->height() / 2.0));
    // Exactly one toggle: the press taken by the button must not also reach the overlay.
    EXPECT_EQ(player.sent, std::vector<std::string>{"command cycle pause"});
    // The top bar's title area is no button: it toggles.
    player.sent.clear();
    // A point in the action bar's title area, in the bar's own coordinates.
    overlayPress(overlay->actionBar(), QPointF(300, 10));
    EXPECT_EQ(countOf(player.sent, "command cycle pause"), 1);
    // The exit control runs the exit steps only.
    player.sent.clear();
    auto* exit = overlay->actionBar()->exitControl();
    overlayPress(exit, QPointF(exit->width() / 2.0, exit->height() / 2.0));
    EXPECT_EQ(exits, 1);
    // The exit control sends nothing to the player.
    EXPECT_TRUE(player.sent.empty());
}

TEST_F(Overlay, OneWheelStepOverTheVolumeButtonMovesTheVolumeFive) {
    showBars();
    auto* volume = overlay->volumeButton();
    player.sent.clear();
    // Every line sent must be 40, which is 35 + 5; the test does not rely on how many lines are
    // sent.
    overlayWheel(volume, QPointF(10, volume->height() / 2.0), 120);  // up
    ASSERT_FALSE(player.sent.empty());
    for (const auto& line : player.sent) EXPECT_EQ(line, "set volume=40.0000");
    player.sent.clear();
    // Over no control the wheel still changes the volume, by one step down: 35 − 5 = 30, sent
    // exactly once.
    overlayWheel(overlay, QPointF(480, 200), -120);  // down, over no control
    EXPECT_EQ(player.sent, std::vector<std::string>{"set volume=30.0000"});
}

TEST_F(Overlay, AVerticalDragStepsTheVolumeOncePerUpdate) {
    player.sent.clear();
    overlayMouse(overlay, QEvent::MouseButtonPress, QPointF(480, 300), Qt::LeftButton,
                 Qt::LeftButton);
    // The press still toggles pause; a drag does not cancel it.
    EXPECT_EQ(player.sent, std::vector<std::string>{"command cycle pause"});  // kept: it toggles
    player.sent.clear();
    // A 2 px move is too short to count as a drag and sends nothing.
    overlayMouse(overlay, QEvent::MouseMove, QPointF(480, 298), Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(player.sent.empty()) << "within the drag threshold";
    for (double y : {280.0, 270.0, 260.0})
        overlayMouse(overlay, QEvent::MouseMove, QPointF(480, y), Qt::NoButton, Qt::LeftButton);
    // Three updates up, each from the reported 35.
    EXPECT_EQ(player.sent, std::vector<std::string>(3, "set volume=40.0000"));
    player.sent.clear();
    // Moving down 30 px from 260 gives one step down, 35 − 5 = 30.
    overlayMouse(overlay, QEvent::MouseMove, QPointF(480, 290), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(player.sent, std::vector<std::string>{"set volume=30.0000"});
    overlayMouse(overlay, QEvent::MouseButtonRelease, QPointF(480, 290), Qt::LeftButton);
}

TEST_F(Overlay, MuteRestoresWhileShownAndARemountForgets) {
    showBars();
    auto* volume = qobject_cast<MaterialDesktopVolumeButton*>(overlay->volumeButton());
    ASSERT_TRUE(volume);
    player.sent.clear();
    // The first toggle mutes from the reported 35. The test then reports 0, as the player would,
    // and the second toggle restores the 35 the button remembered.
    test::runTask(volume->toggleMute());
    player._state.volume.set(0);
    test::runTask(volume->toggleMute());
    player._state.volume.set(35);
    EXPECT_EQ(player.sent, (std::vector<std::string>{"set volume=0.0000", "set volume=35.0000"}));

    // At 0 and not muted: 100.
    player._state.volume.set(0);
    player.sent.clear();
    // Unmuting from a reported 0 with nothing remembered sends 100.
    test::runTask(volume->toggleMute());
    EXPECT_EQ(player.sent, std::vector<std::string>{"set volume=100.0000"});

    // Muted at 35, then the bars hide and come back: the new button has forgotten.
    player._state.volume.set(35);
    // This toggle mutes at 35; the bars are then left to time out and fade out, which unmounts the
    // button.
    test::runTask(volume->toggleMute());
    player._state.volume.set(0);
    timers.advance(3000);
    endFade();
    ASSERT_FALSE(overlay->mount());
    drainEvents();
    showBars();
    auto* fresh = qobject_cast<MaterialDesktopVolumeButton*>(overlay->volumeButton());
    ASSERT_TRUE(fresh);
    // The button mounted anew starts unmuted, so toggling at the reported 0 sends 100 rather than
    // the old 35.
    EXPECT_FALSE(fresh->mute());
    player.sent.clear();
    test::runTask(fresh->toggleMute());
    EXPECT_EQ(player.sent, std::vector<std::string>{"set volume=100.0000"});
}

TEST_F(Overlay, TheTopBarFollowsThePlaylistAndSkipButtonsNeedTwoItems) {
    showBars();
    auto* bar = overlay->actionBar();
    // The title and the badge come from the extras of the current item; is3D false chooses the 2D
    // badge.
    EXPECT_EQ(bar->title(), QStringLiteral("Alps"));
    EXPECT_EQ(bar->badge(), QStringLiteral("images/ic_video_2d.svg"));
    // With one item in the playlist, both skip buttons are hidden.
    EXPECT_TRUE(overlay->previousButton()->isHidden());
    EXPECT_TRUE(overlay->nextButton()->isHidden());

    // The extras are added before the playlist changes, so the lookup made on the change finds
    // them.
    extras.push_back(
        {{QStringLiteral("title"), QStringLiteral("Sea")}, {QStringLiteral("is3D"), true}});
    extras.push_back({{QStringLiteral("title"), QStringLiteral("No flag")}});
    // Three items with index 1: the title "Sea", the 3D badge, and both skip buttons shown.
    player._state.playlist.set(
        {{QStringLiteral("a.mp4"), QStringLiteral("b.mp4"), QStringLiteral("c.mp4")}, 1});
    EXPECT_EQ(bar->title(), QStringLiteral("Sea"));
    EXPECT_EQ(bar->badge(), QStringLiteral("images/ic_video_3d.svg"));
    EXPECT_FALSE(overlay->previousButton()->isHidden());
    EXPECT_FALSE(overlay->nextButton()->isHidden());
    player.sent.clear();
    auto* next = overlay->nextButton();
    overlayPress(next, QPointF(next->width() / 2.0, next->height() / 2.0));
    EXPECT_EQ(player.sent, std::vector<std::string>{"command playlist-next"});

    player._state.playlist.set(
        {{QStringLiteral("a.mp4"), QStringLiteral("b.mp4"), QStringLiteral("c.mp4")}, 2});
    EXPECT_EQ(bar->title(), QStringLiteral("No flag"));
    EXPECT_TRUE(bar->badge().isEmpty()) << "no is3D in the extras: no badge";
    // With one extras entry left, index 1 is past the end, so the lookup yields nothing and the
    // title is empty.
    extras.resize(1);
    player._state.playlist.set({{QStringLiteral("a.mp4"), QStringLiteral("b.mp4")}, 1});
    EXPECT_TRUE(bar->title().isEmpty()) << "past the end of the extras";
}

TEST_F(Overlay, TheStereoButtonFlipsTheSwitchAndFollowsIt) {
    showBars();
    auto* stereo = overlay->stereoButton();
    auto& z = ZContainerManager::getInstance();
    // The tint starts white while the switch is off.
    EXPECT_EQ(stereo->property("tint").value<QColor>(), QColor(Qt::white));
    overlayPress(stereo, QPointF(stereo->width() / 2.0, stereo->height() / 2.0));
    EXPECT_TRUE(z.enableZ());
    EXPECT_EQ(stereo->property("tint").value<QColor>(), QColor::fromRgba(0xFF00FFFF));
    // Turning the switch off from outside restores white: the tint follows the switch, not the
    // button's own clicks.
    z.setEnableZ(false);
    EXPECT_EQ(stereo->property("tint").value<QColor>(), QColor(Qt::white));
    EXPECT_EQ(stereo->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(stereo->cursor().shape(), Qt::BlankCursor);
    EXPECT_EQ(overlay->cursor().shape(), Qt::BlankCursor);
}

// One press of a key is one action, wherever the keyboard focus is inside the overlay (a key
// a control leaves goes up to the overlay once); holding the key repeats it.
TEST_F(Overlay, OnePressOfTheSkipKeyIsOneSkip) {
    showBars();
    // Two items, so the previous-item key has something to act on.
    player._state.playlist.set({{QStringLiteral("a.mp4"), QStringLiteral("b.mp4")}, 0});
    auto send = [](QWidget* to, QEvent::Type type, bool repeat) {
        QKeyEvent e(type, Qt::Key_MediaPrevious, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(to, &e);
    };
    for (QWidget* focus : {static_cast<QWidget*>(overlay),
                           static_cast<QWidget*>(overlay->seekBar()), overlay->volumeButton()}) {
        SCOPED_TRACE(focus->metaObject()->className());
        focus->setFocus(Qt::OtherFocusReason);
        // Focus may not land on the requested widget, so the key goes to whichever widget actually
        // has focus, or to the requested one if none does.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : focus;
        player.sent.clear();
        // A press and its release, then a drain, must give exactly one skip, even if the key is
        // passed up to the overlay.
        send(target, QEvent::KeyPress, false);
        send(target, QEvent::KeyRelease, false);
        drainEvents();
        EXPECT_EQ(countOf(player.sent, "command playlist-prev"), 1);
        // A press flagged as auto-repeat adds one more skip.
        send(target, QEvent::KeyPress, true);
        EXPECT_EQ(countOf(player.sent, "command playlist-prev"), 2) << "held: repeated";
    }
}

// A fade keeps a still of the rows the bars paint only (the shades and the bars), not of the
// whole view, and draws what a still of the whole bars layer drew.
TEST_F(Overlay, AFadeKeepsAStillOfThePaintedRowsOnly) {
    showBars();
    // The reference image is at the device pixel ratio, so its pixels line up with the overlay's
    // own rendering.
    const qreal dpr = overlay->devicePixelRatioF();
    QImage whole(overlay->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    whole.setDevicePixelRatio(dpr);
    whole.fill(Qt::transparent);
    overlay->bars()->render(&whole, QPoint(), QRegion(), QWidget::DrawChildren);
    // The pixel count of the whole overlay at device resolution: the size a still of the whole
    // view would have.
    const qint64 viewPixels = qint64(whole.width()) * whole.height();
    EXPECT_EQ(overlay->fadeStillPixels(), 0) << "no still while the bars are simply shown";

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(overlay, &leave);
    // A leave starts the fade-out; halfway through it, the still must exist.
    overlay->fade().setCurrentTime(overlay->fade().duration() / 2);
    EXPECT_GT(overlay->fadeStillPixels(), 0);
    EXPECT_LE(overlay->fadeStillPixels(), viewPixels * 3 / 4) << "a still of the whole view";

    QImage expected(whole.size(), QImage::Format_ARGB32_Premultiplied);
    expected.setDevicePixelRatio(dpr);
    expected.fill(Qt::transparent);
    {
        // The expected picture: the bars layer as rendered while shown, drawn at the overlay's
        // current bars opacity.
        QPainter p(&expected);
        p.setOpacity(overlay->barsOpacity());
        p.drawImage(0, 0, whole);
    }
    QImage drawn(whole.size(), QImage::Format_ARGB32_Premultiplied);
    drawn.setDevicePixelRatio(dpr);
    drawn.fill(Qt::transparent);
    overlay->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    // The shade's gradient drawn from a band's own origin rounds a step apart at most.
    int apart = 0;
    // The largest difference over all pixels and all four channels, including alpha.
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb a = drawn.pixel(x, y), b = expected.pixel(x, y);
            apart = std::max({apart, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
        }
    EXPECT_LE(apart, 1) << "the fade draws something else than the bars' still";
    endFade();
    // Ending the fade must release the still.
    EXPECT_EQ(overlay->fadeStillPixels(), 0) << "the still goes with the fade";
}
