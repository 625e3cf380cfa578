#include "ui/widget/scroll_bar.h"

#include <gtest/gtest.h>

#include <QBackingStore>
#include <QPaintEvent>
#include <QStyleOptionSlider>
#include <QWindow>

#include "support/qt_test_util.h"

namespace tavrel {
namespace {

class PaintLog : public QObject {
public:
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
        return false;
    }
};

QRect handleOf(QScrollBar* bar) {
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.subControls = QStyle::SC_All;
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider,
                                        bar);
}

// A step inside the range repaints the handle's old and new place only, a step to or from
// either end the whole bar; after each, the window shows what a whole repaint shows.
TEST(ScrollBar, AStepRepaintsTheHandleOnlyAndTheBarLooksAsRepaintedWhole) {
    QWidget window;
    window.resize(40, 320);
    auto* bar = new ScrollBar(Qt::Vertical, &window);
    bar->setRange(0, 1000);
    bar->setPageStep(100);
    bar->setGeometry(10, 10, 16, 300);
    PaintLog log;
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
        const QRect before = handleOf(bar);
        log.painted = QRegion();
        bar->setValue(s.to);
        QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest);
        test::drainEvents();
        if (s.whole)
            EXPECT_EQ(log.painted.boundingRect(), bar->rect());
        else
            EXPECT_LE(log.painted.boundingRect().height(), (before | handleOf(bar)).height() + 6)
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
            << handleOf(bar).y() << "+" << handleOf(bar).height() << " before " << before.y();
    }
}

}  // namespace
}  // namespace tavrel
