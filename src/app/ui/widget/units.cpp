/*
 * Turns design units into pixels and hands the factor to widgets. A UnitsScope root owns a Units
 * object and recomputes its DPI, and its factor when scaled, on resize, on a screen change and on
 * each units() call. Units::of finds the nearest root by walking up the parents and then up the
 * windows. A UnitsBinding on a widget keeps its pointer to the right Units and calls its apply
 * callback when the factor it sees changes.
 */
#include "ui/widget/units.h"

#include <QEvent>
#include <algorithm>
#include <cmath>

namespace tavrel {

Units::Units(double factor, QObject* parent) : QObject(parent), _factor(factor) {}

void Units::setFactor(double factor) {
    // Zero, negative, NaN (which fails factor > 0) and infinite factors are ignored and the old
    // factor stays; an unchanged factor emits nothing.
    if (!(factor > 0) || !std::isfinite(factor)) return;
    if (factor == _factor) return;
    _factor = factor;
    emit changed();
}

void Units::setDpi(double dpi) {
    if (!(dpi > 0) || dpi == _dpi) return;
    _dpi = dpi;
    emit changed();
}

double Units::scaledFactor(QSizeF windowSize, QSizeF designSize) {
    // A design size with no area gives factor 1 instead of dividing by zero. A 715 × 1300 window
    // over 1430 × 1300 gives min(0.5, 1.0) = 0.5.
    if (designSize.width() <= 0 || designSize.height() <= 0) return 1.0;
    return std::min(windowSize.width() / designSize.width(),
                    windowSize.height() / designSize.height());
}

Units& Units::fallback() {
    // Created on the first call; every widget without a root shares this one object.
    static auto* units = new Units(1.0);  // never destroyed
    return *units;
}

Units& Units::of(const QWidget* widget) {
    // The widget itself and then its ancestors: the nearest UnitsScope wins.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* scope = qobject_cast<const UnitsScope*>(w))
            return const_cast<UnitsScope*>(scope)->units();
    }
    // An overlay of the window (dialogs, notices) takes the units of the window's root, and
    // a popup window (a menu) those of the window it belongs to.
    for (QWidget* window = widget ? widget->window() : nullptr; window;
         window = window->parentWidget() ? window->parentWidget()->window() : nullptr) {
        // findChild searches the window's whole subtree, so the first scope found anywhere under
        // it is taken.
        if (auto* scope = window->findChild<UnitsScope*>()) return scope->units();
    }
    return fallback();
}

UnitsScope::UnitsScope(QSizeF designSize, QWidget* parent)
    : QWidget(parent), _units(1.0, this), _design(designSize), _scaled(true) {
    // Reads the DPI at once. A scaled scope that has no size yet keeps factor 1 until its first
    // resize.
    update();
}

UnitsScope::UnitsScope(double fixedFactor, QWidget* parent)
    : QWidget(parent), _units(fixedFactor, this), _scaled(false) {
    update();
}

void UnitsScope::update() {
    _units.setDpi(logicalDpiY());
    // A scope of zero width or height keeps its last factor rather than computing 0.
    if (_scaled && width() > 0 && height() > 0)
        _units.setFactor(Units::scaledFactor(size(), _design));
}

void UnitsScope::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    update();
}

void UnitsScope::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // Moving to another screen can change the logical DPI, so it is read again.
    if (e->type() == QEvent::ScreenChangeInternal) update();
}

UnitsBinding::UnitsBinding(QWidget* owner, std::function<void()> apply)
    : QObject(owner), _owner(owner), _apply(std::move(apply)) {
    // The filter goes on first, so later reparenting, polishing and showing can move the binding
    // to another root.
    owner->installEventFilter(this);
    _units = &Units::of(owner);
    // The connection is kept so that resolve() can drop it when the widget ends up under another
    // root.
    _connection = connect(_units.data(), &Units::changed, this, [this] { resolve(true); });
    // Stored now, so a later Polish or Show that finds the same factor does not call apply.
    _lastFactor = _units->factor();
}

bool UnitsBinding::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _owner) {
        switch (event->type()) {
        case QEvent::ParentChange:
        case QEvent::Polish:
        case QEvent::Show:
            // Any of these may place the widget under another root; resolve(false) rewires and
            // calls apply only if the factor it now sees differs.
            resolve(false);
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void UnitsBinding::resolve(bool force) {
    Units* now = &Units::of(_owner);
    if (now != _units) {
        disconnect(_connection);
        _units = now;
        _connection = connect(now, &Units::changed, this, [this] { resolve(true); });
    }
    // A changed() signal forces apply even at the same factor, because the DPI alone may have
    // changed. A lookup triggered by an event applies only on a new factor: a move from a root at
    // 0.5 to one at 0.75 re-applies, while a move to another root at 0.5 only rewires.
    if (!force && now->factor() == _lastFactor) return;
    _lastFactor = now->factor();
    if (_apply) _apply();
}

}  // namespace tavrel
