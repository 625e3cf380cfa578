#pragma once

// The player's own mouse pointer, drawn over its child (the control overlay) because the
// controls hide the system pointer. The drawing covers the page and is transparent for
// input, so every event reaches the child.
#include <QPointF>
#include <QPointer>
#include <QWidget>

namespace tavrel {

// Draws the arrow with its tip at `position` (in its own coordinates).
class CustomCursorPainter : public QWidget {
    Q_OBJECT
public:
    explicit CustomCursorPainter(QWidget* parent = nullptr);

    QPointF position() const { return _position; }
    void setPosition(QPointF position);
    // The arrow needs redrawing only when it moves.
    static bool shouldRepaint(QPointF oldPosition, QPointF newPosition) {
        return oldPosition != newPosition;
    }
    int repaintRequests() const { return _repaintRequests; }

    // The closed outline through the seven points, tip at `at`.
    static QPolygonF arrow(QPointF at);
    static void paintArrow(QPainter& painter, QPointF at);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointF _position;
    int _repaintRequests = 0;
};

// Follows the pointer over the whole subtree of the child (mouse tracking on, an event
// filter on every widget in it, also those added later) in window coordinates.
class CustomCursorPageState : public QObject {
    Q_OBJECT
public:
    CustomCursorPageState(QWidget* page, CustomCursorPainter* painter);

    QPointF position() const { return _position; }
    void watch(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Logs one debug record of the position, stores it and redraws the arrow there.
    void _updateCursorPosition(QPointF windowPosition);

    QWidget* _page;
    CustomCursorPainter* _painter;
    QPointF _position;
};

class CustomCursorPage : public QWidget {
    Q_OBJECT
public:
    explicit CustomCursorPage(QWidget* child, QWidget* parent = nullptr);

    QWidget* child() const { return _child; }
    CustomCursorPainter* painter() const { return _painter; }
    CustomCursorPageState* state() const { return _state; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> _child;
    CustomCursorPainter* _painter;
    CustomCursorPageState* _state;
};

}  // namespace tavrel
