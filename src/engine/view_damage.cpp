#include "engine/view_damage.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QGraphicsEffect>
#include <QMoveEvent>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>

namespace tavrel::engine {

ViewDamage::ViewDamage(QWidget* view, std::function<void(const QRegion&)> changed)
    : _view(view), _changed(std::move(changed)) {
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
}

ViewDamage::~ViewDamage() {
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool ViewDamage::offsetInView(const QWidget* w, QPoint* offset) const {
    QPoint at;
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        if (p == _view) {
            *offset = at;
            return true;
        }
        if (p->isWindow()) return false;
        at += p->pos();
    }
    return false;
}

QRect ViewDamage::inView(const QWidget* parent, QRect r) const {
    for (const QWidget* p = parent; p; p = p->parentWidget()) {
        r &= p->rect();
        if (p == _view) return r;
        if (p->isWindow() || r.isEmpty()) return {};
        r.translate(p->pos());
    }
    return {};
}

bool ViewDamage::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Paint && type != QEvent::Move && type != QEvent::Resize &&
        type != QEvent::Show && type != QEvent::Hide && type != QEvent::ZOrderChange)
        return false;
    if (_ignoring || !_view || !watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    QPoint offset;
    if (!offsetInView(w, &offset)) return false;
    // The view's own geometry and visibility are the engine's: a pass then draws it whole.
    if (w == _view && type != QEvent::Paint) return false;
    QWidget* parent = w->parentWidget();
    QRegion region;
    switch (type) {
    case QEvent::Paint: {
        region = static_cast<QPaintEvent*>(event)->region().translated(offset);
        // What is drawn through a graphics effect reaches as far as the effect draws.
        for (const QWidget* p = w; p && p != _view; p = p->parentWidget()) {
            const QGraphicsEffect* effect = p->graphicsEffect();
            if (!effect || !effect->isEnabled()) continue;
            const QRect bounds = effect->boundingRectFor(QRectF(p->rect())).toAlignedRect();
            region += inView(p->parentWidget(), (bounds | p->rect()).translated(p->pos()));
        }
        break;
    }
    case QEvent::Move: {
        const auto* move = static_cast<QMoveEvent*>(event);
        QRect port;
        if (movedByCopy(w, QRect(move->oldPos(), w->size()), &port)) {
            addShift(port, move->pos() - move->oldPos());
            _shiftedAreas.insert(static_cast<QAbstractScrollArea*>(parent->parentWidget()));
            return false;
        }
        // Moved by a copy of its pixels or painted anew: both places are the widget's change.
        region = QRegion(inView(parent, QRect(move->oldPos(), w->size()))) +
                 inView(parent, w->geometry());
        break;
    }
    case QEvent::Resize: {
        const auto* resize = static_cast<QResizeEvent*>(event);
        region = QRegion(inView(parent, QRect(w->pos(), resize->oldSize()))) +
                 inView(parent, w->geometry());
        break;
    }
    default:  // shown, hidden, raised or lowered
        region = inView(parent, w->geometry());
        break;
    }
    region &= _view->rect();
    if (region.isEmpty()) return false;
    _damage += region;
    if (type == QEvent::Paint && w != _view && !_quiet && _changed) _changed(region);
    return false;
}

bool ViewDamage::movedByCopy(const QWidget* w, const QRect& oldGeometry, QRect* port) const {
    QWidget* viewport = w->parentWidget();
    auto* area = viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
    if (!area || area->viewport() != viewport || area->widget() != w || !area->isVisible())
        return false;
    // Qt copies the pixels of an opaque widget only: one that paints all of itself.
    const bool opaque =
        w->testAttribute(Qt::WA_OpaquePaintEvent) ||
        (w->autoFillBackground() && w->palette().brush(w->backgroundRole()).isOpaque());
    if (!opaque) return false;
    // What is drawn through an effect is the effect's picture, not the content's pixels.
    for (const QWidget* p = w; p && p != _view; p = p->parentWidget()) {
        const QGraphicsEffect* effect = p->graphicsEffect();
        if (effect && effect->isEnabled()) return false;
    }
    // Every pixel of the viewport is the content's, before the move and after it, and nothing
    // else of the viewport lies over it.
    const QRect inside = viewport->rect();
    if (!oldGeometry.contains(inside) || !w->geometry().contains(inside)) return false;
    for (const QObject* child : viewport->children()) {
        if (child != w && child->isWidgetType() && static_cast<const QWidget*>(child)->isVisible())
            return false;
    }
    *port = inView(viewport->parentWidget(), viewport->geometry());
    return !port->isEmpty();
}

void ViewDamage::addShift(const QRect& port, QPoint by) {
    if (by.isNull()) return;
    // What was damaged inside the viewport moved with its pixels.
    const QRegion inside = _damage & port;
    if (!inside.isEmpty()) _damage += inside.translated(by) & port;
    // The strip that came into view.
    _damage += QRegion(port) - port.translated(by);
    if (!_shifts.empty() && _shifts.back().rect == port)
        _shifts.back().by += by;
    else
        _shifts.push_back(Shift{port, by});
}

void ViewDamage::addScrolled() {
    // A scroll area whose viewport Qt scrolled by a copy of its pixels repaints only the
    // strip that came into view; its whole viewport is the change.
    std::map<const QAbstractScrollArea*, std::pair<QPointer<QAbstractScrollArea>, QPoint>> next;
    const auto areas = _view->findChildren<QAbstractScrollArea*>();
    for (QAbstractScrollArea* area : areas) {
        const QPoint at(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
        const auto it = _scrolls.find(area);
        const bool same =
            it != _scrolls.end() && it->second.first == area && it->second.second == at;
        if (!same && area->isVisible() && !_shiftedAreas.count(area)) {
            const QWidget* port = area->viewport();
            _damage += inView(port->parentWidget(), port->geometry());
        }
        next.emplace(area, std::make_pair(QPointer<QAbstractScrollArea>(area), at));
    }
    _scrolls = std::move(next);
}

QRegion ViewDamage::take(std::vector<Shift>* shifts) {
    if (!_view) return {};
    addScrolled();
    _shiftedAreas.clear();
    if (shifts) {
        *shifts = std::move(_shifts);
    } else {
        for (const Shift& s : _shifts) _damage += s.rect;
    }
    _shifts.clear();
    QRegion out = _damage & _view->rect();
    _damage = QRegion();
    return out;
}

}  // namespace tavrel::engine
