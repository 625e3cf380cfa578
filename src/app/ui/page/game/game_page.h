#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QVariantAnimation>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <tuple>

#include "ui/mvvm/page_state_view.h"
#include "ui/page/game/game_card.h"
#include "ui/page/game/game_managers.h"
#include "ui/page/game/game_page_view_model.h"
#include "ui/widget/fixed_size_grid.h"

namespace tavrel {

class TavrelSearchBar;
class XLabel;
class OnScreenAnimation;
class GameLibraryBody;

// A section's grid of game cards laid out by the kit's fixed-size delegate (190 × 325 units,
// 16 between rows, 24 between columns). It is as high as its rows; the page's scrolling area
// moves it, and cards exist only for the rows inside that area's view: a card whose row leaves
// the view shows a game of a row that comes into it. The hovered card's glow is painted here,
// beneath it.
class SectionGrid : public QWidget {
    Q_OBJECT
public:
    SectionGrid(QScrollArea* scroller, std::function<void(const GameVO&)> onOpen,
                QWidget* parent = nullptr);

    // A list equal to the shown one keeps the cards; otherwise (also the shown list itself,
    // changed in place) each card in view shows the game now at its place, and a card whose
    // game is the same is left as it is.
    void setGames(GamePageViewModel::GameList games);
    int gameCount() const { return _games ? int(_games->size()) : 0; }
    int liveTileCount() const { return _tiles.liveCount(); }
    int spareTileCount() const { return _tiles.spareCount(); }
    GameCard* tileAt(int index) const;
    // Gives the rows in view their cards and takes them from the others.
    void fill();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    const FixedSizeGridLayout& layoutNow() const;
    void relayout();

    QPointer<QScrollArea> _scroller;
    std::function<void(const GameVO&)> _onOpen;
    GamePageViewModel::GameList _games;
    TileSet _tiles;
    UnitsBinding* _units;
    // The layout of the last width and factor (working it out is logged).
    mutable std::optional<std::tuple<int, double, bool>> _layoutKey;
    mutable FixedSizeGridLayout _layout;
};

// One collapsible section of the library: its header (triangle, title with count, expand or
// collapse) over its grid, which fades in and out over 100 ms.
class GameSection : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFadeMs = 100;

    GameSection(GamePageTab tab, GamePageViewModel* viewModel, QScrollArea* scroller,
                std::function<void(const GameVO&)> onOpen, QWidget* parent = nullptr);

    GamePageTab tab() const { return _tab; }
    void follow();
    MouseGestureDetector* header() const { return _header; }
    SectionGrid* grid() const { return _grid; }
    XLabel* title() const { return _title; }
    XLabel* toggleText() const { return _toggle; }
    QVariantAnimation* fade() { return &_fade; }
    bool collapsed() const { return _collapsed; }

protected:
    void moveEvent(QMoveEvent* e) override;

private:
    void setCollapsed(bool collapsed, bool animate);
    GamePageTab _tab;
    QPointer<GamePageViewModel> _vm;
    MouseGestureDetector* _header;
    QWidget* _triangle;
    XLabel* _title;
    XLabel* _toggle;
    SectionGrid* _grid;
    QVariantAnimation _fade;
    bool _collapsed = false;
    bool _first = true;
};

// The sort menu: a popup below the sort control with the two orders; the current one
// framed. A choice sets the order and closes it.
class GameSortPopup : public QWidget {
    Q_OBJECT
public:
    GameSortPopup(GamePageViewModel* viewModel, QWidget* anchor, QWidget* parent);
    void openBelowAnchor();
    MouseGestureDetector* entry(GameSort sort) const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    void fitEntries();
    QPointer<GamePageViewModel> _vm;
    QPointer<QWidget> _anchor;
    std::map<GameSort, MouseGestureDetector*> _entries;
    UnitsBinding* _units;
};

// The body of the library in state normal: the chips with counts, the sort and refresh
// controls, and the three sections in one scrolling area. It follows every change of the view
// model in place.
class GameLibraryBody : public QWidget {
    Q_OBJECT
public:
    static constexpr std::array<GamePageTab, 4> kChipTabs = {
        GamePageTab::allSupport, GamePageTab::installed3D, GamePageTab::notTavrel,
        GamePageTab::origin3D};
    static constexpr std::array<GamePageTab, 3> kSectionTabs = {
        GamePageTab::installed3D, GamePageTab::notTavrel, GamePageTab::origin3D};

    GameLibraryBody(GamePageViewModel* viewModel, std::function<void(const GameVO&)> onOpen,
                    QWidget* parent = nullptr);

    MouseGestureDetector* chip(GamePageTab tab) const;
    XLabel* chipLabel(GamePageTab tab) const;
    MouseGestureDetector* sortControl() const { return _sort; }
    MouseGestureDetector* refreshControl() const { return _refresh; }
    GameSortPopup* sortPopup() const { return _popup; }
    bool sortPopupOpen() const { return _popup && _popup->isVisible(); }
    void toggleSortPopup();
    GameSection* section(GamePageTab tab) const;
    QScrollArea* scroller() const { return _scroller; }

    void follow();

private:
    QPointer<GamePageViewModel> _vm;
    std::map<GamePageTab, MouseGestureDetector*> _chips;
    std::map<GamePageTab, XLabel*> _chipLabels;
    std::map<GamePageTab, GameSection*> _sections;
    MouseGestureDetector* _sort;
    MouseGestureDetector* _refresh;
    QPointer<GameSortPopup> _popup;
    QScrollArea* _scroller;
};

// The full edition's game library, the page of "/game": the search bar above the page-state
// view, the loading view with its turning spinner, and the body. A card opens its game's
// detail page on the game branch's navigator.
class GamePage : public QWidget, public PageViews {
    Q_OBJECT
public:
    static constexpr int kSpinnerPeriodMs = 1500;

    explicit GamePage(GameManagers managers, QWidget* parent = nullptr);
    ~GamePage() override;

    QString tag() const override { return QStringLiteral("GamePage"); }
    QWidget* buildLoading(QWidget* parent) override;
    QWidget* buildBody(QWidget* parent) override;

    GamePageViewModel* viewModel() const;
    PageStateView* pageStateView() const { return _pageState; }
    TavrelSearchBar* searchBar() const { return _search; }
    // The body while the page is normal, else null.
    GameLibraryBody* body() const;
    QVariantAnimation* spinner() { return &_controller; }

    // Where a card's location goes; the router holding the page when none is set.
    void setNavigate(std::function<void(const QString&)> navigate) {
        _navigate = std::move(navigate);
    }
    void openDetail(const GameVO& game);

private:
    GameManagers _managers;
    TavrelSearchBar* _search = nullptr;
    PageStateView* _pageState = nullptr;
    QVariantAnimation _controller;
    OnScreenAnimation* _spinnerGate = nullptr;  // runs _controller while a spinner is on screen
    std::function<void(const QString&)> _navigate;
};

}  // namespace tavrel
