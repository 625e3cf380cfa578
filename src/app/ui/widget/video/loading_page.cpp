/*
 * Draws the loading spinner. A looping animation drives a phase from 0 to 1 every 1.4 s while the
 * page is shown. Each phase change repaints a cyan arc, centred on black, whose start angle turns
 * and whose sweep grows and shrinks.
 */
#include "ui/widget/video/loading_page.h"

#include <QPainter>
#include <cmath>

#include "ui/widget/units.h"

namespace tavrel {

LoadingPage::LoadingPage(QWidget* parent) : QWidget(parent) {
    _spin.setStartValue(0.0);
    _spin.setEndValue(1.0);
    _spin.setDuration(1400);
    // A loop count of -1 repeats until stopped, so the arc turns for as long as the page is shown.
    _spin.setLoopCount(-1);
    connect(&_spin, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setPhase(v.toDouble()); });
}

void LoadingPage::setPhase(double phase) {
    _phase = phase;
    update();
}

void LoadingPage::showEvent(QShowEvent* event) {
    // The animation runs only between show and hide, so a hidden page does no repaint work.
    _spin.start();
    QWidget::showEvent(event);
}

void LoadingPage::hideEvent(QHideEvent* event) {
    _spin.stop();
    QWidget::hideEvent(event);
}

void LoadingPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const auto& units = Units::of(this);
    const double d = units.px(36), stroke = units.px(4);
    QRectF box(0, 0, d, d);
    box.moveCenter(QRectF(rect()).center());
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor::fromRgba(kColor), stroke);
    pen.setCapStyle(Qt::SquareCap);
    p.setPen(pen);
    // A quarter-to-three-quarter arc that grows and shrinks while it turns.
    const double sweep = 90 + 180 * std::abs(std::sin(_phase * 3.14159265358979));
    // Qt angles are in sixteenths of a degree, and a negative start angle turns clockwise, so each
    // phase cycle makes two turns. The sweep is 90° at phase 0, 270° at phase 0.5 and 90° again at
    // phase 1.
    p.drawArc(box, int(-_phase * 360 * 16 * 2), int(sweep * 16));
}

}  // namespace tavrel
