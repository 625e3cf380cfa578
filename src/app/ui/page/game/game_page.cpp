/*
 * Builds the game library page: a search bar over a PageStateView that shows a spinner while
 * loading and a GameLibraryBody once loaded. The body holds the filter chips, the sort and refresh
 * controls, and a scroll area of collapsible GameSections. Each section's SectionGrid creates
 * cards only for the rows in view. Every view model change runs GameLibraryBody::follow, which
 * updates the chips, closes the sort menu and hands each section its list; a zero-delay timer then
 * fills the grids after layout. Unit-based sizes are reapplied whenever the units change, and
 * tapping a card routes to that game's detail location.
 */
#include "ui/page/game/game_page.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "generated/l10n.h"
#include "ui/app_main.h"
#include "ui/router/tavrel_router.h"
#include "ui/theme/assets.h"
#include "ui/theme/brand_theme.h"
#include "ui/theme/font.h"
#include "ui/widget/fixed_size_grid.h"
#include "ui/widget/flow_layout.h"
#include "ui/widget/mouse_state.h"
#include "ui/widget/on_screen.h"
#include "ui/widget/scroll_bar.h"
#include "ui/widget/scroll_content.h"
#include "ui/widget/search_bar.h"
#include "ui/widget/svg_icon.h"
#include "ui/widget/x_label.h"
#include "utils/async/async.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {

constexpr QRgb kChipFill = 0x1AFFFFFF;
constexpr QRgb kMenuFill = 0xFF2C2C2C;
constexpr QRgb kMenuBorder = 0x33FFFFFF;
constexpr double kSidePadding = 36;

// Rounds to the nearest pixel, halves away from zero: 9.5 units at factor 1 give 10 px.
int px(const UnitsBinding* u, double units) { return int(std::lround(u->px(units))); }

// Applies `apply` now and whenever the units of `owner` change.
void bindUnits(QWidget* owner, std::function<void(const UnitsBinding&)> apply) {
    // The callback needs the binding, which exists only once new returns; the shared holder lets
    // the lambda read it later, and the null test skips any call made before it is assigned.
    auto holder = std::make_shared<UnitsBinding*>(nullptr);
    *holder = new UnitsBinding(owner, [holder, apply] {
        if (*holder) apply(**holder);
    });
    // Applies once right away, so the sizes are right before any change of units.
    apply(**holder);
}

// A picture turned around its centre by a multiple of a quarter turn.
class TurnedIcon : public QWidget {
public:
    TurnedIcon(QString asset, double sizeUnits, QWidget* parent)
        : QWidget(parent), _asset(std::move(asset)), _size(sizeUnits) {
        // Presses pass through to the header detector beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        _units = new UnitsBinding(this, [this] { applyMetrics(); });
        applyMetrics();
    }
    void setQuarterTurns(int turns) {
        if (turns == _turns) return;
        _turns = turns;
        update();
    }
    int quarterTurns() const { return _turns; }

protected:
    void paintEvent(QPaintEvent*) override {
        const QSizeF s(width(), height());
        // The picture is rendered lazily at the current size and device pixel ratio, then cached.
        // applyMetrics clears the cache, so a change of units renders it again. A missing asset
        // paints nothing and is retried on each paint.
        if (_image.isNull()) {
            const auto svg = BrandSvg::themedSvg(_asset);
            if (!svg) return;
            _image = SvgIcon::render(*svg, s, devicePixelRatioF());
        }
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Rotating about the centre keeps the turned picture in the same box: 3 turns give 270°.
        p.translate(s.width() / 2, s.height() / 2);
        p.rotate(90.0 * _turns);
        p.drawImage(QRectF(-s.width() / 2, -s.height() / 2, s.width(), s.height()), _image);
    }

private:
    void applyMetrics() {
        // A square of _size units, for example 16 units at factor 1.5 give 24 px.
        setFixedSize(px(_units, _size), px(_units, _size));
        _image = QImage();
        update();
    }
    QString _asset;
    double _size;
    int _turns = 0;
    QImage _image;
    UnitsBinding* _units;
};

