/*
 * Keeps a stack of page widgets and animates each change with an overlay. A push or pop grabs the
 * moving page into a pixmap and hides the real page. A QVariantAnimation then drives the overlay's
 * t, forward from 0 on a push and backward from 1 on a pop. The animation's finished signal, or
 * finishTransition() when another navigation starts, calls endTransition(). That shows the
 * incoming page, hides the covered one, deletes a popped one and clears the three tracking
 * pointers. An optional observer hears each push and pop.
 */
#include "ui/router/navigator.h"

#include <QLayout>
#include <QPainter>
#include <QResizeEvent>

#include "ui/router/route_observer.h"

namespace tavrel {

TransitionOverlay::TransitionOverlay(QWidget* parent) : QWidget(parent) {
    // Clicks pass through to the pages underneath while the overlay is up.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void TransitionOverlay::setT(double t) {
    _t = t;
    update();
}

void TransitionOverlay::paintEvent(QPaintEvent*) {
    const double opacity = FadeTransition::opacityAt(_t);
    // For t up to 0.5 the opacity is 0 and nothing is drawn; for example, t = 0.75 gives opacity
    // 0.5 and scale 0.9625.
    if (opacity <= 0 || _picture.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(opacity);
    const double s = FadeTransition::scaleAt(_t);
    // Translating to the centre, scaling and translating back shrinks the picture about its centre
    // rather than its top-left corner.
    const QPointF c(width() / 2.0, height() / 2.0);
    p.translate(c);
    p.scale(s, s);
    p.translate(-c);
    p.drawPixmap(QRectF(rect()), _picture, QRectF(_picture.rect()));
}

Navigator::Navigator(QString name, QWidget* parent)
    : QWidget(parent), _name(std::move(name)), _overlay(new TransitionOverlay(this)) {
    setObjectName(QStringLiteral("Navigator:") + _name);
    _animation.setDuration(FadeTransition::kDurationMs);
    _animation.setStartValue(0.0);
    _animation.setEndValue(1.0);
    connect(&_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { _overlay->setT(v.toDouble()); });
    connect(&_animation, &QVariantAnimation::finished, this, [this] { endTransition(); });
}

Navigator::~Navigator() { _animation.stop(); }

void Navigator::place(QWidget* page) {
    page->setParent(this);
    page->setGeometry(rect());
}

void Navigator::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    for (const auto& entry : _pages) {
        if (entry.page) entry.page->setGeometry(rect());
    }
    _overlay->setGeometry(rect());
}

void Navigator::push(QWidget* page, const QString& routeName) {
    // Any running transition is ended first, so only one page animates at a time and the tracking
    // pointers belong to this push.
    finishTransition();
    place(page);
    // This is read after place() but before the append, so it is the page being covered, or null
    // when the stack was empty.
    QWidget* covered = top();
    _pages.push_back({page, routeName});
    // The observer gets the new route and the route now beneath it, or an empty string for the
    // first page.
    if (_observer)
        _observer->didPush(routeName,
                           _pages.size() > 1 ? _pages[_pages.size() - 2].route : QString());
    if (!covered) {
        page->show();
        return;
    }
    // The incoming page is drawn by the overlay until the transition ends; the covered
    // page stays as it is beneath.
    page->ensurePolished();
    // Polishing and activating the layout first lets grab() capture the page at its laid-out size.
    if (auto* l = page->layout()) l->activate();
    _overlay->setPicture(page->grab());
    page->hide();
    _incoming = page;
    _covered = covered;
    _overlay->setGeometry(rect());
    _overlay->setT(0);
    _overlay->show();
    _overlay->raise();
    _animation.setDirection(QAbstractAnimation::Forward);
    _animation.start();
}

bool Navigator::pop() {
    finishTransition();
    if (_pages.size() < 2) return false;
    Entry leaving = _pages.back();
    _pages.pop_back();
    // The observer gets the leaving route and the route now on top.
    if (_observer) _observer->didPop(leaving.route, _pages.back().route);
    QWidget* below = top();
    // The page below is shown at once. The leaving page's picture shrinks and fades above it as t
    // runs from 1 back to 0.
    if (below) below->show();
    // If the page was already deleted elsewhere, there is nothing to animate, so the pop ends here
    // without a transition.
    if (!leaving.page) return true;
    _overlay->setPicture(leaving.page->grab());
    leaving.page->hide();
    _outgoing = leaving.page;
    _overlay->setGeometry(rect());
    _overlay->setT(1);
    _overlay->show();
    _overlay->raise();
    _animation.setDirection(QAbstractAnimation::Backward);
    _animation.start();
    return true;
}

void Navigator::finishTransition() {
    if (!isTransitioning()) return;
    _animation.stop();
    endTransition();
}

void Navigator::endTransition() {
    _overlay->hide();
    _overlay->setPicture({});
    if (_incoming) {
        _incoming->show();
        _incoming->raise();
    }
    // The covered page is hidden only when it is no longer the top page, so the page actually on
    // top stays visible.
    if (_covered && _covered != top()) _covered->hide();
    // A popped page is deleted only when its transition ends, never inside pop() itself.
    if (_outgoing) _outgoing->deleteLater();
    _incoming = nullptr;
    _covered = nullptr;
    _outgoing = nullptr;
}

Navigator* Navigator::of(const QWidget* widget) {
    // The walk starts at the parent, so passing a navigator yields the navigator enclosing it, not
    // itself.
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* n = qobject_cast<Navigator*>(w)) return n;
    }
    return nullptr;
}

}  // namespace tavrel
