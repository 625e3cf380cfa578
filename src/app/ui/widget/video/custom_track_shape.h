#pragma once

// The volume slider's track: the whole box wide, centred vertically, with no room kept for
// the thumb at the ends.
#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace tavrel {

struct CustomTrackShape {
    static QRectF getPreferredRect(QSizeF sliderBox, double trackHeight,
                                   QPointF offset = QPointF()) {
        return QRectF(offset.x(), offset.y() + (sliderBox.height() - trackHeight) / 2,
                      sliderBox.width(), trackHeight);
    }
};

}  // namespace tavrel