// A chip's box: filled with the brand colour while selected, else white at 10 %.
class ChipBox : public QWidget {
public:
    ChipBox(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* row = new QHBoxLayout(this);
        _label = new XLabel(XTheme::fontSubTitle(), this);
        _label->setAlignment(Qt::AlignCenter);
        _label->setTextFormat(Qt::PlainText);
        row->addWidget(_label);
        bindUnits(this, [this, row](const UnitsBinding& u) {
            // The radius stays fractional for the antialiased path; only the sizes are rounded.
            _radius = u.px(6);
            setMinimumWidth(px(&u, 160));
            setFixedHeight(px(&u, 48));
            row->setContentsMargins(px(&u, 24), 0, px(&u, 24), 0);
        });
    }
    XLabel* label() const { return _label; }
    void setSelected(bool on) {
        _selected = on;
        _label->setStyle(on ? XTheme::fontPriorityTitle(XColors::onPrimary())
                            : XTheme::fontSubTitle());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), _radius, _radius);
        // Unselected chips use white at alpha 0x1A, which is about 10 %.
        p.fillPath(path, QColor::fromRgba(_selected ? XColors::primary() : kChipFill));
    }

private:
    XLabel* _label;
    bool _selected = false;
    double _radius = 6;
};

// A sort entry's box: the text centred; the current order framed in the primary variant.
class SortEntryBox : public QWidget {
public:
    SortEntryBox(QString (*text)(), QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        _label = new XLabel(XFonts::t18(0xFFFFFFFF), this);
        _label->setAlignment(Qt::AlignCenter);
        _label->setTextFormat(Qt::PlainText);
        // A provider rather than fixed text, so the entry is read again in the current language.
        _label->setTextProvider([text] { return text(); });
        row->addWidget(_label);
        bindUnits(this, [this](const UnitsBinding& u) {
            _label->setContentsMargins(px(&u, 16), 0, px(&u, 16), 0);
            // 194 units is only the starting width; GameSortPopup::fitEntries widens it to the
            // longest text.
            setFixedSize(px(&u, 194), px(&u, 48));
            _border = u.px(2);
            _radius = u.px(6);
        });
    }
    // The width the entry's text asks for (its margins included); 194 units is the least.
    int textWidth() const { return _label->sizeHint().width(); }
    void setCurrent(bool on) {
        _current = on;
        update();
    }
    bool current() const { return _current; }

protected:
    void paintEvent(QPaintEvent*) override {
        // Non-current entries draw nothing themselves; their hover background comes from the
        // detector around them.
        if (!_current) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor variant = QColor::fromRgba(XColors::primaryVariant());
        QColor fill = variant;
        fill.setAlphaF(0.2f);
        // The stroke is centred on the rectangle's edge, so insetting by half the border keeps it
        // inside the widget: a border of 2 px is inset 1 px on each side.
        const QRectF r =
            QRectF(rect()).adjusted(_border / 2, _border / 2, -_border / 2, -_border / 2);
        p.setPen(QPen(variant, _border));
        p.setBrush(fill);
        p.drawRoundedRect(r, _radius, _radius);
    }

private:
    XLabel* _label;
    bool _current = false;
    double _border = 2, _radius = 6;
};

QString sortByDate() { return S::current.str_sort_by_add_order(); }
QString sortByLetter() { return S::current.str_sort_alphabetical(); }

// The loading spinner: the picture turned by the page's animation value.
class Spinner : public QWidget {
public:
    Spinner(QVariantAnimation* animation, QWidget* parent)
        : QWidget(parent), _image(Assets::image(QStringLiteral("images/ic_loading_2.png"))) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        bindUnits(this, [this](const UnitsBinding& u) { setFixedSize(px(&u, 48), px(&u, 48)); });
        // The controller runs from 0 to 1 each period, so a value of 0.25 turns the picture 90°.
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            _turn = v.toDouble();
            update();
        });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (_image.isNull()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(360.0 * _turn);
        p.drawImage(QRectF(-width() / 2.0, -height() / 2.0, width(), height()), _image);
    }

private:
    QImage _image;
    double _turn = 0;
};

}  // namespace

// ---- grid ---------------------------------------------------------------------------------

