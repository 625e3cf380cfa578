/*
 * Keeps a mouse-transparent QLabel's text, font and colours in step with its text source, its
 * style and the root's units.
 */
#include "ui/widget/x_label.h"

namespace tavrel {

XLabel::XLabel(TextStyle style, QWidget* parent) : XLabel(QString(), std::move(style), parent) {}

XLabel::XLabel(const QString& text, TextStyle style, QWidget* parent)
    : QLabel(parent), _style(std::move(style)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _source = new TextSource(this);
    connect(_source, &TextSource::textChanged, this, [this] { setText(_source->text()); });
    _source->setText(text);
    // Sets the label directly as well, so it shows the initial text even if the source's setText
    // emits no change.
    setText(text);
    _units = new UnitsBinding(this, [this] { applyMetrics(); });
    applyMetrics();
}

void XLabel::setStyle(const TextStyle& style) {
    _style = style;
    applyMetrics();
}

void XLabel::applyMetrics() {
    setFont(_style.font(_units->units()));
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, _style.qcolor());
    pal.setColor(QPalette::Text, _style.qcolor());
    setPalette(pal);
}

}  // namespace tavrel
