#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>
#include <cstdint>

#include "ui/page/lite/lite_main_page_view_model.h"
#include "ui/widget/units.h"

namespace tavrel {

class MaybeMarqueeText;

// The rows of the game list: the displayed list object itself, shared with the view model.
// A new list object resets the model; the same object changes nothing.
class LiteGameListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // True when the list object changed (and the model was reset).
    bool setGames(const LiteMainPageViewModel::GameList& games);
    const LiteMainPageViewModel::GameList& games() const { return _games; }
    const GameVO* gameAt(int row) const;
    int rowOf(std::int64_t gameId) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    LiteMainPageViewModel::GameList _games;
};

// What a row shows besides its name.
namespace LiteGameRow {
// The 3D mark: a mod installed (any state from installed on), or a native 3D game on this PC.
bool showsTavrelMark(const GameVO& game);
// The installed tag: the game is on this PC.
bool showsInstalledTag(const GameVO& game);
}  // namespace LiteGameRow

// Paints one game row: a 60-unit box (the brand fill with radius 6 when selected, the hover
// tint otherwise), the name, the 3D mark and the installed tag. The selected row's name is
// left to the list's marquee, which scrolls it.
class LiteGameRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    LiteGameRowDelegate(const std::int64_t& selectedGameId, QWidget* view);

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where a row's name goes, in the row's coordinates, for a row of `rowRect`.
    QRectF nameRect(const QRectF& rowRect, const GameVO& game) const;
    // Where the 3D mark goes (empty when the row shows none).
    QRectF markRect(const QRectF& rowRect, const GameVO& game) const;
    void setNamePaintedForSelected(bool on) { _paintSelectedName = on; }

private:
    double px(double units) const { return _units->px(units); }
    const QPixmap& mark(bool selected) const;
    double tagWidth() const;

    const std::int64_t& _selectedGameId;
    QWidget* _view;
    UnitsBinding* _units;
    bool _paintSelectedName = false;
    mutable QPixmap _mark[2];
    mutable double _markFactor[2] = {-1, -1};
    mutable QRgb _markTint = 0;
};

// The scrolling list of game rows: only rows on screen are painted, and one marquee text
// floats over the selected row's name.
class LiteGameListView : public QListView {
    Q_OBJECT
public:
    LiteGameListView(const std::int64_t& selectedGameId, QWidget* parent = nullptr);

    LiteGameListModel* gameModel() const { return _model; }
    LiteGameRowDelegate* rowDelegate() const { return _delegate; }
    MaybeMarqueeText* selectedName() const { return _selectedName; }
    // After a change of the selection (restyles the rows, moves the marquee).
    void selectionMoved();
    // The row's rectangle in the viewport, or an empty one.
    QRect rowRect(std::int64_t gameId) const;
    // The row the primary button went down on, while it is held (the list sets no sunken
    // state of its own); invalid otherwise.
    QModelIndex pressedIndex() const { return _pressed; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* e) override;
    void updateGeometries() override;

private:
    void placeSelectedName();
    const std::int64_t& _selectedGameId;
    LiteGameListModel* _model;
    LiteGameRowDelegate* _delegate;
    MaybeMarqueeText* _selectedName;
    UnitsBinding* _units;
    QPersistentModelIndex _pressed;
};

}  // namespace tavrel
