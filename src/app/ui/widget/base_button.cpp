/*
 * A pressable rounded button whose look follows the mouse state: the constructor builds a centred
 * row of optional icon, label and optional suffix in a child that ignores the mouse, so every
 * press reaches the gesture detector underneath. Each state change calls restyle(), which turns
 * the label's marquee on only for hover and tap and repaints the state-tinted fill. applyMetrics()
 * runs at construction and on each units change; it sets width bounds and then fits the height.
 * For multi-line labels the height is refitted on every layout request.
 */
#include "ui/widget/base_button.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "ui/theme/brand_theme.h"

namespace tavrel {

BaseButton::BaseButton(Options options, QWidget* parent)
    : MouseGestureDetector(parent), _options(std::move(options)) {
    auto* content = new QWidget(this);
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    _row = new QHBoxLayout(content);
    _row->setContentsMargins(0, 0, 0, 0);
    _row->setSpacing(0);
    // The stretches on both ends centre the row whatever the button's width.
    _row->addStretch(1);
    if (_options.icon) {
        _options.icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        _row->addWidget(_options.icon);
    }
    _label = new MaybeMarqueeText(_options.text, XFonts::t(24, 0xFFFFFFFF), false, content);
    if (_options.textProvider) _label->setTextProvider(_options.textProvider);
    _label->setAlignment(Qt::AlignCenter);
    _label->setMaxLines(_options.maxLines);
    _row->addWidget(_label, 0);
    if (_options.suffix) {
        _options.suffix->setAttribute(Qt::WA_TransparentForMouseEvents);
        _row->addWidget(_options.suffix);
    }
    _row->addStretch(1);
    setChild(content);
    // Presses are tracked (and tinted) also without an action.
    setOnTap([this] {
        if (_options.onTap) _options.onTap();
    });
    connect(&provider(), &MouseStateProvider::changed, this, [this] { restyle(); });
    applyMetrics();
}

void BaseButton::setColors(std::optional<QRgb> background, std::optional<QRgb> text) {
    _options.backgroundColor = background;
    _options.textColor = text;
    restyle();
}

QRgb BaseButton::fillColor() const {
    return MouseStateColorExt::getColor(state(),
                                        _options.backgroundColor.value_or(XColors::primary()));
}

void BaseButton::applyMetrics() {
    const double margin = px(16);
    layout()->setContentsMargins(int(std::round(margin)), 0, int(std::round(margin)), 0);
    if (_options.width) {
        setFixedWidth(int(std::round(px(*_options.width))));
    } else {
        setMinimumWidth(0);
        // Without a fixed width the button may shrink to nothing, and it grows up to maxWidth.
        setMaximumWidth(_options.maxWidth ? int(std::round(px(*_options.maxWidth)))
                                          : QWIDGETSIZE_MAX);
    }
    restyle();
    fitHeight();
    updateGeometry();
}

int BaseButton::fittedHeight() const {
    const int h = int(std::round(px(_options.height.value_or(48))));
    if (_options.maxLines <= 1) return h;
    // The label's room is the hinted width less both 16-unit ends and any icon or suffix.
    int w = hintedWidth() - 2 * int(std::round(px(16)));
    if (_options.icon) w -= _options.icon->sizeHint().width();
    if (_options.suffix) w -= _options.suffix->sizeHint().width();
    // Only the extra lines are added: with height 58, a label minimum of 30 and 60 needed at this
    // width, the result is 58 + 60 - 30 = 88.
    return h + _label->heightForWidth(w) - _label->minimumHeight();
}

void BaseButton::fitHeight() {
    const int h = fittedHeight();
    // Resizes only when the fitted height differs from the current size or its bounds, so repeated
    // layout requests change nothing.
    if (h != height() || minimumHeight() != h || maximumHeight() != h) setFixedHeight(h);
}

bool BaseButton::event(QEvent* e) {
    // A new label (another language) may need another number of lines.
    if (e->type() == QEvent::LayoutRequest && _options.maxLines > 1) fitHeight();
    return MouseGestureDetector::event(e);
}

void BaseButton::restyle() {
    const MouseState s = state();
    _label->setStyle(XFonts::t(_options.fontSize.value_or(24),
                               _options.textColor.value_or(XColors::onPrimary())));
    _label->setEnableMarquee(s == MouseState::hover || s == MouseState::tap);
    update();
}

int BaseButton::hintedWidth() const {
    int w = 0;
    if (_options.icon) w += _options.icon->sizeHint().width();
    if (_options.suffix) w += _options.suffix->sizeHint().width();
    // The ends as the layout keeps them (each rounded on its own), and a pixel for the
    // overflow test's own rounding: a label that fits must not scroll on hover.
    w += _label->sizeHint().width() + 1 + 2 * int(std::round(px(16)));
    // A fixed width replaces the summed content width entirely; maxWidth then caps either one.
    if (_options.width) w = int(std::round(px(*_options.width)));
    if (_options.maxWidth) w = std::min(w, int(std::round(px(*_options.maxWidth))));
    return w;
}

QSize BaseButton::sizeHint() const { return QSize(hintedWidth(), fittedHeight()); }

QSize BaseButton::minimumSizeHint() const {
    // Without a fixed width, the button can shrink to its two 16-unit ends, and the label marquees
    // in what is left.
    return QSize(_options.width ? sizeHint().width() : int(std::round(2 * px(16))),
                 sizeHint().height());
}

void BaseButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = px(6);
    QRectF box(rect());
    QPainterPath path;
    if (_options.borderColor) {
        const double bw = px(1);
        // The border's stroke is centred on the path, so the box is inset by half the stroke width
        // to keep the whole border inside the widget.
        box = box.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
        path.addRoundedRect(box, r, r);
        p.fillPath(path, QColor::fromRgba(fillColor()));
        p.setPen(QPen(QColor::fromRgba(*_options.borderColor), bw));
        p.drawPath(path);
        return;
    }
    path.addRoundedRect(box, r, r);
    p.fillPath(path, QColor::fromRgba(fillColor()));
}

}  // namespace tavrel
