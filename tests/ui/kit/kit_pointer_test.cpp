// Hover and press tracking, taps, buttons and progress buttons.
#include <gtest/gtest.h>

#include <cmath>

#include "kit_fixture.h"
#include "support/log_capture.h"
#include "ui/theme/brand_theme.h"
#include "ui/widget/base_button.h"
#include "ui/widget/mouse_gesture_detector.h"
#include "ui/widget/progress_button.h"

namespace tavrel::test {
namespace {

TEST(GestureDetector, TapCancelOutsideAndSecondaryTap) {
    KitWindow w;
    int taps = 0;
    std::vector<MouseGestureDetector::TapUpDetails> secondary;
    auto* d = w.add(new MouseGestureDetector());
    d->setFixedSize(100, 50);
    drainEvents();
    d->setOnTap([&] { ++taps; });
    d->setOnSecondaryTap([&](const auto& details) { secondary.push_back(details); });
    std::vector<MouseState> seen;
    QObject::connect(&d->provider(), &MouseStateProvider::changed, d,
                     [&] { seen.push_back(d->state()); });

    enter(d);
    press(d, {10, 10});
    EXPECT_EQ(d->state(), MouseState::tap);
    release(d, {12, 12});
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(d->state(), MouseState::hover);

    // Released outside: no tap.
    press(d, {10, 10});
    release(d, {150, 10});
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(d->state(), MouseState::hover);
    leave(d);
    EXPECT_EQ(d->state(), MouseState::normal);
    EXPECT_EQ(seen,
              (std::vector<MouseState>{MouseState::hover, MouseState::tap, MouseState::hover,
                                       MouseState::tap, MouseState::hover, MouseState::normal}));

    LogCapture log;
    press(d, {30, 20}, Qt::RightButton);
    release(d, {30, 20}, Qt::RightButton);
    EXPECT_EQ(taps, 1);
    ASSERT_EQ(secondary.size(), 1u);
    EXPECT_EQ(secondary[0].localPosition, QPointF(30, 20));
    EXPECT_EQ(secondary[0].globalPosition, d->mapToGlobal(QPointF(30, 20)));
    EXPECT_TRUE(log.messages(QStringLiteral("DEBUG"), QStringLiteral("_tag"))
                    .join(u'|')
                    .startsWith(QStringLiteral("onSecondaryTap Offset(30.0, 20.0) Offset(")));
}

TEST(GestureDetector, WithoutOnTapNoPressNoSecondary) {
    KitWindow w;
    auto* d = w.add(new MouseGestureDetector());
    d->setFixedSize(100, 50);
    int secondary = 0;
    d->setOnSecondaryTap([&](const auto&) { ++secondary; });
    enter(d);
    press(d, {10, 10});
    EXPECT_EQ(d->state(), MouseState::hover);
    release(d, {10, 10});
    press(d, {10, 10}, Qt::RightButton);
    release(d, {10, 10}, Qt::RightButton);
    EXPECT_EQ(secondary, 0);
}

// The hover background is white at alpha 25 (on hover) and 51 (pressed) over what lies
// beneath; the content fills the detector and is built with its provider.
TEST(GestureDetector, HoverTintOverBlack) {
    KitWindow w(QSize(200, 100), 1.0, false, Qt::black);
    auto* d = w.add(new MouseGestureDetector());
    d->setFixedSize(120, 60);
    d->setShowHoverBackground(true);
    d->setOnTap([] {});
    MouseStateProvider* given = nullptr;
    d->setChild([&](MouseStateProvider& p, QWidget* parent) {
        given = &p;
        auto* c = new QWidget(parent);
        c->setAttribute(Qt::WA_TransparentForMouseEvents);
        return c;
    });
    EXPECT_EQ(given, &d->provider());
    EXPECT_EQ(MouseGestureDetector::providerOf(d->child()), &d->provider());
    const QPoint c = d->mapTo(w.window.get(), QPoint(60, 30));
    EXPECT_EQ(grey(w.shot().pixel(c)), 0);
    enter(d);
    EXPECT_NEAR(grey(w.shot().pixel(c)), 25, 1);
    press(d, {60, 30});
    EXPECT_NEAR(grey(w.shot().pixel(c)), 51, 1);
}

// A window hidden from a control under the pointer (the title bar's close control sends it
// to the tray) gives that control no leave event: shown again, the control is not tinted
// until the pointer enters it anew.
TEST(GestureDetector, AHiddenWindowLeavesNoHoverBehind) {
    KitWindow w(QSize(200, 100), 1.0, false, Qt::black);
    auto* d = w.add(new MouseGestureDetector());
    d->setFixedSize(120, 60);
    d->setShowHoverBackground(true);
    d->setOnTap([&] { w.window->hide(); });
    const QPoint c = d->mapTo(w.window.get(), QPoint(60, 30));
    enter(d);
    press(d, {60, 30});
    release(d, {60, 30});
    EXPECT_FALSE(w.window->isVisible());
    w.window->show();
    drainEvents();
    EXPECT_EQ(d->state(), MouseState::normal);
    EXPECT_EQ(grey(w.shot().pixel(c)), 0);
    enter(d);
    EXPECT_EQ(d->state(), MouseState::hover);
}

TEST(BaseButtonTest, FollowsThemeAndLightensWithoutAction) {
    for (int theme : {0, 1, 2}) {
        ThemeScope scope(theme);
        KitWindow w;
        BaseButton::Options o;
        o.text = QStringLiteral("Go");
        o.width = 200;
        auto* b = w.add(new BaseButton(o));
        EXPECT_EQ(b->size(), QSize(200, 48));
        const QPoint c = b->mapTo(w.window.get(), QPoint(8, 24));
        EXPECT_EQ(w.shot().pixel(c), XColors::primary()) << theme;
        enter(b);
        EXPECT_EQ(w.shot().pixel(c),
                  MouseStateColorExt::getColor(MouseState::hover, XColors::primary()));
        press(b, {8, 24});
        EXPECT_EQ(w.shot().pixel(c),
                  MouseStateColorExt::getColor(MouseState::tap, XColors::primary()));
        release(b, {8, 24});  // no action: nothing happens
        EXPECT_EQ(b->state(), MouseState::hover);
        EXPECT_TRUE(b->label()->enableMarquee());
        leave(b);
        EXPECT_FALSE(b->label()->enableMarquee());
    }
    KitWindow w;
    int taps = 0;
    BaseButton::Options o;
    o.text = QStringLiteral("Go");
    o.onTap = [&] { ++taps; };
    auto* b = w.add(new BaseButton(o));
    clickAt(b);
    EXPECT_EQ(taps, 1);
}

TEST(ProgressValues, ClampedLabelsAndStops) {
    struct Row {
        double in, sanitized;
        const char* label;
    } rows[] = {
        {0, 0, "0%"},          {0.125, 0.125, "13%"},  {0.5, 0.5, "50%"},
        {0.994, 0.994, "99%"}, {0.995, 0.995, "100%"}, {1, 1, "100%"},
        {1.7, 1, "100%"},      {-0.2, 0, "0%"},        {NAN, 0, "0%"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(ProgressButton::sanitize(r.in), r.sanitized) << r.in;
        EXPECT_EQ(SmoothProgressButton::percentLabel(ProgressButton::sanitize(r.in)),
                  QLatin1String(r.label))
            << r.in;
        const QGradientStops stops = ProgressButton::edgeStops(r.in, Qt::blue, Qt::white);
        double last = 0;
        for (const auto& s : stops) {
            EXPECT_GE(s.first, last) << r.in;
            EXPECT_LE(s.first, 1.0) << r.in;
            last = s.first;
        }
        EXPECT_EQ(stops.front().first, 0.0);
        EXPECT_EQ(stops.back().first, 1.0) << r.in;
    }
    EXPECT_EQ(SmoothProgressButton::percentLabel(NAN), QStringLiteral("0%"));
}

// At 0.5 the left half is the brand colour and the right half white; the label is drawn in
// the on-primary colour over the fill and in the brand colour over the white.
TEST(ProgressButtonTest, HalfFilledPixels) {
    for (int theme : {0, 1}) {
        ThemeScope scope(theme);
        KitWindow w(QSize(500, 200), 1.0, false, Qt::black);
        auto* b = w.add(new ProgressButton(QStringLiteral("\u2588\u2588\u2588\u2588\u2588\u2588"
                                                          "\u2588\u2588\u2588\u2588"),
                                           0.5, 400, 60, 40));
        const QImage shot = w.shot();
        const QPoint o = b->mapTo(w.window.get(), QPoint(0, 0));
        EXPECT_EQ(shot.pixel(o + QPoint(100, 4)), XColors::primary()) << theme;
        EXPECT_EQ(shot.pixel(o + QPoint(300, 4)), 0xFFFFFFFFu) << theme;
        // Inside the label's solid glyphs on each side of the edge.
        int onPrimary = 0, primary = 0;
        for (int x = 0; x < 400; ++x) {
            const QRgb p = shot.pixel(o + QPoint(x, 30));
            if (x < 195 && p == XColors::onPrimary()) ++onPrimary;
            if (x > 205 && p == XColors::primary()) ++primary;
        }
        EXPECT_GT(onPrimary, 40) << theme;
        EXPECT_GT(primary, 40) << theme;
    }
}

// A jump from 0.2 to 0.8 rises quickly at first and slowly at the end, along the ease-out
// spline, and settles at 0.8.
TEST(ProgressButtonTest, SmoothEasesAndSettles) {
    SmoothProgressButton b(0.2, 300, 58);
    EXPECT_EQ(b.button()->label()->text(), QStringLiteral("20%"));
    b.setProgress(0.8);
    auto* a = b.animation();
    std::vector<double> values;
    for (int t : {0, 60, 120, 180, 240, 300}) {
        a->setCurrentTime(t);
        values.push_back(b.shownProgress());
    }
    for (size_t i = 1; i < values.size(); ++i) EXPECT_GT(values[i], values[i - 1]) << i;
    EXPECT_GT(values[1] - values[0], values[5] - values[4]);
    EXPECT_DOUBLE_EQ(values.back(), 0.8);
    EXPECT_EQ(b.button()->label()->text(), QStringLiteral("80%"));
    // The spline, not the cubic ease-out: at half time 0.5 ... 0.58-shaped.
    const QEasingCurve c = SmoothProgressButton::easing();
    EXPECT_NEAR(c.valueForProgress(0.5), 0.7, 0.05);
    EXPECT_GT(std::abs(c.valueForProgress(0.5) -
                       QEasingCurve(QEasingCurve::OutCubic).valueForProgress(0.5)),
              0.1);
    // The same value again neither restarts nor changes it; not-a-number is a change to 0.
    a->setCurrentTime(300);
    b.setProgress(0.8);
    EXPECT_EQ(a->state(), QAbstractAnimation::Stopped);
    b.setProgress(NAN);
    a->setCurrentTime(300);
    EXPECT_EQ(b.shownProgress(), 0.0);
    EXPECT_EQ(b.button()->label()->text(), QStringLiteral("0%"));
}

}  // namespace
}  // namespace tavrel::test
