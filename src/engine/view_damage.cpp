#include "engine/view_damage.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QGraphicsEffect>
#include <QMoveEvent>
#include <QPaintEvent>
#include <QResizeEvent>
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
        // Moved by a copy of its pixels or painted anew: both places are the widget's change.
        const auto* move = static_cast<QMoveEvent*>(event);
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
        if (!same && area->isVisible()) {
            const QWidget* port = area->viewport();
            _damage += inView(port->parentWidget(), port->geometry());
        }
        next.emplace(area, std::make_pair(QPointer<QAbstractScrollArea>(area), at));
    }
    _scrolls = std::move(next);
}

QRegion ViewDamage::take() {
    if (!_view) return {};
    addScrolled();
    QRegion out = _damage & _view->rect();
    _damage = QRegion();
    return out;
}

}  // namespace tavrel::engine
