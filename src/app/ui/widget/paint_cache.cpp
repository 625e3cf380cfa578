/*
 * Keeps one device-resolution pixmap and paints into it only when it is missing or when the area,
 * pixel size or ratio differ from the last draw.
 */
#include "ui/widget/paint_cache.h"

#include <cmath>

namespace tavrel {

void PaintCache::draw(QPainter& p, QPointF at, QSizeF size, qreal dpr,
                      const std::function<void(QPainter&)>& paint) {
    const QSize px(int(std::ceil(size.width() * dpr)), int(std::ceil(size.height() * dpr)));
    // A zero-sized area draws nothing and leaves the kept pixmap as it was.
    if (px.isEmpty()) return;
    if (_pixmap.isNull() || _size != size || _pixmap.size() != px ||
        _pixmap.devicePixelRatio() != dpr) {
        _pixmap = QPixmap(px);
        _pixmap.setDevicePixelRatio(dpr);
        _pixmap.fill(Qt::transparent);
        _size = size;
        QPainter face(&_pixmap);
        paint(face);
    }
    p.drawPixmap(at, _pixmap);
}

}  // namespace tavrel
