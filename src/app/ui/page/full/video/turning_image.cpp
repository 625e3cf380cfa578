/*
 * Draws a loading picture rotated by the angle a shared QVariantAnimation reports; each value
 * change stores the angle and schedules a repaint.
 */
#include "ui/page/full/video/turning_image.h"

#include <QPainter>
#include <QVariantAnimation>

#include "ui/page/full/video/video_metrics.h"
#include "ui/theme/assets.h"

namespace tavrel {

using video::bindUnits;
using video::upx;

TurningImage::TurningImage(QVariantAnimation* turn, QWidget* parent)
    : QWidget(parent), _image(Assets::path(QStringLiteral("images/ic_loading_2.png"))) {
    setObjectName(QStringLiteral("VideoLoadingImage"));
    connect(turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _angle = v.toDouble();
        update();
    });
    bindUnits(this, [this](const UnitsBinding& u) { setFixedSize(upx(u, 48), upx(u, 48)); });
}

void TurningImage::paintEvent(QPaintEvent*) {
    // Nothing is drawn when the asset could not be loaded.
    if (_image.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Moving the origin to the centre makes the rotation turn the picture about its middle; the
    // target rect is then offset by half the size, e.g. -24, -24 for a 48-pixel widget.
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(_angle);
    p.drawImage(QRectF(-width() / 2.0, -height() / 2.0, width(), height()), _image);
}

}  // namespace tavrel
