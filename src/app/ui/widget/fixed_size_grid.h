#pragma once

#include <QPointer>
#include <QRectF>
#include <QScrollArea>
#include <functional>
#include <map>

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
    int liveTileCount() const { return int(_tiles.size()); }
    QWidget* tileAt(int index) const;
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
    std::map<int, QPointer<QWidget>> _tiles;
    UnitsBinding* _units;
};

}  // namespace tavrel
