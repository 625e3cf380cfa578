#pragma once

#include <QGradientStops>
#include <QVariantAnimation>

#include "ui/widget/marquee_text.h"
#include "ui/widget/mouse_gesture_detector.h"

namespace tavrel {

// A button whose background fills from the left with the brand colour as a task advances;
// the label is drawn in the on-primary colour over the filled part and in the brand colour
// (lightened on hover and press) over the rest. Sizes in units.
class ProgressButton : public MouseGestureDetector {
    Q_OBJECT
public:
    ProgressButton(QString text, double progress, double widthUnits, double heightUnits,
                   std::optional<double> fontSizeUnits = std::nullopt,
                   std::function<void()> onTap = nullptr, QWidget* parent = nullptr);

    // Progress is kept within [0, 1]; not-a-number (an unknown length) reads as 0.
    static double sanitize(double progress);
    // A hard edge at `progress` with a blend one hundredth wide that never passes 1.
    static QGradientStops edgeStops(double progress, QColor filled, QColor rest);

    void setProgress(double progress);
    double progress() const { return _progress; }
    void setText(const QString& text) { _label->setText(text); }
    void setTextProvider(TextSource::Provider p) { _label->setTextProvider(std::move(p)); }
    MaybeMarqueeText* label() const { return _label; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void unitsChanged() override { applyMetrics(); }
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyMetrics();
    void restyle();

    double _progress;
    double _widthUnits, _heightUnits;
    std::optional<double> _fontSizeUnits;
    MaybeMarqueeText* _label;
    QWidget* _tint;
};

// A progress button that eases every change of its value over 300 ms (cubic Bézier
// 0, 0, 0.58, 1) and by default labels itself with the percentage.
class SmoothProgressButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 300;

    SmoothProgressButton(double progress, double widthUnits, double heightUnits,
                         std::optional<double> fontSizeUnits = std::nullopt,
                         std::optional<QString> text = std::nullopt,
                         std::function<void()> onTap = nullptr, QWidget* parent = nullptr);

    // "13%" for 0.125 (halves away from zero); "0%" for not-a-number.
    static QString percentLabel(double value);
    static QEasingCurve easing();

    // A value that differs from the last one given (exactly; not-a-number always differs)
    // eases from the value shown to it.
    void setProgress(double progress);
    double shownProgress() const { return _shown; }
    QVariantAnimation* animation() { return &_animation; }
    ProgressButton* button() const { return _button; }

private:
    void showValue(double value);

    double _target;
    double _shown;
    std::optional<QString> _text;
    QVariantAnimation _animation;
    ProgressButton* _button;
};

}  // namespace tavrel
