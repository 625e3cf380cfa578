/*
 * Lays out equally sized tiles in rows and keeps widgets only for the rows in view.
 * SliverGridDelegateWithFixedSize turns a width into a FixedSizeGridLayout, which maps an index to
 * a rectangle and a vertical span to an index range. TileSet keeps the live tiles by index and,
 * when given a bind hook, reuses the tiles that leave the range. FixedSizeGrid is a scroll area
 * with its own canvas. FixedSizeSliverGrid lives inside an enclosing QScrollArea, finds it when
 * shown or reparented, and refills when that scroll bar moves or a widget between them moves or
 * resizes.
 */
#include "ui/widget/fixed_size_grid.h"

#include <QEvent>
#include <QScrollBar>
#include <cmath>
#include <tuple>

#include "utils/log/xlog.h"

namespace tavrel {

// Row-major: index 7 with 3 columns is row 2, column 1. Mirroring with width 500, itemWidth 100
// and stride 110 puts column 1 at x 500-110-100 = 290.
QRectF FixedSizeGridLayout::tileRect(int index) const {
    const int row = index / crossAxisCount;
    int column = index % crossAxisCount;
    double x = column * columnStride;
    if (reversed) x = width - x - itemWidth;
    return QRectF(x, row * rowStride, itemWidth, itemHeight);
}

int FixedSizeGridLayout::rowCount(int itemCount) const {
    // Ceiling division: 7 items in 3 columns make 3 rows; zero or negative counts make none.
    return itemCount <= 0 ? 0 : (itemCount + crossAxisCount - 1) / crossAxisCount;
}

double FixedSizeGridLayout::contentHeight(int itemCount) const {
    const int rows = rowCount(itemCount);
    // The last row adds no trailing spacing: 3 rows, item 100, stride 110 give 2*110+100 = 320.
    return rows == 0 ? 0 : (rows - 1) * rowStride + itemHeight;
}

// Returns an inclusive index range covering every row that starts at or above bottom and ends
// below top; {0,-1} means none. Example: stride 110, 3 columns, 20 items, span 200..500 → rows
// 1..4 → indices 3..14. A top past the last row gives first above last, which callers treat as
// empty.
std::pair<int, int> FixedSizeGridLayout::indexRange(double top, double bottom,
                                                    int itemCount) const {
    if (itemCount <= 0 || rowStride <= 0 || bottom <= top) return {0, -1};
    const int firstRow = std::max(0, int(std::floor(top / rowStride)));
    const int lastRow = int(std::floor(bottom / rowStride));
    const int first = firstRow * crossAxisCount;
    const int last = std::min(itemCount - 1, (lastRow + 1) * crossAxisCount - 1);
    return {first, last};
}

FixedSizeGridLayout SliverGridDelegateWithFixedSize::compute(double width, bool rtl) const {
    FixedSizeGridLayout l;
    const double stride = itemWidth + crossAxisSpacing;
    // The last column needs no spacing after it, hence the extra spacing in the numerator: width
    // 340, item 100, spacing 20 → 360/120 = 3. Columns that do not fit still yield at least one.
    int n = stride > 0 ? int(std::trunc((width + crossAxisSpacing) / stride)) : 1;
    l.crossAxisCount = std::max(1, n);
    TdLog::d(QStringLiteral("SliverGridDelegateWithFixedSize"),
             QStringLiteral("crossAxisCount ") + QString::number(l.crossAxisCount));
    l.itemWidth = itemWidth;
    l.itemHeight = itemHeight;
    l.columnStride = stride;
    l.rowStride = itemHeight + mainAxisSpacing;
    l.width = width;
    l.reversed = rtl;
    return l;
}

// First pass: drops tiles outside [first,last] and entries whose widget is gone. With a bind hook
// the dropped tiles are kept for reuse; otherwise they are hidden and deleted later. Second pass:
// fills each missing index, preferring a tile that just left, then a spare, and only then make.
// Tiles that left and found no index are hidden and parked as spares.
void TileSet::show(int first, int last, const Hooks& hooks) {
    std::vector<QWidget*> leaving;
    for (auto it = _live.begin(); it != _live.end();) {
        if (it->second && it->first >= first && it->first <= last) {
            ++it;
            continue;
        }
        if (QWidget* tile = it->second.data()) {
            if (hooks.bind) {
                leaving.push_back(tile);
            } else {
                tile->hide();
                tile->deleteLater();
            }
        }
        it = _live.erase(it);
    }
    for (int i = first; i <= last; ++i) {
        if (_live.count(i)) continue;
        QWidget* tile = nullptr;
        if (hooks.bind) {
            if (!leaving.empty()) {
                tile = leaving.back();
                leaving.pop_back();
            }
            // Spare entries may have been destroyed elsewhere; null ones are discarded until a
            // live one turns up.
            while (!tile && !_spare.empty()) {
                tile = _spare.back().data();
                _spare.pop_back();
            }
        }
        if (tile) {
            // Placed first, so what the binding reads of its position is the new one.
            hooks.place(tile, i);
            hooks.bind(tile, i);
            tile->show();
        } else {
            tile = hooks.make ? hooks.make(i) : nullptr;
            // A null from the builder leaves the index empty; the next show tries it again.
            if (!tile) continue;
            hooks.place(tile, i);
            tile->show();
        }
        _live[i] = tile;
    }
    for (QWidget* tile : leaving) {
        tile->hide();
        _spare.emplace_back(tile);
    }
}

void TileSet::clear() {
    // Live tiles are hidden at once and deleted later; spares are already hidden.
    for (auto& [i, t] : _live) {
        if (!t) continue;
        t->hide();
        t->deleteLater();
    }
    _live.clear();
    for (auto& t : _spare)
        if (t) t->deleteLater();
    _spare.clear();
}

QWidget* TileSet::at(int index) const {
    auto it = _live.find(index);
    return it == _live.end() ? nullptr : it->second.data();
}

// Counts only entries whose widget still exists.
int TileSet::liveCount() const {
    int n = 0;
    for (const auto& [i, t] : _live) n += t ? 1 : 0;
    return n;
}

int TileSet::spareCount() const {
    int n = 0;
    for (const auto& t : _spare) n += t ? 1 : 0;
    return n;
}

// The canvas is not resized by the scroll area; relayout sizes it to the viewport width and the
// content height. Columns always fit the width, so the horizontal bar stays off.
FixedSizeGrid::FixedSizeGrid(SliverGridDelegateWithFixedSize delegateUnits, TileBuilder builder,
                             QWidget* parent)
    : QScrollArea(parent), _delegate(delegateUnits), _builder(std::move(builder)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _canvas = new QWidget();
    _canvas->setAutoFillBackground(false);
    setWidget(_canvas);
    setWidgetResizable(false);
    viewport()->setAutoFillBackground(false);
    // Sizes are given in units, so a change of units re-lays out every tile.
    _units = new UnitsBinding(this, [this] { relayout(); });
}

FixedSizeGridLayout FixedSizeGrid::currentLayout() const {
    const double f = _units->units().factor();
    // The delegate is scaled on every call, so the current units factor always applies.
    SliverGridDelegateWithFixedSize px{_delegate.itemWidth * f, _delegate.itemHeight * f,
                                       _delegate.mainAxisSpacing * f,
                                       _delegate.crossAxisSpacing * f};
    return px.compute(viewport()->width(), layoutDirection() == Qt::RightToLeft);
}

void FixedSizeGrid::setItemCount(int count) {
    _count = std::max(0, count);
    // This grid passes no bind hook, so a count change rebuilds every tile through the builder.
    _tiles.clear();
    relayout();
}

void FixedSizeGrid::relayout() {
    const FixedSizeGridLayout l = currentLayout();
    // The content height is rounded up so the last row is never cut off.
    _canvas->resize(viewport()->width(), int(std::ceil(l.contentHeight(_count))));
    for (const auto& [i, t] : _tiles.live())
        if (t) t->setGeometry(l.tileRect(i).toAlignedRect());
    fill();
}

void FixedSizeGrid::fill() {
    if (!_builder) return;
    const FixedSizeGridLayout l = currentLayout();
    // The scroll bar value is the canvas y shown at the viewport top.
    const double top = verticalScrollBar()->value();
    const double bottom = top + viewport()->height();
    const auto [first, last] = l.indexRange(top, bottom, _count);
    // The hooks capture l by reference; that is only valid because show calls them before
    // returning.
    _tiles.show(
        first, last,
        {.make =
             [&](int i) {
                 QWidget* tile = _builder(i, _canvas);
                 if (tile) tile->setParent(_canvas);
                 return tile;
             },
         .bind = {},
         .place = [&](QWidget* tile, int i) { tile->setGeometry(l.tileRect(i).toAlignedRect()); }});
}

void FixedSizeGrid::resizeEvent(QResizeEvent* e) {
    QScrollArea::resizeEvent(e);
    relayout();
}

void FixedSizeGrid::scrollContentsBy(int dx, int dy) {
    QScrollArea::scrollContentsBy(dx, dy);
    // Scrolling brings new rows into view, so tiles are created or dropped right away.
    fill();
}

FixedSizeSliverGrid::FixedSizeSliverGrid(SliverGridDelegateWithFixedSize delegateUnits,
                                         TileBuilder builder, double overflowUnits, QWidget* parent)
    : QWidget(parent),
      _delegate(delegateUnits),
      _builder(std::move(builder)),
      _overflow(overflowUnits) {
    _units = new UnitsBinding(this, [this] { relayout(); });
}

FixedSizeGridLayout FixedSizeSliverGrid::currentLayout() const {
    const double f = _units->units().factor();
    SliverGridDelegateWithFixedSize px{_delegate.itemWidth * f, _delegate.itemHeight * f,
                                       _delegate.mainAxisSpacing * f,
                                       _delegate.crossAxisSpacing * f};
    // The overflow margin is taken off both sides before columns are counted.
    const double o = _units->px(_overflow);
    return px.compute(std::max(0.0, width() - 2 * o), layoutDirection() == Qt::RightToLeft);
}

int FixedSizeSliverGrid::liveTileCount() const { return _tiles.liveCount(); }

QWidget* FixedSizeSliverGrid::tileAt(int index) const { return _tiles.at(index); }

void FixedSizeSliverGrid::setItemCount(int count) {
    _count = std::max(0, count);
    // With a binder, tiles in view are rebound in place and keep their widgets; without one, all
    // tiles go and the builder runs again.
    if (_binder) {
        // Each tile in view shows its index's item again; those past the end go with fill().
        for (const auto& [i, t] : _tiles.live())
            if (t && i < _count) _binder(t, i);
    } else {
        _tiles.clear();
    }
    relayout();
}

QRect FixedSizeSliverGrid::tileGeometry(const FixedSizeGridLayout& l, int index) const {
    // Cells start `overflow` in from the edges, so a tile's glow stays inside this widget.
    const double o = _units->px(_overflow);
    // Grows the cell by 2o to the right and bottom, so the item sits o in from each edge of its
    // tile: o 8 turns (0,0,100,100) into (0,0,116,116).
    return l.tileRect(index).adjusted(0, 0, 2 * o, 2 * o).toAlignedRect();
}

void FixedSizeSliverGrid::relayout() {
    const FixedSizeGridLayout l = currentLayout();
    const double o = _units->px(_overflow);
    // An empty grid takes no height at all, overflow margin included.
    const int h = _count > 0 ? int(std::ceil(l.contentHeight(_count) + 2 * o)) : 0;
    // The fixed height is set only when it differs.
    if (minimumHeight() != h || maximumHeight() != h) setFixedHeight(h);
    for (const auto& [i, t] : _tiles.live())
        if (t) t->setGeometry(tileGeometry(l, i));
    fill();
}

// Finds the nearest enclosing QScrollArea. Filters from the previous call are removed first, so
// reparenting never leaves stale ones. The scroll-bar connection is replaced only when the scroll
// area itself changes.
void FixedSizeSliverGrid::attach() {
    QScrollArea* scroll = nullptr;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* s = qobject_cast<QScrollArea*>(w)) {
            scroll = s;
            break;
        }
    }
    for (const auto& w : _watched)
        if (w) w->removeEventFilter(this);
    _watched.clear();
    if (scroll != _scroll) {
        if (_scroll) disconnect(_scrolled);
        _scroll = scroll;
        if (_scroll)
            _scrolled = connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
                                [this] { fill(); });
    }
    if (!_scroll) return;
    // What lies between this grid and the viewport may move it (a section above closing).
    for (QWidget* w = parentWidget(); w && w != _scroll; w = w->parentWidget()) {
        w->installEventFilter(this);
        _watched.push_back(w);
    }
}

