#pragma once

#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QWidget>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

class QAbstractScrollArea;

namespace tavrel::engine {

// What of a view has to be drawn again: the parts of the view and its widgets that were
// painted, moved, shown, hidden or resized since the last take, in the view's logical
// coordinates. It watches the events of the whole application (an application event filter)
// and keeps those of the view's own widgets; widgets in other windows are not the view's.
//
// It learns of a change through the window's own paint (Qt paints what changed; its paint
// events name each widget's area), so it is whole only while the view's window is shown and
// exposed; the engine composes the whole view otherwise. Content Qt moved by copying pixels
// (the fast scroll of an opaque viewport) is caught by the move events of the widgets moved
// and by the scroll bars of every scroll area, read at each take.
//
// The content of a scroll area that Qt moves by a copy (an opaque widget that covers the
// whole viewport) is not damage: the move is kept as a shift of the viewport's pixels, and
// only the strip that came into view (and what was painted) is damaged. A caller that takes
// the shifts moves its own pixels the same way, in order, before it draws the damage.
class ViewDamage : public QObject {
public:
    // The pixels of `rect` (the view's logical coordinates, the visible part of a viewport)
    // moved by `by`; what comes in at the edge is in the damage.
    struct Shift {
        QRect rect;
        QPoint by;
    };

    // `changed` is called for a paint of one of the view's widgets (not the view itself),
    // with the painted region in the view's coordinates, unless the tracker is quiet.
    ViewDamage(QWidget* view, std::function<void(const QRegion&)> changed);
    ~ViewDamage() override;

    // The region changed since the last take (scroll areas scrolled since then included),
    // clipped to the view; the tracker starts afresh. With `shifts`, the pixel moves of
    // opaque scroll contents since the last take come out there in the order they happened
    // (the region is in the coordinates after them); without, their rectangles are damage.
    QRegion take(std::vector<Shift>* shifts = nullptr);
    // While quiet, events are still collected but `changed` is not called (the engine is
    // bringing the window's own paint forward itself).
    void setQuiet(bool quiet) { _quiet = quiet; }
    // While ignoring, nothing is collected (the engine's own render sends paint events).
    void setIgnoring(bool ignoring) { _ignoring = ignoring; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // `r` in `parent`'s coordinates, clipped by `parent` and each widget up to the view,
    // in the view's coordinates; empty when `parent` is not in the view.
    QRect inView(const QWidget* parent, QRect r) const;
    // The offset of `w` in the view, and whether it is the view or one of its widgets (and
    // not in a window of its own).
    bool offsetInView(const QWidget* w, QPoint* offset) const;
    void addScrolled();
    // Whether `w` is the widget of a scroll area whose move Qt makes by a copy of the
    // viewport's pixels (opaque, covering the viewport before and after the move); the
    // visible part of the viewport in the view's coordinates goes to `port`.
    bool movedByCopy(const QWidget* w, const QRect& oldGeometry, QRect* port) const;
    void addShift(const QRect& port, QPoint by);

    QPointer<QWidget> _view;
    std::function<void(const QRegion&)> _changed;
    QRegion _damage;
    bool _quiet = false;
    bool _ignoring = false;
    // The scroll position of each scroll area at the last take.
    std::map<const QAbstractScrollArea*, std::pair<QPointer<QAbstractScrollArea>, QPoint>> _scrolls;
    std::vector<Shift> _shifts;
    // Scroll areas whose scrolls since the last take were all kept as shifts.
    std::set<const QAbstractScrollArea*> _shiftedAreas;
};

}  // namespace tavrel::engine
