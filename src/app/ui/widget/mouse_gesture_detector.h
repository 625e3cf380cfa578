#pragma once

#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "ui/widget/mouse_state.h"
#include "ui/widget/units.h"

namespace tavrel {

// Tracks hover and press over its area and publishes them through its MouseStateProvider to
// the content it holds. With an onTap callback, a left press then release inside is a tap
// (a release outside cancels) and a right release is the secondary tap; without one, presses
// are not tracked. The kit's decorative children are transparent for the mouse, so presses
// on them reach the detector; a nested detector takes its own.
class MouseGestureDetector : public QWidget {
    Q_OBJECT
public:
    struct TapUpDetails {
        QPointF localPosition;
        QPointF globalPosition;
    };
    using Builder = std::function<QWidget*(MouseStateProvider& provider, QWidget* parent)>;

    explicit MouseGestureDetector(QWidget* parent = nullptr);

    // The content, built with this detector's provider; it fills the detector.
    void setChild(const Builder& builder);
    void setChild(QWidget* child);
    QWidget* child() const { return _child; }

    void setOnTap(std::function<void()> onTap);
    void setOnSecondaryTap(std::function<void(const TapUpDetails&)> onSecondaryTap);
    void setShowHoverBackground(bool on);
    bool hasOnTap() const { return bool(_onTap); }
    // The detector now stands for something else (a list tile shown for another item): a
    // press in progress is dropped, so its release taps nothing, and the hover is what the
    // pointer is over at the detector's place now.
    void rebound();

    MouseStateProvider& provider() { return _provider; }
    MouseState state() const { return _provider.state(); }
    // The provider of the nearest detector at or above a widget, or null.
    static MouseStateProvider* providerOf(QWidget* widget);

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    double px(double units) const { return _units->px(units); }
    UnitsBinding* unitsBinding() const { return _units; }
    // Called when the units this detector sees change; subclasses re-apply their metrics.
    virtual void unitsChanged() { update(); }

private:
    MouseStateProvider _provider;
    QPointer<QWidget> _child;
    std::function<void()> _onTap;
    std::function<void(const TapUpDetails&)> _onSecondaryTap;
    bool _showHoverBackground = false;
    bool _pressed = false;
    UnitsBinding* _units;
};

}  // namespace tavrel
