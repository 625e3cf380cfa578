/*
 * Draws an SVG asset into a square widget whose side follows the units of its root and turns the
 * picture about its centre by quarter turns. The side is re-applied each time the bound units
 * change, and a new turn count only schedules a repaint.
 */
#include "ui/widget/turned_svg.h"

#include <QPainter>
#include <cmath>

#include "ui/theme/assets.h"
#include "ui/widget/units.h"

namespace tavrel {

TurnedSvg::TurnedSvg(const QString& asset, double sizeUnits, QWidget* parent)
    : QWidget(parent), _renderer(Assets::path(asset)), _size(sizeUnits) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _units = new UnitsBinding(this, [this] { applyMetrics(); });
    applyMetrics();
}

void TurnedSvg::applyMetrics() {
    // Rounded to whole pixels: 24 units at factor 0.75 give 18 px, and at factor 0.8 give 19.2, so
    // 19 px.
    const int side = int(std::round(_units->px(_size)));
    setFixedSize(side, side);
}

void TurnedSvg::setQuarterTurns(int turns) {
    if (turns == _turns) return;
    _turns = turns;
    update();
}

void TurnedSvg::paintEvent(QPaintEvent*) {
    if (!_renderer.isValid()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Turning about the centre keeps the square picture inside the same box for any number of
    // quarter turns.
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(90.0 * _turns);
    _renderer.render(&p, QRectF(-width() / 2.0, -height() / 2.0, width(), height()));
}

}  // namespace tavrel
