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
        // More than 1: a label too long for the capped width wraps, and each further line
        // adds its height to the button's.
        int maxLines = 1;
    };

    explicit BaseButton(Options options, QWidget* parent = nullptr);

    void setButtonOnTap(std::function<void()> onTap) { _options.onTap = std::move(onTap); }
    void setColors(std::optional<QRgb> background, std::optional<QRgb> text);
    MaybeMarqueeText* label() const { return _label; }
    QWidget* icon() const { return _options.icon; }
    QRgb fillColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void unitsChanged() override { applyMetrics(); }

private:
    void applyMetrics();
    void restyle();
    // The height for the lines the label needs at the width the button asks for.
    int fittedHeight() const;
    int hintedWidth() const;
    void fitHeight();

    Options _options;
    QHBoxLayout* _row;
    MaybeMarqueeText* _label;
};

}  // namespace tavrel
