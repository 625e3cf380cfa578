/*
 * Names the mouse states, computes the colour a state tints to, and holds the provider's two
 * flags; state() combines them, with tap taking precedence over hover.
 */
#include "ui/widget/mouse_state.h"

#include <algorithm>
#include <cmath>

namespace tavrel {

QString toString(MouseState state) {
    switch (state) {
    case MouseState::hover:
        return QStringLiteral("MouseState.hover");
    case MouseState::tap:
        return QStringLiteral("MouseState.tap");
    case MouseState::normal:
        // Normal breaks out to the shared return below, which also covers any value outside the
        // enum.
        break;
    }
    return QStringLiteral("MouseState.normal");
}

namespace {
// Only hover and tap reach here, because both getColor overloads return early for normal.
int kOf(MouseState s) { return s == MouseState::hover ? 1 : 2; }
QRgb assemble(long long a, long long r, long long g, long long b) {
    // Only alpha is capped; every channel is then masked to its low 8 bits.
    a = std::min<long long>(a, 255);
    return (QRgb(a & 0xFF) << 24) | (QRgb(r & 0xFF) << 16) | (QRgb(g & 0xFF) << 8) | QRgb(b & 0xFF);
}
}  // namespace

QRgb MouseStateColorExt::getColor(MouseState state, QRgb color, double step) {
    if (state == MouseState::normal) return color;
    const double k = kOf(state);
    // Example: alpha 0 on hover with step 0.1 gives 0 × 0.9 + 255 × 0.1 = 25.5, truncated to 25; a
    // channel at 255 gives 229.5 + 25.5 = 255.
    auto ch = [&](int c) { return c * (1 - k * step) + 255 * k * step; };
    double a = std::min(ch(qAlpha(color)), 255.0);
    const auto whole = [](double v) { return static_cast<long long>(std::trunc(v)); };
    return assemble(whole(a), whole(ch(qRed(color))), whole(ch(qGreen(color))),
                    whole(ch(qBlue(color))));
}

QRgb MouseStateColorExt::getColor(MouseState state, QRgb color, int step) {
    if (state == MouseState::normal) return color;
    const long long k = kOf(state);
    auto ch = [&](int c) { return c * (1 - k * step) + 255 * k * step; };
    // Step 0 leaves every channel as given; the alpha cap is applied only in assemble.
    return assemble(ch(qAlpha(color)), ch(qRed(color)), ch(qGreen(color)), ch(qBlue(color)));
}

void MouseStateProvider::setOnHover(bool on) {
    _onHover = on;
    // Emitted even when the value is unchanged.
    emit changed();
}

void MouseStateProvider::setOnTap(bool on) {
    _onTap = on;
    emit changed();
}

}  // namespace tavrel