SectionGrid::SectionGrid(QScrollArea* scroller, std::function<void(const GameVO&)> onOpen,
                         QWidget* parent)
    : QWidget(parent), _scroller(scroller), _onOpen(std::move(onOpen)) {
    setObjectName(QStringLiteral("SectionGrid"));
    // A change of units changes card sizes and spacings, so the whole grid is laid out again.
    _units = new UnitsBinding(this, [this] { relayout(); });
    if (_scroller) {
        // Scrolling changes which rows are in view, so cards are created or dropped for the new
        // range.
        connect(_scroller->verticalScrollBar(), &QScrollBar::valueChanged, this,
                [this] { fill(); });
    }
}

// The layout is cached by width, unit factor and direction, and recomputed only when one of them
// changes. Cards are the GameCard size scaled by the factor, with 16 and 24 units of spacing.
const FixedSizeGridLayout& SectionGrid::layoutNow() const {
    const double f = _units->units().factor();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const auto key = std::make_tuple(width(), f, rtl);
    if (_layoutKey != key) {
        const SliverGridDelegateWithFixedSize delegate{GameCard::kWidth * f, GameCard::kHeight * f,
                                                       16 * f, 24 * f};
        _layout = delegate.compute(width(), rtl);
        _layoutKey = key;
    }
    return _layout;
}

// There are three cases. A different list with equal contents only swaps the pointer. The same
// list object means an in-place change, and only cards whose game differs are rebound. Any other
// list rebinds every live card within the new count.
void SectionGrid::setGames(GamePageViewModel::GameList games) {
    // The view model changes a few games of a list in place; another list equal to the
    // shown one changes nothing.
    if (games != _games && games && _games && *games == *_games) {
        _games = std::move(games);
        return;
    }
    // Compares the list objects rather than their contents; equal contents were handled above.
    const bool inPlace = games == _games;
    _games = std::move(games);
    // A card keeps its place and shows the game now at it (an unchanged game keeps its
    // picture and pointer state); cards past the end go with fill(). Of a list changed in
    // place only the cards whose game changed are touched: a press on another card lives on.
    for (const auto& [i, t] : _tiles.live()) {
        if (!t || i >= gameCount()) continue;
        auto* card = static_cast<GameCard*>(t.data());
        const GameVO& game = (*_games)[std::size_t(i)];
        if (!inPlace || !(card->game() == game)) card->setGame(game);
    }
    relayout();
}

GameCard* SectionGrid::tileAt(int index) const { return static_cast<GameCard*>(_tiles.at(index)); }

void SectionGrid::relayout() {
    const FixedSizeGridLayout& l = layoutNow();
    // Rounds the content height up, so 480.2 px becomes 481, and sets the fixed height only when
    // it differs from the current one.
    const int h = int(std::ceil(l.contentHeight(gameCount())));
    if (height() != h || minimumHeight() != h) setFixedHeight(h);
    // Live cards move to their cell for the current layout before fill adds or removes cards.
    for (const auto& [i, t] : _tiles.live())
        if (t) t->move(l.tileRect(i).topLeft().toPoint());
    fill();
}

// The visible part of the grid is the viewport mapped into grid coordinates and clipped to the
// grid. It is empty when there is no scroller or the grid is hidden. In that case first 0 and last
// -1 give an empty range.
void SectionGrid::fill() {
    const int count = gameCount();
    QRect view;
    if (_scroller && isVisibleTo(_scroller->viewport())) {
        QWidget* port = _scroller->viewport();
        view = QRect(mapFrom(port, QPoint(0, 0)), port->size()).intersected(rect());
    }
    const FixedSizeGridLayout& l = layoutNow();
    int first = 0, last = -1;
    if (!view.isEmpty() && l.rowStride > 0 && count > 0) {
        // Whole rows in view become a range of indexes. For example, with a row stride of 300 and
        // 4 columns, a view from 350 to 1000 covers rows 1 to 3, so indexes 4 to 15, clipped to
        // the last game.
        const int firstRow = std::max(0, int(std::floor(view.top() / l.rowStride)));
        const int lastRow = int(std::floor(view.bottom() / l.rowStride));
        first = firstRow * l.crossAxisCount;
        last = std::min(count - 1, (lastRow + 1) * l.crossAxisCount - 1);
    }
    // make builds a card for index i and wires its glow to a grid repaint; bind points an existing
    // card at index i's game; place moves a card to its cell.
    _tiles.show(
        first, last,
        {.make =
             [&](int i) {
                 auto* card = new GameCard((*_games)[std::size_t(i)], _onOpen, this);
                 // Glows are painted by the grid beneath the cards, so a card's glow change must
                 // repaint the grid.
                 connect(card, &GameCard::glowChanged, this, [this] { update(); });
                 return card;
             },
         .bind = [&](QWidget* tile,
                     int i) { static_cast<GameCard*>(tile)->setGame((*_games)[std::size_t(i)]); },
         .place = [&](QWidget* tile, int i) { tile->move(l.tileRect(i).topLeft().toPoint()); }});
}

