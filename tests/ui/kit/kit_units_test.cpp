// Design units of the two roots, and controls that keep their state while the units change.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "generated/l10n.h"
#include "kit_fixture.h"
#include "ui/page/full/full_app.h"
#include "ui/page/lite/lite_app.h"
#include "ui/widget/base_button.h"
#include "ui/widget/marquee_text.h"
#include "ui/widget/search_bar.h"
#include "ui/widget/x_label.h"

namespace tavrel::test {
namespace {

// The Lite root's design size is 1430 × 1300, an aspect of 1.1. The rows expect the factor to be
// the smaller of the width and height ratios. Worked: 600 × 650 gives min(600/1430, 650/1300) ≈
// 0.42, bound by width; 1430 × 650 gives min(1.0, 0.5) = 0.5, bound by height.
TEST(DesignUnits, RootsConvertUnitsToLogicalPixels) {
    useEdition(false);
    struct Row {
        const char* name;
        QSize window;
        double factor;
    } rows[] = {
        {"lite at its design size", {1430, 1300}, 1.0},
        {"lite at half", {715, 650}, 0.5},
        {"lite narrower than 1.1", {600, 650}, 600.0 / 1430},
        {"lite wider than 1.1", {1430, 650}, 0.5},
    };
    for (const auto& r : rows) {
        QWidget window;
        window.setAttribute(Qt::WA_DontShowOnScreen);
        auto* lite = new LiteApp(&window);
        lite->resize(r.window);
        EXPECT_DOUBLE_EQ(lite->units().factor(), r.factor) << r.name;
    }
    QWidget window;
    auto* lite = new LiteApp(&window);
    lite->resize(715, 650);
    // At half size, a 74-unit length is 74 × 0.5 = 37 px.
    EXPECT_DOUBLE_EQ(lite->units().px(74), 37) << "a 74-unit title bar";

    // Three very different sizes of the Full root all expect 358 × 0.6 = 214.8, so its factor does
    // not follow these window sizes.
    for (QSize size : {QSize(880, 600), QSize(1920, 1080), QSize(300, 2000)}) {
        QWidget w;
        auto* full = new FullApp(&w);
        full->resize(size);
        EXPECT_NEAR(full->units().px(358), 214.8, 1e-9) << size.width();
    }
    // A widget outside any root gets one pixel per unit.
    QWidget loose;
    EXPECT_EQ(Units::of(&loose).factor(), 1.0);
}

// Resizing the Lite root re-applies every control's metrics in place: the same widgets,
// the typed text, the marquee's phase, and sizes that follow the factor.
TEST(DesignUnits, ResizeKeepsWidgetsFieldsAndPhases) {
    useEdition(false);
    qint64 now = 0;
    // A fake clock lets the test move time by hand and then see whether the marquee's scroll start
    // is kept.
    MarqueeTicker::instance().setClockForTesting([&] { return now; });
    {
        QWidget window;
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.resize(1430, 1300);
        // A zero-margin layout makes the Lite root fill the window, so resizing the window resizes
        // the root.
        auto* outer = new QVBoxLayout(&window);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* lite = new LiteApp(&window);
        outer->addWidget(lite);
        BaseButton::Options o;
        o.text = QStringLiteral("Go");
        o.width = 260;
        o.height = 58;
        // A QPointer goes null if its widget is deleted, so the check after the resize catches a
        // control that was rebuilt instead of updated.
        QPointer<BaseButton> button = new BaseButton(o, lite);
        QPointer<TavrelSearchBar> bar = new TavrelSearchBar(nullptr, nullptr, lite);
        QPointer<MaybeMarqueeText> marquee = new MaybeMarqueeText(
            QStringLiteral("A text far longer than its box can hold at any size"),
            XFonts::t(24, 0xFFFFFFFF), true, lite);
        // A 200 px box is narrower than the text at any size, so the marquee scrolls.
        marquee->setFixedWidth(200);
        window.show();
        drainEvents();
        bar->field()->setText(QStringLiteral("typed"));
        bar->field()->setCursorPosition(2);
        ASSERT_TRUE(marquee->isScrolling());
        const qint64 phaseStart = marquee->scrollStartMs();
        // At factor 1, sizes equal their units: 260 × 58 for the button and 48 for the bar.
        EXPECT_EQ(button->size(), QSize(260, 58));
        EXPECT_EQ(bar->height(), 48);
        const double fontBefore = marquee->style().font(Units::of(marquee)).pointSizeF();

        // The clock moves on before the resize, so a restarted scroll would report a later start
        // than phaseStart.
        now = 1200;
        window.resize(715, 650);
        drainEvents();
        ASSERT_TRUE(button && bar && marquee);
        // At half the units, 260 × 0.5 = 130 and 58 × 0.5 = 29.
        EXPECT_EQ(button->size(), QSize(130, 29));
        EXPECT_EQ(bar->height(), 24);
        EXPECT_EQ(bar->field()->text(), QStringLiteral("typed"));
        EXPECT_EQ(bar->field()->cursorPosition(), 2);
        EXPECT_TRUE(marquee->isScrolling());
        EXPECT_EQ(marquee->scrollStartMs(), phaseStart);
        EXPECT_NEAR(marquee->style().font(Units::of(marquee)).pointSizeF(), fontBefore / 2, 1e-9);
    }
    // Clears the fake clock set at the start of the test.
    MarqueeTicker::instance().setClockForTesting({});
}

// A text read from a provider over S follows every load of the messages, in place.
TEST(TextSources, ReTextInPlaceAfterALoad) {
    // English is loaded first so that the literal texts checked below are the expected ones.
    S::load(QStringLiteral("en_US"));
    QWidget parent;
    auto* label = new XLabel(XFonts::t24(400), &parent);
    // The provider is a function rather than a fixed text, so a later load can call it again.
    label->setTextProvider([] { return S::current.str_confirm(); });
    BaseButton::Options o;
    o.textProvider = [] { return S::current.str_cancel(); };
    auto* button = new BaseButton(o, &parent);
    EXPECT_EQ(label->text(), QStringLiteral("Confirm"));
    EXPECT_EQ(button->label()->text(), QStringLiteral("Cancel"));
    S::load(QStringLiteral("de_DE"));
    EXPECT_EQ(label->text(), S::current.str_confirm());
    // The German text must differ from the English one, or the check above would pass without any
    // re-texting.
    EXPECT_NE(label->text(), QStringLiteral("Confirm"));
    EXPECT_EQ(button->label()->text(), S::current.str_cancel());
    S::load(QStringLiteral("en_US"));
    EXPECT_EQ(label->text(), QStringLiteral("Confirm"));
}

}  // namespace
}  // namespace tavrel::test
