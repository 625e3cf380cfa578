/*
 * Implements the detector's tracking: Qt enter, leave, press, release and hide events set the
 * hover and tap flags of its MouseStateProvider, whose changed signal repaints the detector and is
 * the one channel the content reads. The content sits in a margin-free layout, so it fills the
 * detector. A left press marks it pressed; a release inside the rect clears that and calls onTap,
 * while a right release calls the secondary tap. The hover background is a rounded fill tinted by
 * the provider's state.
 */
#include "ui/widget/mouse_gesture_detector.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "utils/log/xlog.h"

namespace tavrel {

MouseGestureDetector::MouseGestureDetector(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The provider emits on every set, so each hover or press change repaints the hover
    // background.
    connect(&_provider, &MouseStateProvider::changed, this, [this] { update(); });
    // On each units change the virtual unitsChanged runs, so subclasses re-apply their metrics.
    _units = new UnitsBinding(this, [this] { unitsChanged(); });
}

void MouseGestureDetector::setChild(const Builder& builder) {
    // An empty builder clears the content.
    setChild(builder ? builder(_provider, this) : nullptr);
}

void MouseGestureDetector::setChild(QWidget* child) {
    // Without this, setting the same child again would remove it and schedule it for deletion.
    if (_child == child) return;
    if (_child) {
        layout()->removeWidget(_child);
        // The old child is deleted once control returns to the event loop, not at once.
        _child->deleteLater();
    }
    _child = child;
    if (child) {
        child->setParent(this);
        layout()->addWidget(child);
        child->show();
    }
}

void MouseGestureDetector::setOnTap(std::function<void()> onTap) {
    _onTap = std::move(onTap);
    // Removing the callback mid-press drops the press, so the provider does not stay in tap with
    // no release left to clear it.
    if (!_onTap && _pressed) {
        _pressed = false;
        _provider.setOnTap(false);
    }
}

void MouseGestureDetector::setOnSecondaryTap(std::function<void(const TapUpDetails&)> f) {
    _onSecondaryTap = std::move(f);
}

void MouseGestureDetector::setShowHoverBackground(bool on) {
    _showHoverBackground = on;
    update();
}

void MouseGestureDetector::rebound() {
    _pressed = false;
    // The provider signals even for an unchanged value, so each flag is compared first to skip a
    // needless repaint.
    if (_provider.onTap()) _provider.setOnTap(false);
    // Hovered only if Qt marks it under the mouse, it is visible, and the cursor is inside its
    // rect now.
    const bool over = testAttribute(Qt::WA_UnderMouse) && isVisible() &&
                      rect().contains(mapFromGlobal(QCursor::pos()));
    if (_provider.onHover() != over) _provider.setOnHover(over);
}

MouseStateProvider* MouseGestureDetector::providerOf(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        // qobject_cast also matches subclasses, and the walk starts at the widget itself.
        if (auto* d = qobject_cast<MouseGestureDetector*>(w)) return &d->provider();
    }
    return nullptr;
}

void MouseGestureDetector::enterEvent(QEnterEvent* e) {
    QWidget::enterEvent(e);
    _provider.setOnHover(true);
}

void MouseGestureDetector::leaveEvent(QEvent* e) {
    QWidget::leaveEvent(e);
    _provider.setOnHover(false);
}

void MouseGestureDetector::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (_pressed) {
        _pressed = false;
        _provider.setOnTap(false);
    }
    // A hidden detector gets no leave event: its window went to the tray from its own
    // close control, say. Shown again, it is hovered only once the pointer enters it.
    if (_provider.onHover()) _provider.setOnHover(false);
}

void MouseGestureDetector::mousePressEvent(QMouseEvent* e) {
    // Ignored, the press goes on to the parent, so an outer detector can take it.
    if (!_onTap) {
        e->ignore();
        return;
    }
    // Any button is accepted, so Qt sends this widget the matching release, which the right-button
    // branch needs; only the left press is tracked.
    e->accept();
    if (e->button() == Qt::LeftButton) {
        _pressed = true;
        _provider.setOnTap(true);
    }
}

void MouseGestureDetector::mouseReleaseEvent(QMouseEvent* e) {
    if (!_onTap) {
        e->ignore();
        return;
    }
    e->accept();
    if (e->button() == Qt::RightButton) {
        const TapUpDetails details{e->position(), e->globalPosition()};
        auto offset = [](QPointF p) {
            return QStringLiteral("Offset(%1, %2)").arg(p.x(), 0, 'f', 1).arg(p.y(), 0, 'f', 1);
        };
        // Logs both positions with one decimal.
        TdLog::d(QStringLiteral("_tag"), QStringLiteral("onSecondaryTap ") +
                                             offset(details.localPosition) + u' ' +
                                             offset(details.globalPosition));
        if (_onSecondaryTap) _onSecondaryTap(details);
        return;
    }
    // A left release with no tracked press, such as one dropped by rebound or hideEvent, taps
    // nothing.
    if (e->button() != Qt::LeftButton || !_pressed) return;
    _pressed = false;
    _provider.setOnTap(false);
    // A release outside the area cancels the tap.
    if (!QRectF(rect()).contains(e->position())) return;
    QPointer<MouseGestureDetector> alive(this);
    auto onTap = _onTap;  // the callback may replace or delete this detector
    if (onTap) onTap();
    (void)alive;
}

void MouseGestureDetector::paintEvent(QPaintEvent*) {
    if (!_showHoverBackground) return;
    // With a transparent base, normal returns alpha 0 and nothing is drawn; at the default step,
    // hover gives alpha 25 and tap 51, with white channels kept at 255.
    const QRgb tint = MouseStateColorExt::getColor(_provider.state(), 0x00FFFFFF);
    if (qAlpha(tint) == 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The corner radius is 6 units, so it scales with the units.
    path.addRoundedRect(QRectF(rect()), px(6), px(6));
    p.fillPath(path, QColor::fromRgba(tint));
}

}  // namespace tavrel