void SectionGrid::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    relayout();
}

// The glow is sized to a card's image area rather than the whole card, and drawn at the card's
// position plus the offset CardGlow returns. Child cards paint over the parent, so the glow shows
// behind them.
void SectionGrid::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double f = _units->units().factor();
    for (const auto& [i, tile] : _tiles.live()) {
        auto* t = static_cast<GameCard*>(tile.data());
        if (!t || !t->glowing()) continue;
        QPointF offset;
        const QPixmap& glow =
            CardGlow::pixmap(QSizeF(GameCard::kWidth * f, GameCard::kImageHeight * f), f,
                             devicePixelRatioF(), &offset);
        p.drawPixmap(QPointF(t->pos()) + offset, glow);
    }
}

// ---- section ------------------------------------------------------------------------------

GameSection::GameSection(GamePageTab tab, GamePageViewModel* viewModel, QScrollArea* scroller,
                         std::function<void(const GameVO&)> onOpen, QWidget* parent)
    : QWidget(parent), _tab(tab), _vm(viewModel) {
    setObjectName(QStringLiteral("section:") + gamePageTabName(tab));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _header = new MouseGestureDetector(this);
    auto* headerBox = new QWidget(_header);
    auto* row = new QHBoxLayout(headerBox);
    row->setContentsMargins(0, 0, 0, 0);
    _triangle = new TurnedIcon(QStringLiteral("images/ic_triangle_4.svg"), 16, headerBox);
    row->addWidget(_triangle);
    _title = new XLabel(XTheme::fontSubTitle(), headerBox);
    _title->setTextFormat(Qt::PlainText);
    row->addWidget(_title);
    row->addStretch(1);
    _toggle = new XLabel(XTheme::fontMinorInfo(XTheme::kWhite60), headerBox);
    _toggle->setTextFormat(Qt::PlainText);
    row->addWidget(_toggle);
    // Presses pass through the header's contents to _header, which handles the tap.
    headerBox->setAttribute(Qt::WA_TransparentForMouseEvents);
    _header->setChild(headerBox);
    // The expand or collapse text follows the header's hover and press state, from 60 % white to
    // full.
    connect(&_header->provider(), &MouseStateProvider::changed, this, [this] {
        _toggle->setStyle(XTheme::fontMinorInfo(
            MouseStateColorExt::getColor(_header->state(), XTheme::kWhite60, 1)));
    });
    _header->setOnTap([this] {
        if (_vm) _vm->expandOrCollapseTab(_tab);
    });
    column->addWidget(_header);
    _grid = new SectionGrid(scroller, std::move(onOpen), this);
    column->addWidget(_grid);
    bindUnits(this, [this, row, column](const UnitsBinding& u) {
        _header->setFixedHeight(px(&u, 64));
        row->setSpacing(px(&u, 8));
        column->setSpacing(px(&u, 8));
    });
    _fade.setDuration(kFadeMs);
    // The opacity is written to whatever effect the grid carries, so a fade that setCollapsed
    // replaced drives the new effect.
    connect(&_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(_grid->graphicsEffect()))
            effect->setOpacity(v.toDouble());
    });
    // The effect is dropped once the fade ends. A collapsed grid is hidden only now, so it stays
    // visible while fading out. A grid shown again is filled with the cards in view.
    connect(&_fade, &QVariantAnimation::finished, this, [this] {
        _grid->setGraphicsEffect(nullptr);
        if (_collapsed) _grid->hide();
        _grid->fill();
    });
}

