/*
 * Holds the game list for the Lite page and draws it. The model keeps the list it was given;
 * `setGames` resets the model only when `==` finds the new list different. The view creates the
 * model and the delegate and passes both the same reference to the selected game id, so changing
 * that variable changes which row is selected. The delegate sizes every row in units, caches the
 * mark pixmaps and draws each row directly from `gameAt`. The selected row's name is drawn by a
 * marquee child of the viewport. The view moves that marquee after every scroll, resize, relayout,
 * model reset or units change.
 */
#include "ui/page/lite/lite_game_list.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSvgRenderer>

#include "generated/l10n.h"
#include "ui/theme/assets.h"
#include "ui/theme/brand_theme.h"
#include "ui/theme/font.h"
#include "ui/theme/image_ops.h"
#include "ui/widget/marquee_text.h"
#include "ui/widget/mouse_state.h"
#include "ui/widget/svg_icon.h"

namespace tavrel {

namespace {
// Row geometry in design units; every use goes through `px`, so all of it scales with the units
// factor.
constexpr double kRowHeight = 60;
constexpr double kRowWidth = 375;
constexpr double kPadLeft = 16;
constexpr double kPadRight = 12;
constexpr double kGap = 8;
constexpr double kMarkW = 40;
constexpr double kMarkH = 32;
constexpr double kTagH = 32;
constexpr double kTagPad = 8;

// The threshold tests below depend on the declaration order of `TavrelState`.
int stateIndex(TavrelState s) { return static_cast<int>(s); }
}  // namespace

// Equal lists return false and leave the model alone, so the views keep their rows; any other list
// replaces the old one inside a full reset.
bool LiteGameListModel::setGames(const LiteMainPageViewModel::GameList& games) {
    if (games == _games) return false;
    beginResetModel();
    _games = games;
    endResetModel();
    return true;
}

// Returns null for no list or an out-of-range row (including -1 from `rowOf`); otherwise a pointer
// into the current list's storage.
const GameVO* LiteGameListModel::gameAt(int row) const {
    if (!_games || row < 0 || row >= int(_games->size())) return nullptr;
    return &(*_games)[std::size_t(row)];
}

// Linear scan that returns the first row with this id; -1 when there is no list or no match.
int LiteGameListModel::rowOf(std::int64_t gameId) const {
    if (!_games) return -1;
    for (std::size_t i = 0; i < _games->size(); ++i)
        if ((*_games)[i].gameId == gameId) return int(i);
    return -1;
}

// The list is flat: a valid parent has no children.
int LiteGameListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !_games) return 0;
    return int(_games->size());
}

// Display and tooltip both give the name and every other role is empty; the delegate paints from
// the `GameVO` itself, not from these roles.
QVariant LiteGameListModel::data(const QModelIndex& index, int role) const {
    const GameVO* g = gameAt(index.row());
    if (!g) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return g->gameName;
    return {};
}

namespace LiteGameRow {
// True for a state index of 3 or more, or for any non-zero state of an `origin3D` game; for
// example, state 1 shows the mark only on an `origin3D` game.
bool showsTavrelMark(const GameVO& game) {
    const int s = stateIndex(game.tavrelState);
    return s >= 3 || (game.gameType == GameType::origin3D && s > 0);
}
// Any state other than the first shows the tag.
bool showsInstalledTag(const GameVO& game) { return stateIndex(game.tavrelState) > 0; }
}  // namespace LiteGameRow

// The selected id is held by reference, so the variable behind it must outlive the delegate.
LiteGameRowDelegate::LiteGameRowDelegate(const std::int64_t& selectedGameId, QWidget* view)
    : QStyledItemDelegate(view), _selectedGameId(selectedGameId), _view(view) {
    // On a units change both cached marks are marked stale (-1 matches no factor) and the view
    // repaints.
    _units = new UnitsBinding(view, [this] {
        _markFactor[0] = _markFactor[1] = -1;
        if (_view) _view->update();
    });
}

// Every row gets the same size whatever its index, which matches the view's uniform item sizes.
QSize LiteGameRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {int(px(kRowWidth)), int(px(kRowHeight))};
}

