#include "ui/widget/video/position_controls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

#include "support/qt_test_util.h"
#include "support/virtual_timers.h"

using namespace tavrel;
using namespace std::chrono_literals;
using Micros = std::chrono::microseconds;

namespace {

// Records every call; reports the new volume when a volume change completes. With `hold`
// set, volume changes wait until `release()`.
class FakeControlsPlayer : public ControlsPlayer {
public:
    Micros pos{0}, dur{0}, buf{0};
    double vol = 100;
    bool hold = false;
    std::vector<Micros> seeks;
    std::vector<double> volumes;
    std::function<void(Micros)> onSeek;

    Micros position() const override { return pos; }
    Micros duration() const override { return dur; }
    Micros buffer() const override { return buf; }
    double volume() const override { return vol; }
    void seek(Micros to) override {
        seeks.push_back(to);
        if (onSeek) onSeek(to);
    }
    QCoro::Task<> setVolume(double v) override {
        volumes.push_back(v);
        if (hold) co_await Held{this};
        vol = v;
        emit volumeChanged(v);
    }
    void report(Micros p) {
        pos = p;
        emit positionChanged(p);
    }

    // Lets every volume change that waits complete, in the order they began. Like a real
    // player's reply, each completes from the event loop, not inside this call.
    void release() {
        for (auto h : std::exchange(_held, {}))
            QMetaObject::invokeMethod(
                this, [h] { h.resume(); }, Qt::QueuedConnection);
    }

private:
    // A plain awaiter, not a wait on a signal of a bare QObject or QTimer: those signals carry
    // Qt's private tag, and their queued delivery to a coroutine binds the tag's reference to
    // a null pointer (undefined behaviour, which stops the sanitizer build's test run).
    struct Held {
        FakeControlsPlayer* player;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) const { player->_held.push_back(h); }
        void await_resume() const noexcept {}
    };
    std::vector<std::coroutine_handle<>> _held;
};

