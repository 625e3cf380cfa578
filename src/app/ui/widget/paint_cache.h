#pragma once

#include <QPainter>
#include <QPixmap>
#include <QSizeF>
#include <functional>

namespace tavrel {

// What a widget paints the same way until its inputs change (a card's clipped, scaled picture
// with its badges), drawn once into a pixmap and blitted after: a list that scrolls repaints
// each of its tiles several times a second. The owner calls invalidate() whenever an input
// changes; a new size or pixel ratio draws it again by itself.
class PaintCache {
public:
    void invalidate() { _pixmap = QPixmap(); }
    bool valid() const { return !_pixmap.isNull(); }

    // Draws `paint` (in logical pixels, origin at the top left of a `size` area) into the kept
    // pixmap when needed, then the pixmap at `at`.
    void draw(QPainter& p, QPointF at, QSizeF size, qreal dpr,
              const std::function<void(QPainter&)>& paint);

private:
    QPixmap _pixmap;
    QSizeF _size;
};

}  // namespace tavrel