void GameSection::setCollapsed(bool collapsed, bool animate) {
    // _first forces the first call through even when the state equals the default, so the
    // triangle, text and visibility are set at least once.
    if (collapsed == _collapsed && !_first) return;
    _collapsed = collapsed;
    // Collapsed points the triangle 270°; expanded leaves it unturned.
    static_cast<TurnedIcon*>(_triangle)->setQuarterTurns(collapsed ? 3 : 0);
    _toggle->setTextProvider(collapsed
                                 ? TextSource::Provider([] { return S::current.str_expand(); })
                                 : TextSource::Provider([] { return S::current.str_collapse(); }));
    // Stops any fade in progress, so a quick reversal starts from a clean state instead of
    // finishing the old direction.
    _fade.stop();
    if (!animate) {
        _grid->setGraphicsEffect(nullptr);
        _grid->setVisible(!collapsed);
        return;
    }
    auto* effect = new QGraphicsOpacityEffect(_grid);
    _grid->setGraphicsEffect(effect);
    if (collapsed) {
        _fade.setStartValue(1.0);
        _fade.setEndValue(0.0);
    } else {
        // Expanding shows the grid before fading in; collapsing keeps it visible until the fade's
        // finished handler hides it.
        _grid->show();
        _fade.setStartValue(0.0);
        _fade.setEndValue(1.0);
    }
    // Sets the start opacity now, so no frame is painted at full opacity before the first
    // animation step.
    effect->setOpacity(_fade.startValue().toDouble());
    _fade.start();
}

void GameSection::follow() {
    if (!_vm) return;
    const auto games = _vm->getGamePageData(_tab);
    const GamePageTab selected = _vm->selectTab();
    // Shown only under the all-games tab or this section's own tab, and only with at least one
    // game.
    const bool shown =
        (selected == GamePageTab::allSupport || selected == _tab) && games && !games->empty();
    setVisible(shown);
    _title->setFixedText(GamePageTabExt::title(_tab) + QStringLiteral(" (") +
                         QString::number(games ? games->size() : 0) + QStringLiteral(")"));
    _grid->setGames(games);
    if (shown) markFirstContentFrame();
    // Animates only after the first follow and only while shown, so the first state and hidden
    // sections change at once.
    setCollapsed(_vm->isCollapsed(_tab), !_first && shown);
    _first = false;
}

void GameSection::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    // Moving the section shifts the grid against the viewport, which changes the rows in view.
    _grid->fill();
}

// ---- sort popup ---------------------------------------------------------------------------

