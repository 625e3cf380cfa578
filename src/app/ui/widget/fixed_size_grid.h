#pragma once

#include <QPointer>
#include <QRectF>
#include <QScrollArea>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "ui/widget/units.h"

namespace tavrel {

// Where the tiles of a fixed-size grid go, for one available width (all lengths in one unit
// of the caller's choice).
struct FixedSizeGridLayout {
    int crossAxisCount = 1;
    double itemWidth = 0, itemHeight = 0;
    double columnStride = 0;  // itemWidth + crossAxisSpacing
    double rowStride = 0;     // itemHeight + mainAxisSpacing
    double width = 0;
    bool reversed = false;  // columns run from the right

    QRectF tileRect(int index) const;
    int rowCount(int itemCount) const;
    double contentHeight(int itemCount) const;
    // The first and last index of the tiles whose rows meet [top, bottom); first > last when
    // none do.
    std::pair<int, int> indexRange(double top, double bottom, int itemCount) const;
};

// A grid of tiles of one fixed size whose column count follows the available width; tiles
// are never stretched and what is left over stays empty at the row's end.
struct SliverGridDelegateWithFixedSize {
    double itemWidth = 0, itemHeight = 0;
    double mainAxisSpacing = 0;   // between rows
    double crossAxisSpacing = 0;  // between columns

    // n = (width + crossAxisSpacing) ÷ (itemWidth + crossAxisSpacing), truncated, at least 1;
    // columns reversed for a right-to-left cross axis.
    FixedSizeGridLayout compute(double width, bool rtl) const;
};

// The tiles of a grid that exist now, by index, and the spare ones. A tile that leaves the
// view is handed to an index that comes into view and bound to that index anew (when the grid
// can bind), so once the view is full, scrolling makes and deletes no widgets; what is left
// over is hidden and kept for later. Without a binder, tiles that leave are deleted.
class TileSet {
public:
    struct Hooks {
        std::function<QWidget*(int index)> make;             // a new tile, or null
        std::function<void(QWidget* tile, int index)> bind;  // empty: tiles are never reused
        std::function<void(QWidget* tile, int index)> place;
    };

    // Keeps a tile for each index of [first, last] and none for the others.
    void show(int first, int last, const Hooks& hooks);
    // Deletes every tile, live and spare.
    void clear();
    QWidget* at(int index) const;
    int liveCount() const;
    int spareCount() const;
    const std::map<int, QPointer<QWidget>>& live() const { return _live; }

private:
    std::map<int, QPointer<QWidget>> _live;
    std::vector<QPointer<QWidget>> _spare;
};

// A scrolling grid that makes tiles only for the rows in view (and deletes those that leave
// it). The delegate is in units.
class FixedSizeGrid : public QScrollArea {
    Q_OBJECT
public:
    using TileBuilder = std::function<QWidget*(int index, QWidget* parent)>;

    FixedSizeGrid(SliverGridDelegateWithFixedSize delegateUnits, TileBuilder builder,
                  QWidget* parent = nullptr);

    void setItemCount(int count);
    int itemCount() const { return _count; }
    int liveTileCount() const { return _tiles.liveCount(); }
    QWidget* tileAt(int index) const { return _tiles.at(index); }
    FixedSizeGridLayout currentLayout() const;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void relayout();
    void fill();

    SliverGridDelegateWithFixedSize _delegate;
    TileBuilder _builder;
    int _count = 0;
    QWidget* _canvas;
    TileSet _tiles;
    UnitsBinding* _units;
};

// The same grid as one block of a longer scrolling column: it does not scroll itself, it is
// as high as its rows, and it makes tiles only for the rows inside the viewport of the
// scroll area around it (none while hidden). A tile may draw `overflowUnits` beyond its
// cell on every side (a glow): its widget is that much larger than the cell, and the cells
// start that far in from this widget's edges. With a binder, a tile that leaves the view is
// bound to the index that comes into view instead of being deleted and made anew.
class FixedSizeSliverGrid : public QWidget {
    Q_OBJECT
public:
    using TileBuilder = FixedSizeGrid::TileBuilder;
    using TileBinder = std::function<void(QWidget* tile, int index)>;

    FixedSizeSliverGrid(SliverGridDelegateWithFixedSize delegateUnits, TileBuilder builder,
                        double overflowUnits = 0, QWidget* parent = nullptr);

    void setBinder(TileBinder binder) { _binder = std::move(binder); }
    // The items changed: without a binder every tile is dropped and the ones in view are
    // built again; with one, each tile in view is bound to its index again.
    void setItemCount(int count);
    int spareTileCount() const { return _tiles.spareCount(); }
    int itemCount() const { return _count; }
    int liveTileCount() const;
    QWidget* tileAt(int index) const;
    FixedSizeGridLayout currentLayout() const;
    // Builds and drops tiles for what is in view now.
    void fill();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    void attach();
    void scheduleFill();
    QRect tileGeometry(const FixedSizeGridLayout& l, int index) const;

    SliverGridDelegateWithFixedSize _delegate;
    TileBuilder _builder;
    TileBinder _binder;
    double _overflow;
    int _count = 0;
    TileSet _tiles;
    QPointer<QScrollArea> _scroll;
    QMetaObject::Connection _scrolled;
    std::vector<QPointer<QWidget>> _watched;
    bool _fillPending = false;
    UnitsBinding* _units;
};

}  // namespace tavrel
