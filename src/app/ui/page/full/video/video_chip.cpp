/*
 * Paints a rounded pill behind a centred label, in the brand colour when the chip was built
 * selected and in a faint fill otherwise, then lets the gesture detector paint its hover layer on
 * top. The radius, padding, minimum width and height are in units and are applied again whenever
 * the chip's units change.
 */
#include "ui/page/full/video/video_chip.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "ui/page/full/video/video_metrics.h"
#include "ui/theme/brand_theme.h"
#include "ui/theme/font.h"
#include "ui/widget/x_label.h"

namespace tavrel {

using video::bindUnits;
using video::upx;

namespace {
constexpr QRgb kChipFill = 0x1AFFFFFF;
}  // namespace

VideoChip::VideoChip(VideoPageTab tab, bool selected, QWidget* parent)
    : MouseGestureDetector(parent), _selected(selected) {
    setObjectName(QStringLiteral("VideoChip:") + toString(tab));
    setShowHoverBackground(true);
    _label = new XLabel(
        selected ? XTheme::fontPriorityTitle(XColors::onPrimary()) : XTheme::fontSubTitle(), this);
    _label->setAlignment(Qt::AlignCenter);
    setChild(_label);
    bindUnits(this, [this](const UnitsBinding& u) {
        _radius = u.px(6);
        _label->setContentsMargins(upx(u, 24), 0, upx(u, 24), 0);
        _minWidth = upx(u, 160);
        setFixedHeight(upx(u, 48));
        updateGeometry();
    });
}

void VideoChip::setText(const QString& text) {
    // Returning early on unchanged text avoids a relayout each time the body refreshes with the
    // same counts.
    if (_label->text() == text) return;
    _label->setFixedText(text);
    updateGeometry();
}

QString VideoChip::text() const { return _label->text(); }

QSize VideoChip::sizeHint() const {
    // The width is the 160-unit minimum, or the label's width when that is larger; the height is
    // the fixed height.
    return {std::max(_minWidth, _label->sizeHint().width()), height()};
}

void VideoChip::paintEvent(QPaintEvent* e) {
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), _radius, _radius);
        p.fillPath(path, QColor::fromRgba(_selected ? XColors::primary() : kChipFill));
    }
    MouseGestureDetector::paintEvent(e);
}

}  // namespace tavrel