GameSortPopup::GameSortPopup(GamePageViewModel* viewModel, QWidget* anchor, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), _vm(viewModel), _anchor(anchor) {
    setObjectName(QStringLiteral("GameSortPopup"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    // Each entry pairs a sort with a function returning its text, so the text is read in the
    // current language.
    const std::pair<GameSort, QString (*)()> entries[] = {{GameSort::date, &sortByDate},
                                                          {GameSort::alphabetical, &sortByLetter}};
    for (const auto& [sort, text] : entries) {
        auto* detector = new MouseGestureDetector(this);
        detector->setObjectName(QStringLiteral("sort:") + gameSortPrinted(sort));
        detector->setShowHoverBackground(true);
        detector->setChild(new SortEntryBox(text, detector));
        const GameSort chosen = sort;
        detector->setOnTap([this, chosen] {
            // The guard is checked after setGameSort, in case the change it sets off has deleted
            // the popup.
            QPointer<GameSortPopup> self(this);
            // The analyser takes the guarded pointer for null inside its own test.
            // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage)
            if (GamePageViewModel* vm = _vm.data()) vm->setGameSort(chosen);
            if (self) close();
        });
        column->addWidget(detector, 0, Qt::AlignHCenter);
        _entries[sort] = detector;
    }
    _units = new UnitsBinding(this, [this, column] {
        // (213 − 194) ÷ 2 = 9.5 units of margin, which rounds to 10 px at factor 1.
        const int m = px(_units, (213 - 194) / 2.0);
        column->setContentsMargins(m, m, m, m);
        column->setSpacing(px(_units, 4));
        fitEntries();
    });
    // Repeats the binding's work once at construction, because the binding was only created here.
    const int m = px(_units, (213 - 194) / 2.0);
    column->setContentsMargins(m, m, m, m);
    column->setSpacing(px(_units, 4));
    fitEntries();
}

// All entries take the width of the widest text, but never less than 194 units. The panel is that
// width plus the margins on both sides, but never less than 213 units. For example, at factor 1
// with texts of 180 and 230 px, the entries are 230 px and the panel is max(213, 250) = 250 px.
void GameSortPopup::fitEntries() {
    // The sizes are the least: a longer text (another language, another font) widens the
    // entries and the panel instead of being cut.
    int widest = px(_units, 194);
    for (auto& [sort, detector] : _entries)
        widest = std::max(widest, static_cast<SortEntryBox*>(detector->child())->textWidth());
    for (auto& [sort, detector] : _entries) {
        auto* box = static_cast<SortEntryBox*>(detector->child());
        box->setFixedWidth(widest);
        detector->setFixedWidth(widest);
    }
    const int m = px(_units, (213 - 194) / 2.0);
    setFixedWidth(std::max(px(_units, 213), widest + 2 * m));
    adjustSize();
}

MouseGestureDetector* GameSortPopup::entry(GameSort sort) const {
    auto it = _entries.find(sort);
    return it == _entries.end() ? nullptr : it->second;
}

void GameSortPopup::openBelowAnchor() {
    for (auto& [sort, detector] : _entries) {
        // Frames the entry for the view model's current sort; with no view model, none is framed.
        static_cast<SortEntryBox*>(detector->child())->setCurrent(_vm && _vm->gameSort() == sort);
    }
    fitEntries();  // the language may have changed since it was built
    if (_anchor) {
        const QPoint below = _anchor->mapToGlobal(QPoint(0, _anchor->height()));
        // Places the panel below the anchor's bottom-left corner, 160 units to the left and 10
        // units down.
        move(below + QPoint(-px(_units, 160), px(_units, 10)));
    }
    show();
    raise();
}

void GameSortPopup::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(kMenuFill));
    p.setPen(QPen(QColor::fromRgba(kMenuBorder), 1));
    // Insetting by half a pixel puts the 1-px line on pixel centres, so it is drawn sharp.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void GameSortPopup::mousePressEvent(QMouseEvent* e) {
    // A press on the control that opened the menu only closes it; without this the press
    // would reach the control again and open it anew.
    if (_anchor && !rect().contains(e->position().toPoint())) {
        const QRect anchorRect(_anchor->mapToGlobal(QPoint(0, 0)), _anchor->size());
        // Set on every press outside the panel: true only when the press lands on the anchor,
        // false elsewhere, so presses elsewhere are still replayed.
        setAttribute(Qt::WA_NoMouseReplay, anchorRect.contains(e->globalPosition().toPoint()));
    }
    QWidget::mousePressEvent(e);
}

// ---- body ---------------------------------------------------------------------------------

