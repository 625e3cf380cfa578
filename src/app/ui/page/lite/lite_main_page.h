#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "manager/mod/mod_result.h"
#include "ui/mvvm/page_state_view.h"
#include "ui/page/game/game_actions.h"
#include "ui/page/game/game_managers.h"
#include "ui/page/lite/lite_main_page_view_model.h"
#include "ui/page/lite/spin_clock.h"

class QStackedWidget;

namespace tavrel {

class ActionBar;
class LiteGameListView;
class LiteGamePanel;
class TavrelSearchBar;
class TrayController;

// The Lite edition's only page: the title bar over the page-state view. Its body is the list
// column (search, reload control, the game list, the update bar) beside the selected game's
// panel; while loading, a spinner and the panel's skeleton. It owns the edition's tray icon.
class LiteMainPage : public QWidget, public PageViews {
    Q_OBJECT
public:
    explicit LiteMainPage(GameManagers managers, QWidget* parent = nullptr);
    ~LiteMainPage() override;

    QString tag() const override { return QStringLiteral("LiteMainPage"); }
    QWidget* buildLoading(QWidget* parent) override;
    QWidget* buildBody(QWidget* parent) override;

    LiteMainPageViewModel* viewModel() const;
    PageStateView* pageStateView() const { return _pageState; }
    TrayController* tray() const { return _tray.get(); }
    ActionBar* actionBar() const { return _actionBar; }
    SpinClock& spinClock() { return _clock; }
    GameActions& actions() { return *_actions; }

    // The parts of the body on screen (null while the loading view shows).
    LiteGameListView* listView() const;
    TavrelSearchBar* searchBar() const;
    QWidget* reloadControl() const { return _reload; }
    QWidget* emptyNotice() const { return _empty; }
    LiteGamePanel* panel() const;
    // How many times the list was given a new list object.
    int listBuilds() const { return _listBuilds; }

    // The reload control's tap: ignored while the periodic task runs.
    void reload();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QWidget* _buildGameListWidget(QWidget* parent);
    QWidget* _buildLoadingIcon(QWidget* parent);
    QWidget* _buildSkeleton(QWidget* parent);
    QWidget* _buildGameDetailWidget(QWidget* parent);
    QWidget* splitRow(QWidget* parent, QWidget* left, QWidget* right);
    void onViewModelChanged();
    void refreshReloadControl();
    QCoro::Task<> reloadAndReport();

    SpinClock _clock;
    std::unique_ptr<TrayController> _tray;
    std::shared_ptr<GameActions> _actions;
    ActionBar* _actionBar = nullptr;
    PageStateView* _pageState = nullptr;

    QPointer<LiteGameListView> _list;
    QPointer<QStackedWidget> _listStack;
    QPointer<QWidget> _empty;
    QPointer<TavrelSearchBar> _search;
    QPointer<QWidget> _reload;
    QPointer<LiteGamePanel> _panel;
    std::optional<bool> _reloadShowsSpinner;
    LiteMainPageViewModel::GameList _shownList;
    bool _hasShownList = false;
    std::int64_t _selectedGameId = -1;
    int _listBuilds = 0;
};

}  // namespace tavrel
