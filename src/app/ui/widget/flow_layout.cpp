/*
 * Lays items out in rows from the left, wrapping to a new row when the next visible item would
 * pass the right edge of the area inside the margins. A single routine, arrange, both measures and
 * places, so the height reported by heightForWidth always matches what setGeometry lays out. Items
 * for which isEmpty() is true (hidden widgets) are skipped everywhere. The layout keeps the items
 * it is given and deletes the ones it still holds when it is destroyed.
 */
#include "ui/widget/flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace tavrel {

FlowLayout::FlowLayout(QWidget* parent, int hSpacing, int vSpacing)
    : QLayout(parent), _hSpacing(hSpacing), _vSpacing(vSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// Calls this class's takeAt directly rather than through the virtual table, because this runs
// during destruction; the loop ends when takeAt(0) returns null on an empty list.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = FlowLayout::takeAt(0)) delete item;
}

void FlowLayout::setSpacings(int hSpacing, int vSpacing) {
    _hSpacing = hSpacing;
    _vSpacing = vSpacing;
    // Drops cached geometry so the parent asks for sizes again under the new spacings.
    invalidate();
}

// List order is row order; the layout keeps the item until takeAt hands it back.
void FlowLayout::addItem(QLayoutItem* item) { _items.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < _items.size() ? _items.at(index) : nullptr;
}

// Out-of-range indexes give null, which is what ends the destructor's loop.
QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

// Each item can sit alone on a row, so the largest minimum among the visible items is enough.
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : _items) {
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    // One row of everything: the width it would like; the height follows heightForWidth.
    int width = 0, height = 0, shown = 0;
    for (const QLayoutItem* item : _items) {
        if (item->isEmpty()) continue;
        const QSize s = item->sizeHint();
        // Spacing is added only between items: widths 30 and 40 with spacing 8 give 78.
        width += s.width() + (shown++ ? _hSpacing : 0);
        height = std::max(height, s.height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Returns the height needed from rect's top down to the bottom margin; it moves items only when
// apply is true.
int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x(), y = area.y(), rowHeight = 0;
    bool rowEmpty = true;
    for (QLayoutItem* item : _items) {
        if (item->isEmpty()) continue;
        const QSize s = item->sizeHint();
        // An item wider than the whole area still goes on a row of its own, because a wrap happens
        // only after a row has something in it. QRect's right() is x + width − 1, hence the + 1:
        // in an area 100 wide starting at 0, an item 40 wide at x = 60 ends at 100 and still fits.
        if (!rowEmpty && x + s.width() > area.right() + 1) {
            x = area.x();
            y += rowHeight + _vSpacing;
            rowHeight = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), s));
        // The spacing added after a row's last item is harmless, since the wrap test only looks at
        // the next item's own width.
        x += s.width() + _hSpacing;
        rowHeight = std::max(rowHeight, s.height());
        rowEmpty = false;
    }
    // Two rows 20 and 30 high with vertical spacing 5 and no margins give 20 + 5 + 30 = 55. With
    // no visible items, only the two margins are returned.
    return y + rowHeight - rect.y() + m.bottom();
}

}  // namespace tavrel
