#include "ui/widget/fixed_size_grid.h"

#include <QScrollBar>
#include <cmath>

#include "utils/log/xlog.h"

namespace tavrel {

QRectF FixedSizeGridLayout::tileRect(int index) const {
    const int row = index / crossAxisCount;
    int column = index % crossAxisCount;
    double x = column * columnStride;
    if (reversed) x = width - x - itemWidth;
    return QRectF(x, row * rowStride, itemWidth, itemHeight);
}

int FixedSizeGridLayout::rowCount(int itemCount) const {
    return itemCount <= 0 ? 0 : (itemCount + crossAxisCount - 1) / crossAxisCount;
}

double FixedSizeGridLayout::contentHeight(int itemCount) const {
    const int rows = rowCount(itemCount);
    return rows == 0 ? 0 : (rows - 1) * rowStride + itemHeight;
}

FixedSizeGridLayout SliverGridDelegateWithFixedSize::compute(double width, bool rtl) const {
    FixedSizeGridLayout l;
    const double stride = itemWidth + crossAxisSpacing;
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
    _units = new UnitsBinding(this, [this] { relayout(); });
}

FixedSizeGridLayout FixedSizeGrid::currentLayout() const {
    const double f = _units->units().factor();
    SliverGridDelegateWithFixedSize px{_delegate.itemWidth * f, _delegate.itemHeight * f,
                                       _delegate.mainAxisSpacing * f,
                                       _delegate.crossAxisSpacing * f};
    return px.compute(viewport()->width(), layoutDirection() == Qt::RightToLeft);
}

void FixedSizeGrid::setItemCount(int count) {
    _count = std::max(0, count);
    for (auto& [i, t] : _tiles)
        if (t) t->deleteLater();
    _tiles.clear();
    relayout();
}

QWidget* FixedSizeGrid::tileAt(int index) const {
    auto it = _tiles.find(index);
    return it == _tiles.end() ? nullptr : it->second.data();
}

void FixedSizeGrid::relayout() {
    const FixedSizeGridLayout l = currentLayout();
    _canvas->resize(viewport()->width(), int(std::ceil(l.contentHeight(_count))));
    for (auto& [i, t] : _tiles)
        if (t) t->setGeometry(l.tileRect(i).toAlignedRect());
    fill();
}

void FixedSizeGrid::fill() {
    if (!_builder) return;
    const FixedSizeGridLayout l = currentLayout();
    const double top = verticalScrollBar()->value();
    const double bottom = top + viewport()->height();
    const int firstRow = std::max(0, int(std::floor(top / l.rowStride)));
    const int lastRow = l.rowStride > 0 ? int(std::floor(bottom / l.rowStride)) : 0;
    const int first = firstRow * l.crossAxisCount;
    const int last = std::min(_count - 1, (lastRow + 1) * l.crossAxisCount - 1);
    for (auto it = _tiles.begin(); it != _tiles.end();) {
        if (it->first < first || it->first > last) {
            if (it->second) it->second->deleteLater();
            it = _tiles.erase(it);
        } else {
            ++it;
        }
    }
    for (int i = first; i <= last; ++i) {
        if (_tiles.count(i)) continue;
        QWidget* tile = _builder(i, _canvas);
        if (!tile) continue;
        tile->setParent(_canvas);
        tile->setGeometry(l.tileRect(i).toAlignedRect());
        tile->show();
        _tiles[i] = tile;
    }
}

void FixedSizeGrid::resizeEvent(QResizeEvent* e) {
    QScrollArea::resizeEvent(e);
    relayout();
}

void FixedSizeGrid::scrollContentsBy(int dx, int dy) {
    QScrollArea::scrollContentsBy(dx, dy);
    fill();
}

}  // namespace tavrel
