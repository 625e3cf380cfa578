/*
 * Paints a rounded panel whose background is a blurred snapshot of the window beneath its dialog
 * layer, with a translucent fill on top. Showing, moving and resizing each request a refresh, and
 * a pending flag folds them into one zero-delay timer. refreshNow finds the window child the panel
 * stands on and renders everything stacked below it plus that layer's backdrop colour. It blurs
 * the result into _blurred, which paintEvent only draws, so painting never re-renders the window.
 */
#include "ui/widget/dialog/blur_panel.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/dialog/gaussian_blur.h"

namespace tavrel {

BlurPanel::BlurPanel(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    // The corner radius depends on the units, so a change of units repaints.
    _units = new UnitsBinding(this, [this] { update(); });
}

// The image is allocated in device pixels (rect size times dpr) and tagged with dpr, so painting
// uses logical coordinates. A rect outside the window gives a null image.
QImage BlurPanel::blurredBeneath(QWidget* window, const QWidget* above, QRect rect, QRgb backdrop,
                                 double sigma) {
    const qreal dpr = window->devicePixelRatioF();
    rect = rect.intersected(window->rect());
    if (rect.isEmpty()) return {};
    QImage shot((rect.size() * dpr), QImage::Format_ARGB32_Premultiplied);
    shot.setDevicePixelRatio(dpr);
    shot.fill(window->palette().color(QPalette::Window));
    {
        QPainter p(&shot);
        // A source region's top-left lands at the target offset.
        window->render(&p, QPoint(), QRegion(rect), QWidget::DrawWindowBackground);
        // Window children are painted in order until `above` is reached. For each child, the rect
        // is moved into child coordinates and drawn at its offset: child at (100,50) and rect at
        // (120,80) give source (20,30), which lands at (0,0).
        for (QObject* o : window->children()) {
            auto* child = qobject_cast<QWidget*>(o);
            if (!child) continue;
            if (child == above) break;  // children are kept in stacking order, lowest first
            if (child->isHidden() || !child->geometry().intersects(rect)) continue;
            const QRect source = rect.translated(-child->pos()).intersected(child->rect());
            child->render(&p, source.topLeft() + child->pos() - rect.topLeft(), QRegion(source),
                          QWidget::DrawWindowBackground | QWidget::DrawChildren);
        }
        p.fillRect(QRectF(QPointF(), QSizeF(rect.size())), QColor::fromRgba(backdrop));
    }
    // Sigma is scaled by dpr, so the blur spreads the same logical distance on every screen.
    return gaussianBlur(shot, sigma * dpr);
}

void BlurPanel::refreshNow() {
    // Cleared first, so a timer queued before a direct call finds nothing pending and does no
    // second snapshot.
    _pending = false;
    QWidget* window = this->window();
    if (!window || window == this || !isVisible()) return;
    // The dialog layer this panel stands on (a direct child of the window).
    const QWidget* above = this;
    while (above->parentWidget() && above->parentWidget() != window) above = above->parentWidget();
    // Only a DialogLayer ancestor contributes its backdrop colour over the snapshot; otherwise the
    // backdrop argument is 0.
    const QRgb backdrop = qobject_cast<const DialogLayer*>(above) ? DialogLayer::kBackdrop : 0;
    const QRect inWindow(mapTo(window, QPoint(0, 0)), size());
    _blurred = blurredBeneath(window, above, inWindow, backdrop, kSigma);
    ++_snapshots;
    update();
}

void BlurPanel::scheduleRefresh() {
    if (_pending) return;
    _pending = true;
    // The timer has `this` as its context, so it is dropped if the panel is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (_pending) refreshNow();
    });
}

void BlurPanel::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    scheduleRefresh();
}

void BlurPanel::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    scheduleRefresh();
}

void BlurPanel::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    scheduleRefresh();
}

void BlurPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), _units->px(6), _units->px(6));
    p.setClipPath(clip);
    if (!_blurred.isNull()) p.drawImage(QPointF(), _blurred);
    p.fillRect(rect(), QColor::fromRgba(kFill));
}

}  // namespace tavrel
