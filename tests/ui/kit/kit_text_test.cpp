// Marquee text and its ticker, the grid's layout and widget, the search bar, the highlight
// tag and notices.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QLineEdit>
#include <QScrollBar>
#include <cmath>

#include "kit_fixture.h"
#include "support/log_capture.h"
#include "ui/widget/fixed_size_grid.h"
#include "ui/widget/highlight_tips.h"
#include "ui/widget/marquee_text.h"
#include "ui/widget/search_bar.h"
#include "ui/widget/toast.h"
#include "ui/widget/x_label.h"

namespace tavrel::test {
namespace {

TEST(MarqueeText, ScrollsOnlyPastTheWidthLessTwelve) {
    const QString text = QStringLiteral("Marquee text of some length");
    const QFont font = XFonts::t(24, 0xFFFFFFFF).fontAt(1.0);
    const double w = QFontMetricsF(font).horizontalAdvance(text);
    EXPECT_FALSE(MaybeMarqueeText::willTextOverflow(text, font, w + 12));
    EXPECT_TRUE(MaybeMarqueeText::willTextOverflow(text, font, w + 11));
    EXPECT_FALSE(MaybeMarqueeText::willTextOverflow(text, font, INFINITY));

    qint64 now = 0;
    MarqueeTicker::instance().setClockForTesting([&] { return now; });
    {
        KitWindow win;
        auto* on = win.add(new MaybeMarqueeText(text, XFonts::t(24, 0xFFFFFFFF), true));
        auto* off = win.add(new MaybeMarqueeText(text, XFonts::t(24, 0xFFFFFFFF), false));
        const int fits = int(std::ceil(w)) + 12;
        on->setFixedWidth(fits);
        off->setFixedWidth(fits - 2);
        drainEvents();
        EXPECT_FALSE(on->isScrolling());
        EXPECT_FALSE(off->isScrolling()) << "without the marquee an overflow is cut";
        EXPECT_FALSE(MarqueeTicker::instance().isActive()) << "idle while nothing scrolls";
        on->setFixedWidth(fits - 2);
        drainEvents();
        EXPECT_TRUE(on->isScrolling());
        EXPECT_TRUE(MarqueeTicker::instance().isActive());
        EXPECT_LE(on->height(), int(std::ceil(QFontMetricsF(font).height() + 2)));
        on->setEnableMarquee(false);
        EXPECT_FALSE(on->isScrolling());
        EXPECT_FALSE(MarqueeTicker::instance().isActive());
        on->setEnableMarquee(true);
        EXPECT_TRUE(on->isScrolling());
        on->hide();
        EXPECT_FALSE(MarqueeTicker::instance().isActive());
    }
    MarqueeTicker::instance().setClockForTesting({});
}

// A label given its size hint never scrolls, at any scale: the overflow test's layout
// counts a last glyph drawn past its advance ("Launch Game" at the Lite window's scale on a
// 1080p screen fell short by half a pixel), so the hint makes room for it too.
TEST(MarqueeText, ALabelAtItsSizeHintFitsAtEveryScale) {
    KitWindow win;
    auto* label = win.add(new MaybeMarqueeText(QString(), XFonts::t(24, 0xFFFFFFFF), true));
    drainEvents();
    int checked = 0;
    for (const QString& text : {QStringLiteral("Launch Game"), QStringLiteral("Update"),
                                QStringLiteral("Download Update"), QStringLiteral("Clear"),
                                QStringLiteral("Spiel starten")}) {
        for (const double size : {20.0, 24.0}) {
            for (int permille = 300; permille <= 1500; permille += 3) {
                const QFont font = XFonts::t(size, 0xFFFFFFFF).fontAt(permille / 1000.0);
                const int fit = MaybeMarqueeText::fittingWidth(text, font);
                ASSERT_FALSE(MaybeMarqueeText::willTextOverflow(text, font, fit))
                    << text.toStdString() << " " << size << " at " << permille;
                ASSERT_TRUE(MaybeMarqueeText::willTextOverflow(text, font, fit - 1))
                    << "more than the least width: " << text.toStdString();
                ++checked;
            }
        }
        label->setText(text);
        drainEvents();
        label->setFixedWidth(label->sizeHint().width());
        drainEvents();
        EXPECT_FALSE(label->isScrolling()) << text.toStdString();
    }
    EXPECT_GT(checked, 0);
}

TEST(MarqueeText, OffsetWaitsScrollsAtThirtyAndPauses) {
    const double distance = 300;  // a pass of 10 s
    struct Row {
        qint64 ms;
        double offset;
    } rows[] = {{0, 0},          {500, 0},   {1500, 30}, {5500, 150},
                {10499, 299.97}, {10600, 0}, {13000, 0}, {13500, 15}};
    for (const auto& r : rows)
        EXPECT_NEAR(MaybeMarqueeText::scrollOffset(r.ms, distance), r.offset, 1e-6) << r.ms;
}

// The wake-up times the ticker arms: the drawn offset holds still from one wake-up to the
// next and has moved at it, so a scrolling text repaints at most once per device pixel, and
// a start delay or a pause is slept through in one wait.
TEST(MarqueeText, NextMoveIsTheNextWholeDevicePixel) {
    const double distance = 300;  // a pass of 10 s, a cycle of 12.5 s
    struct Row {
        qint64 elapsed;
        double dpr;
        qint64 next;
    } rows[] = {
        {0, 1, 534},          // the start delay, then one pixel at 30 a second
        {534, 1, 567},        // the second pixel
        {600, 2, 617},        // half pixels at twice the density
        {10499, 1, 10500},    // the pass's end: the text stands back at the start
        {10500, 1, 13034},    // the whole pause in one wait
        {11999, 1.5, 13023},  // the pause at 1.5
    };
    for (const auto& r : rows)
        EXPECT_EQ(MaybeMarqueeText::nextMoveMs(r.elapsed, distance, r.dpr), r.next)
            << r.elapsed << " at " << r.dpr;
    EXPECT_EQ(MaybeMarqueeText::nextMoveMs(100, 0, 1), -1) << "nothing to move";

    for (const double dpr : {1.0, 1.25, 2.0}) {
        for (qint64 e = 0; e < 26000; e += 37) {
            const qint64 next = MaybeMarqueeText::nextMoveMs(e, distance, dpr);
            const double at = MaybeMarqueeText::drawnOffset(e, distance, dpr);
            ASSERT_GT(next, e);
            ASSERT_NE(MaybeMarqueeText::drawnOffset(next, distance, dpr), at) << e;
            for (qint64 t = e + 1; t < next; ++t)
                ASSERT_EQ(MaybeMarqueeText::drawnOffset(t, distance, dpr), at) << e << " " << t;
        }
        // Following the wake-ups through one cycle: one per device pixel and one back to 0.
        int wakes = 0;
        for (qint64 e = 0; e < 500 + 12500; e = MaybeMarqueeText::nextMoveMs(e, distance, dpr))
            ++wakes;
        EXPECT_EQ(wakes, int(std::floor(distance * dpr - 1e-9)) + 1 + 1) << dpr;
    }
}

// The ticker's state through a text's life: asleep until the start delay ends, one repaint
// per pixel while the text moves, one wait through the pause, and no timer at all once the
// text is hidden, its window minimised, or its scrolling ended.
TEST(MarqueeText, TickerSleepsWhileNothingMoves) {
    qint64 now = 0;
    auto& ticker = MarqueeTicker::instance();
    ticker.setClockForTesting([&] { return now; });
    {
        KitWindow win;
        auto* t =
            win.add(new MaybeMarqueeText(QStringLiteral("A long text that cannot fit into its box"),
                                         XFonts::t(24, 0xFFFFFFFF), true));
        t->setFixedWidth(120);
        drainEvents();
        ASSERT_TRUE(t->isScrolling());
        const qint64 start = t->scrollStartMs();
        const double dpr = t->devicePixelRatioF();

        // The start delay: one wake-up armed for its end, nothing moves, nothing repaints.
        EXPECT_FALSE(ticker.isMoving());
        EXPECT_TRUE(ticker.isActive());
        EXPECT_EQ(ticker.nextWakeMs(), start + MaybeMarqueeText::nextMoveMs(0, 1e9, dpr));
        const quint64 before = ticker.repaintsRequested();
        now = start + 300;
        ticker.tick();
        EXPECT_EQ(ticker.repaintsRequested(), before) << "a still text does not repaint";

        // Moving: a tick within the same pixel asks for nothing, the next pixel for one repaint.
        now = start + 600;  // 3 pixels
        ticker.tick();
        EXPECT_TRUE(ticker.isMoving());
        EXPECT_EQ(ticker.repaintsRequested(), before + 1);
        now = start + 616;  // 3.48 pixels
        ticker.tick();
        EXPECT_EQ(ticker.repaintsRequested(), before + 1) << "half a pixel is not drawn";
        EXPECT_EQ(ticker.nextWakeMs(), start + MaybeMarqueeText::nextMoveMs(616, 1e9, dpr));

        // Following the wake-ups to the end of the pass: one repaint per wake-up.
        int wakes = 0;
        while (ticker.isMoving() && wakes < 100000) {
            now = ticker.nextWakeMs();
            const quint64 r = ticker.repaintsRequested();
            ticker.tick();
            ++wakes;
            ASSERT_EQ(ticker.repaintsRequested(), r + 1) << "a wake-up that draws nothing new";
        }
        ASSERT_FALSE(ticker.isMoving());
        EXPECT_EQ(t->currentOffset(), 0);
        // The pause: one wait to its end (and the first pixel after it).
        const qint64 pauseWake = ticker.nextWakeMs();
        EXPECT_GE(pauseWake - now, MaybeMarqueeText::kPauseMs);
        EXPECT_LE(pauseWake - now, MaybeMarqueeText::kPauseMs + 34);
        const quint64 inPause = ticker.repaintsRequested();
        now += 1000;
        ticker.tick();
        EXPECT_EQ(ticker.repaintsRequested(), inPause);
        EXPECT_EQ(ticker.nextWakeMs(), pauseWake) << "still the one wait";

        // Hidden (as in the tray), the ticker has no timer; shown again, it starts over.
        win.window->hide();
        EXPECT_FALSE(t->isScrolling());
        EXPECT_FALSE(ticker.isActive());
        EXPECT_EQ(ticker.nextWakeMs(), -1);
        win.window->show();
        drainEvents();
        EXPECT_TRUE(t->isScrolling());
        EXPECT_TRUE(ticker.isActive());

        // Minimised: Qt still calls the text visible, yet nothing is on screen.
        win.window->setWindowState(Qt::WindowMinimized);
        drainEvents();
        EXPECT_FALSE(t->isScrolling());
        EXPECT_FALSE(ticker.isActive());
        win.window->setWindowState(Qt::WindowNoState);
        drainEvents();
        EXPECT_TRUE(t->isScrolling());

        // The end of the scroll.
        t->setEnableMarquee(false);
        EXPECT_FALSE(ticker.isActive());
        EXPECT_EQ(ticker.nextWakeMs(), -1);
        EXPECT_FALSE(ticker.isMoving());
    }
    ticker.setClockForTesting({});
}

TEST(MarqueeText, ManyTextsShareOneTicker) {
    qint64 now = 0;
    MarqueeTicker::instance().setClockForTesting([&] { return now; });
    {
        KitWindow win(QSize(300, 600));
        for (int i = 0; i < 5; ++i) {
            auto* t = win.add(new MaybeMarqueeText(
                QStringLiteral("A long text that cannot fit into the box %1").arg(i),
                XFonts::t(24, 0xFFFFFFFF), true));
            t->setFixedWidth(100);
        }
        drainEvents();
        EXPECT_EQ(MarqueeTicker::instance().scrollingCount(), 5);
    }
    EXPECT_EQ(MarqueeTicker::instance().scrollingCount(), 0);
    EXPECT_FALSE(MarqueeTicker::instance().isActive());
    MarqueeTicker::instance().setClockForTesting({});
}

TEST(GridLayout, ColumnCountsAndPlaces) {
    struct Row {
        double width, item, spacing;
        int columns;
    } rows[] = {
        {1000, 190, 24, 4},  {100, 190, 24, 1}, {832, 190, 24, 4},
        {831.9, 190, 24, 3}, {0, 190, 24, 1},   {190, 190, 0, 1},
    };
    for (const auto& r : rows) {
        SliverGridDelegateWithFixedSize d{r.item, 260, 30, r.spacing};
        EXPECT_EQ(d.compute(r.width, false).crossAxisCount, r.columns) << r.width;
    }
    LogCapture log;
    SliverGridDelegateWithFixedSize d{190, 260, 30, 24};
    const auto ltr = d.compute(1000, false);
    EXPECT_TRUE(
        log.messages(QStringLiteral("DEBUG"), QStringLiteral("SliverGridDelegateWithFixedSize"))
            .contains(QStringLiteral("crossAxisCount 4")));
    EXPECT_EQ(ltr.tileRect(0), QRectF(0, 0, 190, 260));
    EXPECT_EQ(ltr.tileRect(3), QRectF(3 * 214, 0, 190, 260));
    EXPECT_EQ(ltr.tileRect(5), QRectF(214, 290, 190, 260));
    const auto rtl = d.compute(1000, true);
    EXPECT_EQ(rtl.tileRect(0), QRectF(810, 0, 190, 260));
    EXPECT_EQ(rtl.tileRect(3), QRectF(1000 - 3 * 214 - 190, 0, 190, 260));
    EXPECT_EQ(ltr.rowCount(9), 3);
    EXPECT_EQ(ltr.contentHeight(9), 2 * 290 + 260);
}

TEST(GridWidget, MakesTilesOnlyForRowsInView) {
    KitWindow win(QSize(1000, 600));
    std::vector<int> built;
    auto* grid = win.add(new FixedSizeGrid(SliverGridDelegateWithFixedSize{190, 260, 30, 24},
                                           [&](int i, QWidget* parent) {
                                               built.push_back(i);
                                               return new QWidget(parent);
                                           }),
                         Qt::Alignment());
    grid->setFixedSize(1000, 600);
    grid->setItemCount(400);
    drainEvents();
    // Rows 0..2 are in view (600 / 290): 12 tiles of 400.
    EXPECT_EQ(grid->liveTileCount(), 12);
    grid->verticalScrollBar()->setValue(290 * 50);
    drainEvents();
    EXPECT_EQ(grid->liveTileCount(), 12);
    EXPECT_NE(grid->tileAt(200), nullptr);
    EXPECT_EQ(grid->tileAt(0), nullptr);
    EXPECT_LT(built.size(), 30u);
}

TEST(SearchBar, OneCallPerChangeWithTheWholeText) {
    KitWindow win;
    QStringList calls;
    auto* bar = win.add(new TavrelSearchBar([&](const QString& t) { calls << t; },
                                            [] { return QStringLiteral("Search for games..."); }));
    EXPECT_EQ(bar->field()->placeholderText(), QStringLiteral("Search for games..."));
    LogCapture log;
    bar->field()->setFocus();
    key(bar->field(), Qt::Key_A, QStringLiteral("a"));
    key(bar->field(), Qt::Key_B, QStringLiteral("b"));
    key(bar->field(), Qt::Key_Backspace);
    EXPECT_EQ(calls, (QStringList{QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("a")}));
    EXPECT_EQ(log.messages(QStringLiteral("DEBUG"), QStringLiteral("SearchBar")),
              (QStringList{QStringLiteral("onChanged a"), QStringLiteral("onChanged ab"),
                           QStringLiteral("onChanged a")}));
    EXPECT_EQ(bar->height(), 48);
}

TEST(HighLightTag, TailMakesTheLowerLeftCornerSquare) {
    for (bool tail : {false, true}) {
        KitWindow win(QSize(200, 100), 4.0, false, Qt::black);
        auto* tips =
            win.add(new HighLightTips(QStringLiteral("NEW"), 0xFFFF0000, 0xFFFFFFFF, tail));
        const QImage shot = win.shot();
        const QRectF tag = tips->tagRect();
        const QPoint o = tips->mapTo(win.window.get(), QPoint(0, 0));
        const QPoint lowerLeft = o + QPoint(int(tag.left()) + 1, int(tag.bottom()) - 1);
        const QPoint upperLeft = o + QPoint(int(tag.left()) + 1, int(tag.top()) + 1);
        EXPECT_EQ(shot.pixel(lowerLeft), tail ? 0xFFFF0000u : 0xFF000000u) << tail;
        EXPECT_EQ(shot.pixel(upperLeft), 0xFF000000u) << tail;  // 4-unit radius
    }
}

// Notices queue, 3 s each after a 500 ms fade, and belong to the window, not the page.
TEST(Toasts, QueueAndOutliveTheirPage) {
    ManualTimers timers;
    KitWindow win(QSize(800, 600));
    QPointer<QWidget> page = win.add(new QWidget(), Qt::Alignment());
    QPointer<QWidget> first = new XLabel(QStringLiteral("one"), XTheme::fontMinorInfo());
    QPointer<QWidget> second = new XLabel(QStringLiteral("two"), XTheme::fontMinorInfo());
    ToastHelper::simpleShow(page, first);
    ToastHelper::simpleShow(page, second);
    delete page.data();
    drainEvents();
    auto* overlay = win.window->findChild<ToastOverlay*>();
    ASSERT_NE(overlay, nullptr);
    ASSERT_NE(overlay->current(), nullptr);
    EXPECT_TRUE(overlay->current()->isAncestorOf(first));
    EXPECT_EQ(overlay->queued(), 1);
    ASSERT_EQ(timers.pending.size(), 1u);
    EXPECT_EQ(timers.pending[0].ms, 3500);
    const QRect box = overlay->current()->geometry();
    EXPECT_LE(box.width(), 480);
    EXPECT_GE(box.height(), 38);
    EXPECT_NEAR(box.center().x(), 400, 1);
    EXPECT_GT(box.top(), 300);
    timers.fireDue();  // shown time over: fade out
    ASSERT_EQ(timers.pending.size(), 1u);
    EXPECT_EQ(timers.pending[0].ms, 500);
    timers.fireDue();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    ASSERT_NE(overlay->current(), nullptr);
    EXPECT_TRUE(overlay->current()->isAncestorOf(second));
    timers.fireDue();
    timers.fireDue();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(overlay->current(), nullptr);
    EXPECT_FALSE(second);
}

}  // namespace
}  // namespace tavrel::test
