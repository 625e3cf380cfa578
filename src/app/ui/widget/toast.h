#pragma once

#include <QPointer>
#include <QWidget>
#include <deque>

#include "ui/widget/units.h"

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace tavrel {

// The overlay of a top-level window that shows notices one after another at the bottom
// centre: each for 3 s between a 500 ms fade in and out. It belongs to the window, so a
// notice outlives the page that showed it.
class ToastOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShownMs = 3000;
    static constexpr int kFadeMs = 500;

    // The overlay of the window `context` belongs to (made on first use).
    static ToastOverlay* of(QWidget* context);

    void enqueue(QWidget* content);
    // The notice box on screen, or null.
    QWidget* current() const { return _current; }
    int queued() const { return int(_queue.size()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ToastOverlay(QWidget* window);
    void showNext();
    void place();
    void finish(QWidget* box);

    std::deque<QPointer<QWidget>> _queue;
    QPointer<QWidget> _current;
};

struct ToastHelper {
    // Shows `content` (a text in XTheme::fontMinorInfo, as a rule) as a notice over the
    // window of `context`: at most 60 % of its width, at least 38 units high, black at 60 %
    // with a radius of 8 units. Notices shown together wait their turn.
    static void simpleShow(QWidget* context, QWidget* content);
};

}  // namespace tavrel
