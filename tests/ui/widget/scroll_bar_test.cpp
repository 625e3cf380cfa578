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

// A step inside the range repaints the handle's old and new place only, a step to or from
// either end the whole bar; after each, the window shows what a whole repaint shows.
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
    ASSERT_TRUE(test::spinUntil(
        [&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 3000));
    test::drainEvents();
    struct Step {
        int to;
        bool whole;
    };
    const Step steps[] = {{10, true},   {200, false}, {205, false}, {640, false},
                          {1000, true}, {500, true},  {480, false}, {0, true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.to);
        const QRect before = test::sliderRect(bar);
        log.painted = QRegion();
        bar->setValue(s.to);
        QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest);
        test::drainEvents();
        if (s.whole)
            EXPECT_EQ(log.painted.boundingRect(), bar->rect());
        else
            EXPECT_LE(log.painted.boundingRect().height(),
                      (before | test::sliderRect(bar)).height() + 6)
                << "beyond the handle";
        QPaintDevice* device = window.backingStore()->paintDevice();
        ASSERT_EQ(device->devType(), QInternal::Image);
        const QImage shown = static_cast<QImage*>(device)->convertToFormat(QImage::Format_RGB32);
        QImage fresh(window.size(), QImage::Format_RGB32);
        fresh.fill(window.palette().color(QPalette::Window));
        window.render(&fresh, QPoint(), QRegion(), QWidget::DrawChildren);
        QPoint d(-1, -1);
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
