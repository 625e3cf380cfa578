#pragma once

#include <QObject>
#include <QRgb>
#include <QString>

namespace tavrel {

enum class MouseState { normal, hover, tap };

// "MouseState." and the value's name.
QString toString(MouseState state);

struct MouseStateColorExt {
    // The colour shown in a mouse state: each channel (alpha too) moves k × step of the way
    // to 255 (k 1 on hover, 2 while pressed), alpha capped at 255, truncated, low 8 bits.
    static QRgb getColor(MouseState state, QRgb color, double step = 0.1);
    // The same with an integer step, in integer arithmetic.
    static QRgb getColor(MouseState state, QRgb color, int step);
};

// Hover and press of the nearest MouseGestureDetector, published to its subtree. Setting a
// flag notifies every time, also with an unchanged value.
class MouseStateProvider : public QObject {
    Q_OBJECT
public:
    explicit MouseStateProvider(QObject* parent = nullptr) : QObject(parent) {}

    bool onHover() const { return _onHover; }
    bool onTap() const { return _onTap; }
    void setOnHover(bool on);
    void setOnTap(bool on);
    MouseState state() const {
        return _onTap ? MouseState::tap : _onHover ? MouseState::hover : MouseState::normal;
    }

signals:
    void changed();

private:
    bool _onHover = false;
    bool _onTap = false;
};

}  // namespace tavrel