GameLibraryBody::GameLibraryBody(GamePageViewModel* viewModel,
                                 std::function<void(const GameVO&)> onOpen, QWidget* parent)
    : QWidget(parent), _vm(viewModel) {
    setObjectName(QStringLiteral("GameLibraryBody"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    auto* chips = new QWidget(header);
    chips->setObjectName(QStringLiteral("chips"));
    auto* flow = new FlowLayout(chips);
    for (GamePageTab tab : kChipTabs) {
        auto* detector = new MouseGestureDetector(chips);
        detector->setObjectName(QStringLiteral("chip:") + gamePageTabName(tab));
        detector->setShowHoverBackground(true);
        auto* box = new ChipBox(detector);
        detector->setChild(box);
        // The chip only sets the selected tab; the view model's change notice runs follow, which
        // marks the chip.
        detector->setOnTap([this, tab] {
            if (_vm) _vm->setSelectTab(tab);
        });
        flow->addWidget(detector);
        _chips[tab] = detector;
        _chipLabels[tab] = box->label();
    }
    headerRow->addWidget(chips, 1, Qt::AlignVCenter);
    _sort = new MouseGestureDetector(header);
    _sort->setObjectName(QStringLiteral("sortControl"));
    _sort->setShowHoverBackground(true);
    _sort->setChild(new SvgIcon(QStringLiteral("images/ic_sort.svg"), QSizeF(32, 32),
                                SvgIcon::Colouring::asIs, _sort));
    _sort->setOnTap([this] { toggleSortPopup(); });
    headerRow->addWidget(_sort, 0, Qt::AlignTop);
    _refresh = new MouseGestureDetector(header);
    _refresh->setObjectName(QStringLiteral("refreshControl"));
    _refresh->setShowHoverBackground(true);
    _refresh->setChild(new SvgIcon(QStringLiteral("images/ic_loading.svg"), QSizeF(32, 32),
                                   SvgIcon::Colouring::asIs, _refresh));
    _refresh->setOnTap([this] {
        // The load runs without being awaited; its state changes reach the page through the view
        // model.
        if (_vm) fireAndForget(_vm->load(), QStringLiteral("GamePage"));
    });
    headerRow->addWidget(_refresh, 0, Qt::AlignTop);
    column->addWidget(header);

    _scroller = new QScrollArea(this);
    _scroller->setObjectName(QStringLiteral("libraryScroller"));
    _scroller->setFrameShape(QFrame::NoFrame);
    // The content widget tracks the viewport's width, so each section grid gets the full width.
    _scroller->setWidgetResizable(true);
    _scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Repaints only the handle's old and new place at a step of a scroll.
    _scroller->setVerticalScrollBar(new ScrollBar(Qt::Vertical));
    _scroller->viewport()->setAutoFillBackground(false);
    // Opaque over a plain window, so a scroll moves the cards' pixels and paints the strip
    // that comes in.
    auto* content = new ScrollContent;
    content->setObjectName(QStringLiteral("libraryContent"));
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(0, 0, 0, 0);
    for (GamePageTab tab : kSectionTabs) {
        auto* section = new GameSection(tab, viewModel, _scroller, onOpen, content);
        sections->addWidget(section);
        _sections[tab] = section;
    }
    sections->addStretch(1);
    _scroller->setWidget(content);
    column->addWidget(_scroller, 1);
    // The popup is a child of the body, so it is deleted along with it.
    _popup = new GameSortPopup(viewModel, _sort, this);

    bindUnits(this, [column, headerRow, flow, sections, this](const UnitsBinding& u) {
        column->setContentsMargins(px(&u, kSidePadding), px(&u, 8), px(&u, kSidePadding), 0);
        column->setSpacing(px(&u, 16));
        headerRow->setSpacing(px(&u, 16));
        flow->setSpacings(px(&u, 16), px(&u, 12));
        sections->setSpacing(px(&u, 8));
        for (auto* d : {_sort, _refresh}) d->setFixedSize(px(&u, 48), px(&u, 48));
    });
    // follow runs on every view model change and once at construction, so the body never shows
    // stale counts.
    if (_vm) connect(_vm, &BaseViewModel::changed, this, [this] { follow(); });
    follow();
}

MouseGestureDetector* GameLibraryBody::chip(GamePageTab tab) const {
    auto it = _chips.find(tab);
    return it == _chips.end() ? nullptr : it->second;
}

XLabel* GameLibraryBody::chipLabel(GamePageTab tab) const {
    auto it = _chipLabels.find(tab);
    return it == _chipLabels.end() ? nullptr : it->second;
}

GameSection* GameLibraryBody::section(GamePageTab tab) const {
    auto it = _sections.find(tab);
    return it == _sections.end() ? nullptr : it->second;
}

void GameLibraryBody::toggleSortPopup() {
    if (!_popup) return;
    if (_popup->isVisible())
        _popup->close();
    else
        _popup->openBelowAnchor();
}

void GameLibraryBody::follow() {
    if (!_vm) return;
    // The page rebuilds on every change; an open menu does not outlive that.
    if (_popup && _popup->isVisible()) _popup->close();
    const GamePageTab selected = _vm->selectTab();
    for (GamePageTab tab : kChipTabs) {
        const auto games = _vm->getGamePageData(tab);
        const std::size_t n = games ? games->size() : 0;
        _chipLabels[tab]->setFixedText(GamePageTabExt::title(tab) + QStringLiteral(" (") +
                                       QString::number(n) + QStringLiteral(")"));
        static_cast<ChipBox*>(_chips[tab]->child())->setSelected(tab == selected);
        // A chip with no games is hidden, though its label and selection are still updated.
        _chips[tab]->setVisible(n > 0);
    }
    for (auto& [tab, section] : _sections) section->follow();
    // Cards for what is now in view, once the layout has placed the sections.
    QPointer<GameLibraryBody> self(this);
    // Zero delay lets the layout place the sections first. The guard covers a body deleted before
    // the timer fires.
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        for (auto& [tab, section] : self->_sections) section->grid()->fill();
    });
}