// Slot 0 caches the plain mark and slot 1 the selected one. A slot is reused only while the units
// factor is unchanged and, for the selected slot, while `onPrimary` is unchanged too.
const QPixmap& LiteGameRowDelegate::mark(bool selected) const {
    const int i = selected ? 1 : 0;
    const QRgb tint = XColors::onPrimary();
    if (_markFactor[i] == _units->units().factor() && (!selected || _markTint == tint))
        return _mark[i];
    _markFactor[i] = _units->units().factor();
    if (selected) _markTint = tint;
    // The SVG is rendered at device pixels (box × dpr), then tagged with the same ratio so it
    // draws at the box's logical size.
    const qreal dpr = _view ? _view->devicePixelRatioF() : 1.0;
    QSvgRenderer svg(Assets::path(QStringLiteral("images/ic_tavrel.svg")));
    const QSizeF box(px(kMarkW), px(kMarkH));
    QImage img((box * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    if (svg.isValid()) {
        QPainter p(&img);
        svg.render(&p, SvgIcon::fitted(svg.defaultSize(), QRectF(QPointF(), box * dpr)));
    }
    // Only the selected mark is recoloured: `onPrimary` is applied source-in over the icon's
    // alpha.
    if (selected) img = tintSourceIn(img, QColor::fromRgba(tint));
    _mark[i] = QPixmap::fromImage(img);
    _mark[i].setDevicePixelRatio(dpr);
    return _mark[i];
}

// The installed label's advance in the minor-info font, plus 8 units of padding on each side.
double LiteGameRowDelegate::tagWidth() const {
    const QFont f = XTheme::fontMinorInfo().font(_units->units());
    return QFontMetricsF(f).horizontalAdvance(S::current.str_installed()) + 2 * px(kTagPad);
}

// Lays a row out from the right, as `paint` does. The box is capped at 375 units. Example at
// factor 1, tag width 60, both parts shown: right = 375−12−(60+8)−(40+8) = 247, left = 16, width
// 231. The width is clamped at 0.
QRectF LiteGameRowDelegate::nameRect(const QRectF& rowRect, const GameVO& game) const {
    const QRectF box(rowRect.left(), rowRect.top(), std::min(rowRect.width(), px(kRowWidth)),
                     rowRect.height());
    double right = box.right() - px(kPadRight);
    if (LiteGameRow::showsInstalledTag(game)) right -= tagWidth() + px(kGap);
    if (LiteGameRow::showsTavrelMark(game)) right -= px(kMarkW) + px(kGap);
    const double left = box.left() + px(kPadLeft);
    return QRectF(left, box.top(), std::max(0.0, right - left), box.height());
}

// Matches `paint`'s tag placement, so the mark sits one gap left of the tag, centred vertically.
QRectF LiteGameRowDelegate::markRect(const QRectF& rowRect, const GameVO& game) const {
    if (!LiteGameRow::showsTavrelMark(game)) return {};
    const QRectF box(rowRect.left(), rowRect.top(), std::min(rowRect.width(), px(kRowWidth)),
                     rowRect.height());
    double right = box.right() - px(kPadRight);
    if (LiteGameRow::showsInstalledTag(game)) right -= tagWidth() + px(kGap);
    return QRectF(right - px(kMarkW), box.center().y() - px(kMarkH) / 2, px(kMarkW), px(kMarkH));
}

void LiteGameRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    // Assumes the model is a `LiteGameListModel`; a row with no game paints nothing.
    const auto* model = static_cast<const LiteGameListModel*>(index.model());
    const GameVO* game = model ? model->gameAt(index.row()) : nullptr;
    if (!game) return;
    // Selection comes from the shared id, not from Qt's selection state, which the view turns off.
    const bool selected = game->gameId == _selectedGameId;
    const QRectF row(option.rect);
    const QRectF box(row.left(), row.top(), std::min(row.width(), px(kRowWidth)), row.height());
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const double radius = px(6);
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    if (selected) {
        p->fillPath(shape, QColor::fromRgba(XColors::primary()));
    } else if (option.state & QStyle::State_MouseOver) {
        const auto* list = qobject_cast<const LiteGameListView*>(_view);
        const bool pressed = list && list->pressedIndex() == index;
        const QRgb tint =
            MouseStateColorExt::getColor(pressed ? MouseState::tap : MouseState::hover, 0x00FFFFFF);
        p->fillPath(shape, QColor::fromRgba(tint));
    }
    const QRgb onPrimary = XColors::onPrimary();

    // From the right: the installed tag, then the 3D mark.
    double right = box.right() - px(kPadRight);
    if (LiteGameRow::showsInstalledTag(*game)) {
        const TextStyle style = XTheme::fontMinorInfo();
        const QFont font = style.font(_units->units());
        const double w = tagWidth();
        const QRectF tag(right - w, box.center().y() - px(kTagH) / 2, w, px(kTagH));
        QColor border, fill, text;
        // On the brand fill the tag is drawn in faded `onPrimary`; elsewhere it uses fixed
        // translucent whites.
        if (selected) {
            border = QColor::fromRgba(onPrimary);
            border.setAlphaF(0.3);
            fill = QColor::fromRgba(onPrimary);
            fill.setAlphaF(0.1);
            text = QColor::fromRgba(onPrimary);
            text.setAlphaF(0.8);
        } else {
            border = QColor::fromRgba(0x33FFFFFF);
            fill = QColor::fromRgba(0x1AFFFFFF);
            text = QColor::fromRgba(0xCCFFFFFF);
        }
        QPainterPath tagShape;
        // Insetting by half a pixel puts the 1-pixel antialiased stroke on pixel centres, so it
        // stays sharp.
        const QRectF inner = tag.adjusted(0.5, 0.5, -0.5, -0.5);
        tagShape.addRoundedRect(inner, px(4), px(4));
        p->fillPath(tagShape, fill);
        p->setPen(QPen(border, 1));
        p->drawPath(tagShape);
        p->setFont(font);
        p->setPen(text);
        p->drawText(tag, Qt::AlignCenter, S::current.str_installed());
    }
    if (LiteGameRow::showsTavrelMark(*game))
        p->drawPixmap(markRect(row, *game).topLeft(), mark(selected));

    // The selected name is normally drawn by the view's marquee overlay; drawing it here as well
    // would show it twice.
    if (!selected || _paintSelectedName) {
        const TextStyle style = selected ? XTheme::fontPriorityTitle(onPrimary)
                                : LiteGameRow::showsInstalledTag(*game)
                                    ? XTheme::fontSubTitle(0xFFFFFFFF)
                                    : XTheme::fontSubTitle(XTheme::kWhite60);
        const QFont font = style.font(_units->units());
        const QRectF name = nameRect(row, *game);
        p->setFont(font);
        p->setPen(style.qcolor());
        // The name is elided on the right to the width left after the tag and mark.
        const QString shown =
            QFontMetricsF(font).elidedText(game->gameName, Qt::ElideRight, name.width());
        p->drawText(name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
    p->restore();
}

// Selection and focus are off because the selected game is the shared id. Hover attributes make
// the delegate receive `State_MouseOver`.
LiteGameListView::LiteGameListView(const std::int64_t& selectedGameId, QWidget* parent)
    : QListView(parent),
      _selectedGameId(selectedGameId),
      _model(nullptr),
      _delegate(nullptr),
      _selectedName(nullptr),
      _units(nullptr) {
    setObjectName(QStringLiteral("gameList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the vertical bar always on, the viewport width stays the same when the list outgrows
    // the screen.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setUniformItemSizes(true);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral(
        "QListView { background: transparent; }"
        "QScrollBar:vertical { background: rgba(255,255,255,26); width: 6px; margin: 0; "
        "border-radius: 3px; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,102); min-height: 24px; "
        "border-radius: 3px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    _model = new LiteGameListModel(this);
    // The delegate is given the view's reference, so both read the same selected id.
    _delegate = new LiteGameRowDelegate(_selectedGameId, this);
    setModel(_model);
    setItemDelegate(_delegate);
    // The marquee is a child of the viewport, placed in viewport coordinates over the selected
    // row's name. It ignores the mouse, so clicks reach the list.
    _selectedName = new MaybeMarqueeText(QString(), XTheme::fontPriorityTitle(XColors::onPrimary()),
                                         true, viewport());
    _selectedName->setObjectName(QStringLiteral("selectedName"));
    _selectedName->setAttribute(Qt::WA_TransparentForMouseEvents);
    _selectedName->hide();
    // A units change alters row sizes, so the items are laid out again and the marquee is moved.
    _units = new UnitsBinding(this, [this] {
        scheduleDelayedItemsLayout();
        placeSelectedName();
    });
    connect(_model, &QAbstractItemModel::modelReset, this, [this] { placeSelectedName(); });
}

QRect LiteGameListView::rowRect(std::int64_t gameId) const {
    const int row = _model->rowOf(gameId);
    if (row < 0) return {};
    return visualRect(_model->index(row));
}

// Must be called after the shared id changes; neither the view nor the delegate can see that
// change otherwise.
void LiteGameListView::selectionMoved() {
    viewport()->update();
    placeSelectedName();
}

void LiteGameListView::placeSelectedName() {
    if (!_selectedName || !_model) return;  // during construction
    const int row = _model->rowOf(_selectedGameId);
    const GameVO* game = _model->gameAt(row);
    const QRect r = game ? visualRect(_model->index(row)) : QRect();
    // The marquee is hidden when the selected game isn't in the list or its row is scrolled out of
    // the viewport.
    if (!game || r.isEmpty() || !viewport()->rect().intersects(r)) {
        _selectedName->hide();
        return;
    }
    const QRect name = _delegate->nameRect(QRectF(r), *game).toAlignedRect();
    // The text is set only when it differs from the current name.
    if (_selectedName->text() != game->gameName) _selectedName->setText(game->gameName);
    // The height is capped at the marquee's own hint and centred in the name rect, one pixel
    // lower.
    const int h = std::min(name.height(), _selectedName->sizeHint().height());
    _selectedName->setGeometry(name.left(), name.center().y() - h / 2 + 1, name.width(), h);
    _selectedName->show();
}

void LiteGameListView::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        // A persistent index follows row moves and becomes invalid on a model reset. The repaint
        // shows the tap tint.
        _pressed = indexAt(e->position().toPoint());
        viewport()->update();
    }
    QListView::mousePressEvent(e);
}

void LiteGameListView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && _pressed.isValid()) {
        _pressed = QPersistentModelIndex();
        viewport()->update();
    }
    QListView::mouseReleaseEvent(e);
}

// The overlay is a real widget and doesn't scroll with the painted rows, so it is moved after each
// scroll, resize or relayout.
void LiteGameListView::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    placeSelectedName();
}

void LiteGameListView::resizeEvent(QResizeEvent* e) {
    QListView::resizeEvent(e);
    placeSelectedName();
}

void LiteGameListView::updateGeometries() {
    QListView::updateGeometries();
    placeSelectedName();
}

}  // namespace tavrel
