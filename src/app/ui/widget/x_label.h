#pragma once

#include <QLabel>

#include "ui/theme/font.h"
#include "ui/widget/text_source.h"
#include "ui/widget/units.h"

namespace tavrel {

// A plain label in a text style; fonts follow the root's units and the text its source.
// Transparent for the mouse (a decoration of whatever holds it).
class XLabel : public QLabel {
    Q_OBJECT
public:
    XLabel(TextStyle style, QWidget* parent = nullptr);
    XLabel(const QString& text, TextStyle style, QWidget* parent = nullptr);

    void setTextProvider(TextSource::Provider provider) {
        _source->setProvider(std::move(provider));
    }
    void setFixedText(const QString& text) { _source->setText(text); }
    void setStyle(const TextStyle& style);
    const TextStyle& style() const { return _style; }

private:
    void applyMetrics();
    TextStyle _style;
    TextSource* _source;
    UnitsBinding* _units;
};

}  // namespace tavrel
