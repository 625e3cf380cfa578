/*
 * Draws a software pointer over a page. CustomCursorPage holds its child and a full-size,
 * input-transparent CustomCursorPainter, raised above the child. CustomCursorPageState filters
 * events on every widget of the child's subtree, including widgets added later, and turns mouse
 * tracking on so moves without a button arrive. On each move it converts the position to window
 * coordinates and then into the painter's coordinates; the painter repaints only the boxes around
 * the old and the new arrow.
 */
#include "ui/widget/video/custom_cursor_page.h"

#include <QChildEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "utils/log/xlog.h"

namespace tavrel {

CustomCursorPainter::CustomCursorPainter(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Only the arrow is painted; without a system background the page below shows through
    // everywhere else.
    setAttribute(Qt::WA_NoSystemBackground);
}

void CustomCursorPainter::setPosition(QPointF position) {
    if (!shouldRepaint(_position, position)) return;
    // Both the old and the new arrow's boxes: the old one is wiped, the new one drawn.
    const QRectF old = arrow(_position).boundingRect().adjusted(-2, -2, 2, 2);
    _position = position;
    // Counts only moves that changed the position, since a move to the same point returned above.
    ++_repaintRequests;
    update(old.toAlignedRect());
    update(arrow(_position).boundingRect().adjusted(-2, -2, 2, 2).toAlignedRect());
}

QPolygonF CustomCursorPainter::arrow(QPointF at) {
    const double x = at.x(), y = at.y();
    return QPolygonF({{x, y},
                      {x, y + 17},
                      {x + 3.2, y + 13},
                      {x + 5.5, y + 17},
                      {x + 8, y + 16},
                      {x + 6.3, y + 12},
                      {x + 11, y + 12},
                      {x, y}});
}

void CustomCursorPainter::paintArrow(QPainter& p, QPointF at) {
    QPainterPath path;
    path.addPolygon(arrow(at));
    path.closeSubpath();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(path, QColor(0xFF, 0xFF, 0xFF, 0xFF));
    QPen pen(QColor(0, 0, 0, 0xFF), 1.0);
    pen.setJoinStyle(Qt::RoundJoin);
    p.strokePath(path, pen);
    p.restore();
}

void CustomCursorPainter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintArrow(p, _position);
}

CustomCursorPageState::CustomCursorPageState(QWidget* page, CustomCursorPainter* painter)
    : QObject(page), _page(page), _painter(painter) {}

void CustomCursorPageState::watch(QWidget* widget) {
    // Null is ignored, and so is the painter, which takes no input and needs no filter.
    if (!widget || widget == _painter) return;
    widget->setMouseTracking(true);
    widget->installEventFilter(this);
    // Recursing into direct children covers the subtree present now; widgets added later arrive
    // through ChildAdded.
    for (auto* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) watch(child);
}

bool CustomCursorPageState::eventFilter(QObject* watched, QEvent* event) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w) return false;
    if (event->type() == QEvent::ChildAdded) {
        auto* added = static_cast<QChildEvent*>(event)->child();
        // Only widgets are followed; other child objects get no filter and no tracking.
        if (added->isWidgetType()) watch(static_cast<QWidget*>(added));
    } else if (event->type() == QEvent::MouseMove) {
        // Moves with and without a button held alike. A move a child left unaccepted comes
        // again to each parent on its way up; only the widget it was meant for records it.
        const auto* me = static_cast<QMouseEvent*>(event);
        // If a child lies under the point, the move belongs to that child or a deeper one, so this
        // parent leaves it. A move over a button inside a bar is recorded by the button, and
        // skipped by the bar and by the page.
        if (w->childAt(me->position().toPoint())) return false;
        _updateCursorPosition(w->mapTo(w->window(), me->position()));
    }
    // Events are never consumed, so the watched widgets behave as without the filter.
    return false;
}

void CustomCursorPageState::_updateCursorPosition(QPointF windowPosition) {
    TdLog::d(QStringLiteral("_CustomCursorPageState"),
             QStringLiteral("(%1, %2)")
                 .arg(QString::number(windowPosition.x()), QString::number(windowPosition.y())));
    _position = windowPosition;
    // The drawing sits in the page; the position is the window's.
    _painter->setPosition(_painter->mapFrom(_painter->window(), windowPosition));
}

CustomCursorPage::CustomCursorPage(QWidget* child, QWidget* parent)
    : QWidget(parent), _child(child), _painter(new CustomCursorPainter(this)) {
    _state = new CustomCursorPageState(this, _painter);
    if (child) {
        child->setParent(this);
        // The child fills the page. The painter is sized after it and raised, so it draws over
        // everything the child shows.
        child->setGeometry(rect());
        child->show();
        _state->watch(child);
    }
    _painter->setGeometry(rect());
    _painter->raise();
}

void CustomCursorPage::resizeEvent(QResizeEvent* event) {
    // _child is a QPointer, so a child deleted elsewhere is skipped here.
    if (_child) _child->setGeometry(rect());
    _painter->setGeometry(rect());
    QWidget::resizeEvent(event);
}

}  // namespace tavrel
