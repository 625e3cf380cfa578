#pragma once

#include <QImage>
#include <QWidget>
#include <optional>

#include "ui/theme/font.h"
#include "ui/widget/text_source.h"
#include "ui/widget/units.h"

namespace tavrel {

// A small coloured tag (radius 4 units, 4 units of margin), optionally a speech bubble whose
// tail (the tinted "images/ic_triangle_2.svg", 5 × 5 units) sits at its square lower-left
// corner.
class HighLightTips : public QWidget {
    Q_OBJECT
public:
    HighLightTips(const QString& text, QRgb backgroundColor, QRgb textColor, bool showTail,
                  std::optional<TextStyle> textStyle = std::nullopt, QWidget* parent = nullptr);

    void setTextProvider(TextSource::Provider p) { _source->setProvider(std::move(p)); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The tag's box (without the tail), in this widget's coordinates.
    QRectF tagRect() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void applyMetrics();
    TextStyle _style;
    QRgb _background;
    bool _showTail;
    TextSource* _source;
    UnitsBinding* _units;
    QFont _font;
    QImage _tail;
    bool _tailLoaded = false;
};

}  // namespace tavrel