void FixedSizeSliverGrid::fill() {
    _fillPending = false;
    int first = 0, last = -1;
    const FixedSizeGridLayout l = currentLayout();
    if (_builder && isVisible() && _scroll) {
        QWidget* viewport = _scroll->viewport();
        // How far the viewport top lies below this widget's top: a grid at viewport y -300 gives
        // 300.
        const int top = -mapTo(viewport, QPoint(0, 0)).y();
        const double o = _units->px(_overflow);
        // The span is clamped to this widget and shifted by the overflow into layout coordinates:
        // top 300, viewport 400, height 1000, o 8 → 292..692.
        const double visibleTop = std::max(0, top) - o;
        const double visibleBottom = std::min(height(), top + viewport->height()) - o;
        // Hidden, unattached or builder-less grids keep {0,-1}, so show releases every tile.
        std::tie(first, last) = l.indexRange(visibleTop, visibleBottom, _count);
    }
    _tiles.show(first, last,
                {.make =
                     [&](int i) {
                         QWidget* tile = _builder ? _builder(i, this) : nullptr;
                         if (tile) tile->setParent(this);
                         return tile;
                     },
                 .bind = _binder,
                 .place = [&](QWidget* tile, int i) { tile->setGeometry(tileGeometry(l, i)); }});
}

// Coalesces many moves and resizes in one turn of the event loop into a single fill.
void FixedSizeSliverGrid::scheduleFill() {
    if (_fillPending) return;
    _fillPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (_fillPending) fill();
        },
        Qt::QueuedConnection);
}

void FixedSizeSliverGrid::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    relayout();
}

void FixedSizeSliverGrid::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    scheduleFill();
}

void FixedSizeSliverGrid::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    attach();
    scheduleFill();
}

void FixedSizeSliverGrid::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    // The queued fill runs while the grid is not visible, so its tiles are released.
    scheduleFill();
}

bool FixedSizeSliverGrid::event(QEvent* e) {
    // A new parent may sit under a different scroll area, so it is found again.
    if (e->type() == QEvent::ParentChange) attach();
    return QWidget::event(e);
}

bool FixedSizeSliverGrid::eventFilter(QObject* watched, QEvent* event) {
    // Only widgets recorded by attach trigger a refill; the event itself always continues.
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move) {
        for (const auto& w : _watched)
            if (w == watched) {
                scheduleFill();
                break;
            }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace tavrel