void barMouse(QWidget* w, QEvent::Type type, double x, Qt::MouseButton button = Qt::NoButton) {
    const QPointF at(x, w->height() / 2.0);
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void barEnter(QWidget* w, double x) {
    const QPointF at(x, w->height() / 2.0);
    QEnterEvent e(at, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &e);
}

void barWheel(QWidget* w, int dy) {
    QWheelEvent e(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, dy),
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

}  // namespace

TEST(SeekMathTest, FractionsInWholeMillisecondsAndTargetsInMicroseconds) {
    struct Case {
        Micros position, duration;
        double expected;
    } cases[] = {
        {0us, 10s, 0.0},           {3s, 0us, 0.0},  {5s, 10s, 0.5},
        {999us, 2000us, 0.0},                                             // 0 ms of 2 ms
        {1500us, 3999us, 1.0 / 3},                                        // 1 ms of 3 ms, not 0.375
        {12s, 10s, 1.0},           {-1s, 10s, 0.0}, {500us, 999us, 0.0},  // 0 ms duration
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(seek_math::fraction(c.position, c.duration), c.expected)
            << c.position.count() << " of " << c.duration.count();
    }
    EXPECT_EQ(seek_math::seekTarget(10s, 1.0 / 3), Micros(3'333'333));
    EXPECT_EQ(seek_math::seekTarget(10s, 1.0), Micros(10s));
    EXPECT_EQ(seek_math::seekTarget(0us, 0.7), Micros(0));
    EXPECT_EQ(seek_math::seekTarget(Micros(3), 0.5), Micros(2)) << "to the nearest microsecond";
}

class SeekBarTest : public ::testing::Test {
protected:
    FakeControlsPlayer player;
    std::vector<std::string> events;
    std::unique_ptr<MaterialDesktopSeekBar> bar;

    void SetUp() override {
        player.pos = 2s;
        player.dur = 10s;
        player.buf = 4s;
        bar = std::make_unique<MaterialDesktopSeekBar>(
            &player, [this] { events.push_back("start"); },
            [this] { events.push_back(std::string("end click=") + (bar->click() ? "1" : "0")); });
        bar->resize(232, 40);  // W = 200 within the margins of 16
        player.onSeek = [this](Micros to) {
            events.push_back("seek " + std::to_string(to.count()) +
                             " click=" + (bar->click() ? "1" : "0") +
                             " shown=" + std::to_string(bar->position().count()));
        };
    }
};

TEST_F(SeekBarTest, LayoutFollowsHoverClickAndTheReportedValues) {
    auto l = bar->layout();
    EXPECT_EQ(l.hitArea, QRectF(16, 2, 200, 36));
    EXPECT_DOUBLE_EQ(l.track.height(), 3.2);
    EXPECT_DOUBLE_EQ(l.playedWidth, 40);
    EXPECT_DOUBLE_EQ(l.bufferWidth, 80);
    EXPECT_DOUBLE_EQ(l.hoverWidth, 0);
    EXPECT_EQ(l.thumb.size(), QSizeF(0, 0));

    barEnter(bar.get(), 16 + 150);
    l = bar->layout();
    EXPECT_TRUE(bar->hover());
    EXPECT_DOUBLE_EQ(l.track.height(), 5.6);
    EXPECT_DOUBLE_EQ(l.hoverWidth, 150);
    EXPECT_DOUBLE_EQ(l.playedWidth, 40) << "the played part follows the player while not held";
    EXPECT_EQ(l.thumb, QRectF(16 + 194 * 0.2, 20 - 6, 12, 12));

    barMouse(bar.get(), QEvent::MouseButtonPress, 16 + 150, Qt::LeftButton);
    l = bar->layout();
    EXPECT_DOUBLE_EQ(l.playedWidth, 150) << "held: the played part is the pointer's";
    EXPECT_DOUBLE_EQ(l.thumb.left(), 16 + 194 * 0.75);

    // At the end of the item the played part empties.
    barMouse(bar.get(), QEvent::MouseButtonRelease, 16 + 150, Qt::LeftButton);
    emit player.completed();
    EXPECT_EQ(bar->position(), 0us);
    EXPECT_DOUBLE_EQ(bar->layout().playedWidth, 0);
}

TEST_F(SeekBarTest, PointerTableAndReleaseOrder) {
    struct Step {
        QEvent::Type type;
        double x;  // in the widget
        double slider;
        bool hover, click;
    } steps[] = {
        {QEvent::Enter, 16 + 50, 0.25, true, false},
        {QEvent::MouseMove, 16 + 100, 0.5, true, false},
        {QEvent::Leave, 0, 0.0, false, false},
        {QEvent::MouseMove, 16 + 20, 0.1, true, false},
        {QEvent::MouseMove, -40, 0.0, true, false},  // past the left end
        {QEvent::MouseMove, 400, 1.0, true, false},  // past the right end
        {QEvent::MouseButtonPress, 400, 1.0, true, true},
        {QEvent::MouseMove, 16 + 180, 0.9, true, true},
    };
    for (const auto& s : steps) {
        if (s.type == QEvent::Enter) {
            barEnter(bar.get(), s.x);
        } else if (s.type == QEvent::Leave) {
            QEvent e(QEvent::Leave);
            QApplication::sendEvent(bar.get(), &e);
        } else {
            barMouse(
                bar.get(), s.type, s.x,
                s.type == QEvent::MouseButtonPress || bar->click() ? Qt::LeftButton : Qt::NoButton);
        }
        EXPECT_DOUBLE_EQ(bar->slider(), s.slider) << "x " << s.x;
        EXPECT_EQ(bar->hover(), s.hover) << "x " << s.x;
        EXPECT_EQ(bar->click(), s.click) << "x " << s.x;
    }
    // Positions the player reports while the bar is held are not shown.
    player.report(3s);
    EXPECT_EQ(bar->position(), 2s);

    barMouse(bar.get(), QEvent::MouseButtonRelease, 16 + 180, Qt::LeftButton);
    EXPECT_EQ(events, (std::vector<std::string>{"start", "end click=1",
                                                "seek 9000000 click=0 shown=2000000"}));
    EXPECT_EQ(bar->position(), 9s) << "shown at once";
    player.report(4s);
    EXPECT_EQ(bar->position(), 4s);
}

TEST_F(SeekBarTest, ReleaseTargetsAtBothEndsAndWithZeroDuration) {
    struct Case {
        Micros duration;
        double pressX;
        Micros expected;
    } cases[] = {
        {10s, 16 + 200, 10s}, {10s, 1000, 10s},     {10s, -5, 0us},
        {10s, 16, 0us},       {0us, 16 + 120, 0us},
    };
    for (const auto& c : cases) {
        player.seeks.clear();
        player.dur = c.duration;
        emit player.durationChanged(c.duration);
        barMouse(bar.get(), QEvent::MouseMove, c.pressX);
        barMouse(bar.get(), QEvent::MouseButtonPress, c.pressX, Qt::LeftButton);
        barMouse(bar.get(), QEvent::MouseButtonRelease, c.pressX, Qt::LeftButton);
        ASSERT_EQ(player.seeks.size(), 1u);
        EXPECT_EQ(player.seeks[0], c.expected) << "x " << c.pressX;
    }
    // A fresh bar starts from the player's values and its own creation values.
    MaterialDesktopSeekBar again(&player, {}, {});
    EXPECT_FALSE(again.hover());
    EXPECT_FALSE(again.click());
    EXPECT_EQ(again.slider(), 0.0);
    EXPECT_EQ(again.duration(), player.dur);
}

TEST(VolumeButtonTest, MuteSequencesWaitForTheVolumeAndARemountForgets) {
    FakeControlsPlayer player;
    player.vol = 35;
    auto button = std::make_unique<MaterialDesktopVolumeButton>(&player);
    button->resize(button->sizeHint());
    const auto pressIcon = [&](MaterialDesktopVolumeButton* b) {
        barMouse(b, QEvent::MouseButtonPress, b->iconRect().center().x(), Qt::LeftButton);
    };

    player.hold = true;
    pressIcon(button.get());
    EXPECT_EQ(player.volumes, std::vector<double>{0});
    EXPECT_FALSE(button->mute()) << "the flag waits for the volume";
    player.release();
    test::drainEvents();
    EXPECT_TRUE(button->mute());
    EXPECT_EQ(button->volume(), 0);
    player.hold = false;

    pressIcon(button.get());
    EXPECT_EQ(player.volumes, (std::vector<double>{0, 35}));
    EXPECT_FALSE(button->mute());
    EXPECT_EQ(button->volume(), 35);

    // Volume 0 and not muted: 100.
    player.vol = 0;
    emit player.volumeChanged(0);
    pressIcon(button.get());
    EXPECT_EQ(player.volumes.back(), 100);
    EXPECT_FALSE(button->mute());

    // Muted, then the slider: the mute ends without restoring the old volume.
    pressIcon(button.get());
    ASSERT_TRUE(button->mute());
    test::runTask(button->slideTo(60));
    EXPECT_FALSE(button->mute());
    EXPECT_EQ(player.volumes.back(), 60);

    // Muted at 35, the bars hide and come back: the new button forgets, a press at 0 gives 100.
    player.vol = 35;
    emit player.volumeChanged(35);
    pressIcon(button.get());
    ASSERT_TRUE(button->mute());
    button = std::make_unique<MaterialDesktopVolumeButton>(&player);
    button->resize(button->sizeHint());
    EXPECT_FALSE(button->mute());
    EXPECT_EQ(button->volumeBeforeMute(), 0);
    pressIcon(button.get());
    EXPECT_EQ(player.volumes.back(), 100);
}

TEST(VolumeButtonTest, IconsSliderAndWheelStepsOfFive) {
    using I = MaterialDesktopVolumeButton::Icon;
    EXPECT_EQ(MaterialDesktopVolumeButton::iconFor(0), I::volumeOff);
    EXPECT_EQ(MaterialDesktopVolumeButton::iconFor(0.5), I::volumeDown);
    EXPECT_EQ(MaterialDesktopVolumeButton::iconFor(49.9), I::volumeDown);
    EXPECT_EQ(MaterialDesktopVolumeButton::iconFor(50), I::volumeUp);
    EXPECT_EQ(MaterialDesktopVolumeButton::iconFor(std::nan("")), I::volumeUp);

    FakeControlsPlayer player;
    player.vol = 98;
    MaterialDesktopVolumeButton button(&player);
    EXPECT_DOUBLE_EQ(button.sliderPartWidth(), 12);
    barEnter(&button, 5);
    EXPECT_DOUBLE_EQ(button.sliderPartWidth(), 82);
    button.resize(button.sizeHint());
    EXPECT_DOUBLE_EQ(button.sliderTrack().height(), 1.2);
    EXPECT_DOUBLE_EQ(button.sliderTrack().width(), 52);

    // Until the player reports, steps start from the last reported value.
    player.hold = true;
    struct Step {
        int dy;
        double expected;
    } steps[] = {{120, 100}, {-120, 93}, {-120, 93}};
    for (const auto& s : steps) {
        barWheel(&button, s.dy);
        EXPECT_EQ(player.volumes.back(), s.expected) << s.dy;
    }
    player.release();
    test::drainEvents();
    EXPECT_EQ(button.volume(), 93);
    barWheel(&button, -120);
    EXPECT_EQ(player.volumes.back(), 88);

    // A press on the slider sets the value under the pointer.
    player.hold = false;
    const QRectF t = button.sliderTrack();
    barMouse(&button, QEvent::MouseButtonPress, t.left() + t.width() / 4, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(player.volumes.back(), 25);
    player.release();  // the step still waiting
    test::drainEvents();
}

// The seek bar's track and thumb and the volume's slider part and icon move over 150 ms on
// the kit's timers; a change of mind half-way turns back from where the value stands.
TEST(ControlAnimationsTest, SizesOpacityAndIconsMoveOver150Milliseconds) {
    test::VirtualTimers timers;
    FakeControlsPlayer player;
    player.dur = 10s;
    player.vol = 0;
    MaterialDesktopSeekBar bar(&player, {}, {});
    bar.resize(232, 40);
    MaterialDesktopVolumeButton volume(&player);
    volume.resize(200, 28);
    struct Drawn {
        double track, thumb, part, opacity;
    };
    auto drawn = [&] {
        const auto l = bar.drawnLayout();
        return Drawn{l.track.height(), l.thumb.width(), volume.drawnSliderPartWidth(),
                     volume.sliderOpacity()};
    };
    // Rows of the painted track in one column (the track is the only thing the bar paints
    // over its background).
    auto paintedRows = [&] {
        const QImage img = bar.grab().toImage();
        int rows = 0;
        for (int y = 0; y < img.height(); ++y) rows += img.pixel(100, y) != img.pixel(100, 0);
        return rows;
    };
    EXPECT_EQ(paintedRows(), 4) << "3.2 high, over four rows";

    barEnter(&bar, 100);
    barEnter(&volume, 5);
    EXPECT_EQ(bar.layout().track.height(), 5.6) << "where it settles";
    EXPECT_EQ(volume.sliderPartWidth(), 82);
    auto at = [](double ms) {  // the drawn values ms after the hover began
        const double t = ms / 150;
        return Drawn{3.2 + 2.4 * t, 12 * t, 12 + 70 * t, t};
    };
    // The steps fall every 16 ms and the last one at 150 ms.
    struct Step {
        long long advance;
        Drawn expected;
    } hover[] = {{0, at(0)}, {64, at(64)}, {16, at(80)}, {70, at(150)}, {500, at(150)}};
    for (const auto& s : hover) {
        timers.advance(s.advance);
        const Drawn d = drawn();
        SCOPED_TRACE(timers.now);
        EXPECT_NEAR(d.track, s.expected.track, 1e-9);
        EXPECT_NEAR(d.thumb, s.expected.thumb, 1e-9);
        EXPECT_NEAR(d.part, s.expected.part, 1e-9);
        EXPECT_NEAR(d.opacity, s.expected.opacity, 1e-9);
    }
    EXPECT_EQ(volume.sizeHint().width(), int(std::ceil(4 + 22.4 + 82)));
    EXPECT_EQ(paintedRows(), 6) << "5.6 high";

    // Leaving half-way back: from the reached value down again, 150 ms for the whole way.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&bar, &leave);
    QApplication::sendEvent(&volume, &leave);
    timers.advance(80);
    EXPECT_NEAR(drawn().track, 5.6 - 2.4 * 80 / 150, 1e-9);
    EXPECT_NEAR(drawn().opacity, 1 - 80.0 / 150, 1e-9);
    barEnter(&bar, 100);
    timers.advance(32);
    const double from = 5.6 - 2.4 * 80 / 150;
    EXPECT_NEAR(drawn().track, from + (5.6 - from) * 32 / 150, 1e-9) << "turned back";
    timers.advance(200);
    EXPECT_EQ(drawn().track, 5.6);

    // The icon cross-fades when the reported volume crosses into another icon.
    using I = MaterialDesktopVolumeButton::Icon;
    EXPECT_EQ(volume.shownIcon(), I::volumeOff);
    emit player.volumeChanged(80);
    EXPECT_EQ(volume.shownIcon(), I::volumeUp);
    EXPECT_EQ(volume.previousIcon(), I::volumeOff);
    EXPECT_EQ(volume.iconFade(), 0);
    timers.advance(80);
    EXPECT_NEAR(volume.iconFade(), 80.0 / 150, 1e-9);
    emit player.volumeChanged(60);  // the same icon: the fade goes on
    timers.advance(70);
    EXPECT_EQ(volume.iconFade(), 1);
    EXPECT_EQ(timers.waiting(), 0) << "no step once everything stands";
}

TEST(PositionIndicatorTest, TextByTheDurationLabel) {
    FakeControlsPlayer player;
    player.pos = 5min + 7s;
    player.dur = 1h + 5min;
    MaterialDesktopPositionIndicator text(&player);
    EXPECT_EQ(text.text(), QStringLiteral("00:05:07 / 01:05:00"));
    player.report(75s);
    emit player.durationChanged(30s);
    EXPECT_EQ(text.text(), QStringLiteral("01:15 / 00:30"));
}
