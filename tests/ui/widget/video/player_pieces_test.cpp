#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>

#include "support/log_capture.h"
#include "ui/widget/video/custom_cursor_page.h"
#include "ui/widget/video/custom_track_shape.h"

using namespace tavrel;

namespace {

void moveTo(QWidget* w, QPointF local, Qt::MouseButtons buttons = Qt::NoButton) {
    QMouseEvent move(QEvent::MouseMove, local, w->mapTo(w->window(), local), w->mapToGlobal(local),
                     Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

}  // namespace

TEST(CustomCursorPageTest, AMoveDrawsTheArrowTipThereAndLogsOneRecordPerMove) {
    QWidget window;
    window.resize(400, 300);
    auto* overlay = new QWidget;
    auto* button = new QPushButton(QStringLiteral("x"), overlay);
    button->setGeometry(80, 180, 60, 40);
    auto* page = new CustomCursorPage(overlay, &window);
    page->setGeometry(0, 0, 400, 300);
    window.show();

    // Until the first move the arrow is at the origin.
    QImage before(window.size(), QImage::Format_ARGB32_Premultiplied);
    before.fill(Qt::black);
    page->painter()->render(&before);
    EXPECT_EQ(QColor(before.pixel(2, 8)), QColor(Qt::white));

    test::LogCapture log;
    // Over the nested button (its parents see the move again as it goes up unaccepted), in its own
    // coordinates: (20.5, 20) there is (100.5, 200) in the window.
    moveTo(button, QPointF(20.5, 20));
    EXPECT_EQ(page->state()->position(), QPointF(100.5, 200));
    EXPECT_EQ(log.messages(QStringLiteral("DEBUG"), QStringLiteral("_CustomCursorPageState")),
              QStringList{QStringLiteral("(100.5, 200)")});
    EXPECT_EQ(page->painter()->repaintRequests(), 1);

    QImage img(window.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    page->painter()->render(&img);
    const auto px = [&](double x, double y) { return QColor(img.pixel(int(x), int(y))); };
    EXPECT_EQ(px(102.5, 208), QColor(Qt::white)) << "inside the arrow";
    EXPECT_EQ(px(103.5, 210), QColor(Qt::white)) << "the body";
    EXPECT_EQ(px(97, 205), QColor(Qt::black)) << "left of the tip";
    EXPECT_EQ(px(113, 213), QColor(Qt::black)) << "right of the wing";
    EXPECT_EQ(px(2, 8), QColor(Qt::black)) << "the old arrow is gone";
    // The outline: the left edge's pixel column is dark, not white.
    EXPECT_LT(px(100, 210).lightness(), 128);

    // The same position again: logged again, no repaint.
    moveTo(button, QPointF(20.5, 20), Qt::LeftButton);
    EXPECT_EQ(
        log.messages(QStringLiteral("DEBUG"), QStringLiteral("_CustomCursorPageState")).size(), 2);
    EXPECT_EQ(page->painter()->repaintRequests(), 1);

    // A widget added to the overlay later is followed too.
    auto* late = new QWidget(overlay);
    late->setGeometry(300, 10, 50, 50);
    moveTo(late, QPointF(5, 5));
    EXPECT_EQ(page->state()->position(), QPointF(305, 15));
    EXPECT_TRUE(page->painter()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(CustomTrackShapeTest, TheTrackSpansTheBoxCentredAtTheThemeHeight) {
    struct Case {
        QSizeF box;
        QPointF offset;
        QRectF expected;
    } cases[] = {
        {{52, 20}, {}, {0, 9.4, 52, 1.2}},
        {{52, 20}, {12, 4}, {12, 13.4, 52, 1.2}},
        {{52, 1}, {}, {0, -0.1, 52, 1.2}},  // a box lower than the track: centred all the same
    };
    for (const auto& c : cases) {
        const QRectF r = CustomTrackShape::getPreferredRect(c.box, 1.2, c.offset);
        EXPECT_DOUBLE_EQ(r.x(), c.expected.x());
        EXPECT_NEAR(r.y(), c.expected.y(), 1e-12);
        EXPECT_DOUBLE_EQ(r.width(), c.expected.width());
        EXPECT_DOUBLE_EQ(r.height(), c.expected.height());
    }
}
