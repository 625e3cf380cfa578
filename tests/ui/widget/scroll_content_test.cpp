#include "ui/widget/scroll_content.h"

#include <gtest/gtest.h>

#include <QBackingStore>
#include <QGraphicsOpacityEffect>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>
#include <functional>

#include "support/qt_test_util.h"
#include "support/widget_probe.h"

namespace tavrel {
namespace {

// Translucent bands over whatever lies under them: the backdrop shows in every pixel.
class Bands : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        for (int y = 0; y < height(); y += 12)
            p.fillRect(4, y, width() - 8, 8, QColor::fromHsv((y * 5) % 360, 200, 220, 150));
    }
};

// A panel that paints a checker over all of itself, as the full edition's content area
// paints its tiled pattern.
class Checker : public QWidget {
public:
    explicit Checker(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        for (int y = 0; y < height(); y += 8)
            for (int x = 0; x < width(); x += 8)
                p.fillRect(x, y, 8, 8, ((x + y) / 8) % 2 ? QColor(30, 30, 30) : QColor(60, 40, 40));
    }
};

QImage windowPixels(QWidget& window) {
    QPaintDevice* device = window.backingStore()->paintDevice();
    if (!device || device->devType() != QInternal::Image) return {};
    return static_cast<QImage*>(device)->convertToFormat(QImage::Format_RGB32);
}

QPoint firstDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return QPoint(-2, -2);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return QPoint(x, y);
    return QPoint(-1, -1);
}

// A list over the window's plain background is opaque and a scroll paints only the strip that
// comes in; over a widget that paints or under an effect it stays translucent. Either way the
// window shows, pixel for pixel, what a fresh render of it shows.
TEST(ScrollContent, OpaqueOverAPlainWindowOnlyAndTheWindowShowsWhatARenderShows) {
    struct Case {
        const char* name;
        // Puts a widget between the window and the scroll area (or none): its parent for the
        // scroll area.
        std::function<QWidget*(QWidget* window)> between;
        bool opaque;
        // Qt draws a widget under an effect through a picture of it, in the window and in a
        // render alike, but not to the same pixels.
        bool compare = true;
    };
    const std::vector<Case> cases = {
        {"over the window's colour", [](QWidget* w) { return w; }, true},
        {"over a plain container", [](QWidget* w) { return new QWidget(w); }, true},
        {"over a panel that paints", [](QWidget* w) { return new Checker(w); }, false},
        {"under a graphics effect",
         [](QWidget* w) {
             auto* faded = new QWidget(w);
             auto* effect = new QGraphicsOpacityEffect(faded);
             effect->setOpacity(0.6);
             faded->setGraphicsEffect(effect);
             return faded;
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(220, 200);
        QPalette pal = window.palette();
        pal.setColor(QPalette::Window, QColor(20, 70, 90));
        window.setPalette(pal);
        QWidget* holder = c.between(&window);
        if (holder != &window) holder->setGeometry(0, 0, 220, 200);
        auto* area = new QScrollArea(holder);
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->viewport()->setAutoFillBackground(false);
        auto* content = new ScrollContent;
        content->setMinimumHeight(1200);
        auto* bands = new Bands(content);
        bands->setGeometry(0, 0, 190, 1200);
        area->setWidget(content);
        area->setGeometry(10, 10, 200, 180);
        test::PaintLog log;
        content->installEventFilter(&log);
        window.show();
        ASSERT_TRUE(test::spinUntil(
            [&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 3000));
        test::drainEvents();
        EXPECT_EQ(content->testAttribute(Qt::WA_OpaquePaintEvent), c.opaque);
        const int high = area->viewport()->height();
        int at = 0;
        for (int to : {13, 40, 27, 400}) {
            SCOPED_TRACE(to);
            log.painted = QRegion();
            area->verticalScrollBar()->setValue(to);
            QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest);
            test::drainEvents();
            const int moved = std::min(std::abs(to - at), high);
            at = to;
            if (c.opaque) {
                EXPECT_LE(log.painted.boundingRect().height(), moved) << "the strip";
            }
            if (!c.compare) continue;
            const QImage shown = windowPixels(window);
            ASSERT_FALSE(shown.isNull());
            // Rendered afresh the way the window paints it: its colour, then its widgets.
            QImage fresh(window.size(), QImage::Format_RGB32);
            fresh.fill(window.palette().color(QPalette::Window));
            window.render(&fresh, QPoint(), QRegion(), QWidget::DrawChildren);
            const QPoint d = firstDifference(shown, fresh);
            EXPECT_EQ(d, QPoint(-1, -1)) << std::hex << (d.x() >= 0 ? shown.pixel(d) : 0) << " "
                                         << (d.x() >= 0 ? fresh.pixel(d) : 0);
        }
    }
}

}  // namespace
}  // namespace tavrel