// ---- page ---------------------------------------------------------------------------------

GamePage::GamePage(GameManagers managers, QWidget* parent) : QWidget(parent), _managers(managers) {
    setObjectName(QStringLiteral("GamePage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* searchRow = new QHBoxLayout;
    // The view model is moved into the PageStateView below. The search callback holds only a
    // guarded pointer, so it does nothing once the view model is gone.
    auto vm = std::make_unique<GamePageViewModel>(managers);
    QPointer<GamePageViewModel> guard(vm.get());
    _search = new TavrelSearchBar(
        [guard](const QString& text) {
            if (guard) guard->filter(text);
        },
        [] { return S::current.str_searching_game(); }, this);
    searchRow->addWidget(_search);
    // One line at start-up naming the page and a text it shows, in the language it shows.
    TdLog::d(QStringLiteral("GamePage"),
             QStringLiteral("GamePage shows ") + S::current.str_searching_game());
    searchRow->addStretch(1);
    column->addLayout(searchRow);
    _controller.setStartValue(0.0);
    _controller.setEndValue(1.0);
    _controller.setDuration(kSpinnerPeriodMs);
    // A loop count of -1 repeats forever: 0 to 1 every kSpinnerPeriodMs, which the spinner turns
    // into one full turn per period.
    _controller.setLoopCount(-1);
    _spinnerGate = new OnScreenAnimation(&_controller, this);
    _pageState = new PageStateView(*this, std::move(vm), this);
    column->addWidget(_pageState, 1);
    bindUnits(this, [this, column, searchRow](const UnitsBinding& u) {
        _search->setFixedWidth(px(&u, 368));
        searchRow->setContentsMargins(px(&u, kSidePadding), px(&u, 24), px(&u, kSidePadding), 0);
        column->setSpacing(px(&u, 16));
    });
    // Starts the page only after the search bar, controller, gate and unit bindings exist, since
    // the loading view it builds uses the controller and the gate.
    _pageState->start();
}

GamePage::~GamePage() {
    // Stopping the controller first means no spinner receives another value during teardown.
    _controller.stop();
    if (auto* vm = viewModel()) vm->dispose();
    // Members are destroyed before the QWidget base deletes children. Deleting the page state here
    // removes the spinners and bodies while _controller and _spinnerGate still exist.
    delete _pageState;
}

GamePageViewModel* GamePage::viewModel() const {
    // The PageStateView was given a GamePageViewModel at construction, so the cast holds for as
    // long as the page state exists.
    return _pageState ? static_cast<GamePageViewModel*>(_pageState->viewModel()) : nullptr;
}

GameLibraryBody* GamePage::body() const {
    return _pageState ? qobject_cast<GameLibraryBody*>(_pageState->currentView()) : nullptr;
}

QWidget* GamePage::buildLoading(QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("GamePageLoading"));
    auto* column = new QVBoxLayout(view);
    column->addStretch(1);
    auto* spinner = new Spinner(&_controller, view);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* text = new XLabel(XTheme::fontSubInfo(), view);
    text->setTextProvider([] { return S::current.str_loading(); });
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // The spinner turns only while it is on screen.
    _spinnerGate->watch(spinner);
    return view;
}

QWidget* GamePage::buildBody(QWidget* parent) {
    // The card callback is guarded because it may run after this page is gone.
    QPointer<GamePage> self(this);
    return new GameLibraryBody(
        viewModel(),
        [self](const GameVO& game) {
            if (self) self->openDetail(game);
        },
        parent);
}

void GamePage::openDetail(const GameVO& game) {
    const QString location = gameDetailLocation(game);
    // A test's navigation hook takes priority. Otherwise, the router found from this widget is
    // used, and if neither exists the tap is only logged.
    if (_navigate) {
        _navigate(location);
        return;
    }
    if (Router* router = Router::of(this)) {
        router->push(location);
        return;
    }
    TdLog::w(tag(), QStringLiteral("no router for ") + location);
}

}  // namespace tavrel
