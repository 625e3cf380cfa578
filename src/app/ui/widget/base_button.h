#pragma once

#include <QRgb>
#include <functional>
#include <optional>

#include "ui/widget/marquee_text.h"
#include "ui/widget/mouse_gesture_detector.h"

class QHBoxLayout;

namespace tavrel {

// The general button: a rounded box (6 units) in the background colour, lightened on hover
// and press, with an optional icon, the label and an optional suffix in a centred row. The
// label scrolls while the mouse is over a button it does not fit. Sizes in units.
class BaseButton : public MouseGestureDetector {
    Q_OBJECT
public:
    struct Options {
        QWidget* icon = nullptr;
        QWidget* suffix = nullptr;
        QString text;
        TextSource::Provider textProvider;    // re-read after each load of the messages
        std::optional<QRgb> backgroundColor;  // none: the brand's primary
        std::optional<QRgb> borderColor;      // none: no border
        std::optional<QRgb> textColor;        // none: the brand's on-primary
        std::function<void()> onTap;          // none: no action (still tinted)
        std::optional<double> width;
        std::optional<double> height;    // none: 48
        std::optional<double> maxWidth;  // none: unbounded
        std::optional<double> fontSize;  // none: 24
    };

    explicit BaseButton(Options options, QWidget* parent = nullptr);

    void setButtonOnTap(std::function<void()> onTap) { _options.onTap = std::move(onTap); }
    void setColors(std::optional<QRgb> background, std::optional<QRgb> text);
    MaybeMarqueeText* label() const { return _label; }
    QRgb fillColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void unitsChanged() override { applyMetrics(); }

private:
    void applyMetrics();
    void restyle();

    Options _options;
    QHBoxLayout* _row;
    MaybeMarqueeText* _label;
};

}  // namespace tavrel
