/*
 * Paints a small tag with rounded corners behind one line of text, optionally with a triangular
 * tail image joined at its lower-left corner. Its font, its fixed size and the tail's size all
 * come from the current units: applyMetrics recomputes them whenever the UnitsBinding reports a
 * change. A text change only triggers a new layout and a repaint. The tail is rendered lazily on
 * the first paint after each metrics change, then kept.
 */
#include "ui/widget/highlight_tips.h"

#include <QFile>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "ui/theme/assets.h"
#include "ui/theme/image_ops.h"
#include "ui/widget/svg_icon.h"
#include "utils/log/xlog.h"

namespace tavrel {

HighLightTips::HighLightTips(const QString& text, QRgb backgroundColor, QRgb textColor,
                             bool showTail, std::optional<TextStyle> textStyle, QWidget* parent)
    : QWidget(parent),
      _style(textStyle.value_or(XTheme::fontSubPriorityInfo(textColor))),
      _background(backgroundColor),
      _showTail(showTail) {
    // Clicks and hovers pass through to whatever lies underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _source = new TextSource(this);
    _source->setText(text);
    connect(_source, &TextSource::textChanged, this, [this] {
        updateGeometry();
        update();
    });
    _units = new UnitsBinding(this, [this] { applyMetrics(); });
    applyMetrics();
}

void HighLightTips::applyMetrics() {
    _font = _style.font(_units->units());
    // Makes the next paint render the tail again, at the new unit size.
    _tailLoaded = false;
    // Also runs after construction, where a subclass's size is the one wanted.
    // NOLINTNEXTLINE(clang-analyzer-optin.cplusplus.VirtualCall)
    setFixedSize(sizeHint());
    update();
}

QSize HighLightTips::sizeHint() const {
    const QFontMetricsF fm(_font);
    const double m = _units->px(4);
    // The tail is drawn one unit into the tag, so it adds only 5 − 1 units to the width. At 1 px
    // per unit, that is 4 extra pixels.
    const double tail = _showTail ? _units->px(5) - _units->px(1) : 0;
    return QSize(int(std::ceil(fm.horizontalAdvance(_source->text()) + 2 * m + tail)),
                 int(std::ceil(fm.height() + 2 * m)));
}

QRectF HighLightTips::tagRect() const {
    const double tail = _showTail ? _units->px(5) - _units->px(1) : 0;
    // The tag is the whole widget minus the tail's strip on the left, or the whole widget when
    // there is no tail.
    return QRectF(tail, 0, width() - tail, height());
}

void HighLightTips::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tag = tagRect();
    const double r = _units->px(4);
    QPainterPath path;
    // Rounded at every corner except the lower left under a tail.
    path.moveTo(tag.left() + r, tag.top());
    path.lineTo(tag.right() - r, tag.top());
    path.arcTo(QRectF(tag.right() - 2 * r, tag.top(), 2 * r, 2 * r), 90, -90);
    path.lineTo(tag.right(), tag.bottom() - r);
    path.arcTo(QRectF(tag.right() - 2 * r, tag.bottom() - 2 * r, 2 * r, 2 * r), 0, -90);
    // With a tail, the lower-left corner is left square so the triangle meets a straight edge.
    if (_showTail) {
        path.lineTo(tag.left(), tag.bottom());
    } else {
        path.lineTo(tag.left() + r, tag.bottom());
        path.arcTo(QRectF(tag.left(), tag.bottom() - 2 * r, 2 * r, 2 * r), 270, -90);
    }
    path.lineTo(tag.left(), tag.top() + r);
    path.arcTo(QRectF(tag.left(), tag.top(), 2 * r, 2 * r), 180, -90);
    path.closeSubpath();
    p.fillPath(path, QColor::fromRgba(_background));

    if (_showTail) {
        const double s = _units->px(5);
        // This runs once per metrics change. A missing or unreadable asset is logged once and
        // leaves _tail null, and nothing retries until the metrics change again.
        if (!_tailLoaded) {
            _tailLoaded = true;
            QFile file(Assets::path(QStringLiteral("images/ic_triangle_2.svg")));
            QImage shape;
            if (file.open(QIODevice::ReadOnly))
                shape = SvgIcon::render(file.readAll(), QSizeF(s, s), devicePixelRatioF());
            if (shape.isNull())
                TdLog::e(QStringLiteral("HighLightTips"),
                         QStringLiteral("cannot show the asset images/ic_triangle_2.svg"));
            // The shape is tinted with the background colour, so the tail matches the tag it
            // belongs to.
            _tail = shape.isNull() ? QImage() : tintSourceIn(shape, QColor::fromRgba(_background));
        }
        // Moved 1 unit right, so it touches the tag; aligned at the bottom edge.
        if (!_tail.isNull())
            p.drawImage(QPointF(tag.left() - s + _units->px(1), height() - s), _tail);
    }

    p.setFont(_font);
    p.setPen(_style.qcolor());
    const QFontMetricsF fm(_font);
    const double m = _units->px(4);
    // The baseline sits one margin below the top plus the ascent; the text starts one margin in
    // from the tag, past the tail.
    p.drawText(QPointF(tag.left() + m, m + fm.ascent()), _source->text());
}

}  // namespace tavrel
