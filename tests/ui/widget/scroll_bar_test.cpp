/*
 * Tests which parts of a ScrollBar get repainted when its value or range changes. A PaintLog event
 * filter gathers the region of each paint event on the bar. The test steps through a table of
 * values and compares that region with the handle's rectangle before and after the step, and with
 * the arrow buttons' rectangles as the style reports them. After each step it also compares the
 * window's backing store, pixel for pixel, with a fresh render of the whole window, so a partial
 * repaint must leave exactly what a full repaint would.
 */
#include "ui/widget/scroll_bar.h"

#include <gtest/gtest.h>

#include <QBackingStore>
#include <QPaintEvent>
#include <QStyleOptionSlider>
#include <QWindow>

#include "support/qt_test_util.h"
#include "support/widget_probe.h"

namespace tavrel {
namespace {

// A step repaints the handle's old and new place only, and a step to or from either end the
// arrow buttons as well, never the whole groove; a change of the range repaints the whole bar.
// After each, the window shows what a whole repaint shows.
TEST(ScrollBar, AStepRepaintsTheHandleOnlyAndTheBarLooksAsRepaintedWhole) {
    QWidget window;
    window.resize(40, 320);
    auto* bar = new ScrollBar(Qt::Vertical, &window);
    bar->setRange(0, 1000);
    bar->setPageStep(100);
    bar->setGeometry(10, 10, 16, 300);
    test::PaintLog log;
    bar->installEventFilter(&log);
    window.show();
    // Paints only reach the backing store once the window is exposed, and the pixel check reads
    // that store.
    ASSERT_TRUE(test::spinUntil(
        [&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 3000));
    test::drainEvents();
    // Fills a style option from the bar's current state and asks the style for the add-line and
    // sub-line rectangles, each grown by one pixel. It is called after each step, because these
    // rectangles depend on the value.
    const auto buttons = [bar] {
        QStyleOptionSlider opt;
        opt.initFrom(bar);
        opt.orientation = bar->orientation();
        opt.minimum = bar->minimum();
        opt.maximum = bar->maximum();
        opt.sliderPosition = bar->sliderPosition();
        opt.sliderValue = bar->value();
        opt.pageStep = bar->pageStep();
        opt.singleStep = bar->singleStep();
        opt.subControls = QStyle::SC_All;
        QRegion r;
        for (auto c : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine})
            r += bar->style()
                     ->subControlRect(QStyle::CC_ScrollBar, &opt, c, bar)
                     .adjusted(-1, -1, 1, 1);
        return r;
    };
    enum class Paint { handle, handleAndButtons, whole };
    struct Step {
        int to;
        Paint paint;
        int rangeEnd = 1000;
    };
    // Steps to or from either end of the range (0 to 10, reaching 1000, leaving 1000, reaching 0)
    // expect the buttons to be repainted as well. The step to 480 with a range end of 2000 changes
    // only the range: the handle moves and shrinks, so the whole bar is repainted.
    const Step steps[] = {{10, Paint::handleAndButtons},
                          {200, Paint::handle},
                          {205, Paint::handle},
                          {640, Paint::handle},
                          {1000, Paint::handleAndButtons},
                          {500, Paint::handleAndButtons},
                          {480, Paint::handle},
                          {480, Paint::whole, 2000},
                          {470, Paint::handle, 2000},
                          {0, Paint::handleAndButtons, 2000}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.to);
        const QRect before = test::sliderRect(bar);
        // The log is cleared before the range change, so a repaint caused by setRange is caught as
        // well.
        log.painted = QRegion();
        if (bar->maximum() != s.rangeEnd) bar->setRange(0, s.rangeEnd);
        bar->setValue(s.to);
        // Sends the pending update request now, so that the paint caused by this step happens
        // before the log is read.
        QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest);
        test::drainEvents();
        // The handle's old and new rectangles, each grown by 3 pixels on every side.
        const QRegion handles =
            QRegion(before.adjusted(-3, -3, 3, 3)) + test::sliderRect(bar).adjusted(-3, -3, 3, 3);
        switch (s.paint) {
        case Paint::whole:
            EXPECT_EQ(log.painted.boundingRect(), bar->rect());
            break;
        case Paint::handle:
            EXPECT_TRUE((log.painted - handles).isEmpty()) << "beyond the handle";
            break;
        case Paint::handleAndButtons:
            EXPECT_TRUE((log.painted - handles - buttons()).isEmpty())
                << "beyond the handle and the buttons";
            // Guards against a step that repaints the whole bar, which would pass the subset check
            // above.
            EXPECT_FALSE((QRegion(bar->rect()) - log.painted).isEmpty()) << "the whole bar";
            break;
        }
        QPaintDevice* device = window.backingStore()->paintDevice();
        // The comparison reads the store's paint device as an image, so a raster backing store is
        // required.
        ASSERT_EQ(device->devType(), QInternal::Image);
        const QImage shown = static_cast<QImage*>(device)->convertToFormat(QImage::Format_RGB32);
        QImage fresh(window.size(), QImage::Format_RGB32);
        fresh.fill(window.palette().color(QPalette::Window));
        window.render(&fresh, QPoint(), QRegion(), QWidget::DrawChildren);
        QPoint d(-1, -1);
        // Both loops stop at the first pixel that differs, so d holds that pixel, or (-1,-1) if
        // there is none.
        for (int y = 0; y < shown.height() && d.x() < 0; ++y)
            for (int x = 0; x < shown.width() && d.x() < 0; ++x)
                if (shown.pixel(x, y) != fresh.pixel(x, y)) d = QPoint(x, y);
        EXPECT_EQ(d, QPoint(-1, -1))
            << "the window differs from a whole repaint at " << d.x() << "," << d.y() << " handle "
            << test::sliderRect(bar).y() << "+" << test::sliderRect(bar).height() << " before "
            << before.y();
    }
}

}  // namespace
}  // namespace tavrel
