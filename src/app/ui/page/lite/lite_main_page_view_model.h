#pragma once

#include <QCoroTask>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "manager/mod/game_vo.h"
#include "manager/mod/mod_result.h"
#include "ui/mvvm/base_view_model.h"
#include "ui/page/game/game_list_load.h"
#include "ui/page/game/game_managers.h"
#include "utils/observable.h"

namespace tavrel {

// The order of the game lists: installed mods first, then installing, then installable,
// then games not on this PC.
namespace GameOrder {
// -1 (appNotInstall), 0 (tavrelNotInstall), 1 (tavrelInstalling), 2 (installed, in any
// later state).
int weight(TavrelState state);
// Strict "less" for sorting: a before b when a weighs more. Equal weights are equivalent.
bool before(const GameVO& a, const GameVO& b);
// The name match of the search field: the name, its full pinyin or its initials contain
// the typed text (lower case, leading white space removed, the trailing kept).
bool matches(const GameVO& game, const QString& keyword);
}  // namespace GameOrder

// The Lite page's view model: the listed catalogue games by weight, the search text and
// the games matching it, the selection, the load sequence and the periodic task's running
// flag. UI thread only.
class LiteMainPageViewModel : public BaseViewModel {
    Q_OBJECT

public:
    using GameList = std::shared_ptr<const std::vector<GameVO>>;

    explicit LiteMainPageViewModel(GameManagers managers, QObject* parent = nullptr);
    ~LiteMainPageViewModel() override;

    // Follows the repository's list and the task's flag, then loads (the opening load: the
    // repository's start-up load serves it while that runs).
    void init() override;
    // Rescan, catalogue reload, update check. The catalogue reload's result; a step that
    // throws is logged and counts as jsonLoadFailed. Ends in `normal` either way.
    QCoro::Task<ModResultEnum> load(GameListLoad kind = GameListLoad::reload);
    void filter(const QString& text);
    void selectItem(std::int64_t gameId);
    // The selected game from the whole list (not the filtered one), or none.
    std::optional<GameVO> getSelectItem() const;

    void dispose() override;

    const GameList& supportGames() const { return _supportGames; }
    const GameList& filteredSupportGames() const { return _filteredSupportGames; }
    // What the list shows: the filtered list while a search text is set.
    const GameList& displayedGames() const {
        return _keyword.isEmpty() ? _supportGames : _filteredSupportGames;
    }
    std::int64_t selectedGameId() const { return _selectedGameId; }
    const QString& keyword() const { return _keyword; }
    bool isAutoLoading() const { return _isAutoLoading; }

private:
    friend class LiteMainPageViewModelTestPeer;

    void _onGameListChanged();
    void _onAutoLoadingStatusChange();
    static bool _match(const GameVO& game, const QString& query) {
        return GameOrder::matches(game, query);
    }

    GameList matching(const QString& text) const;
    bool contains(const GameList& list, std::int64_t gameId) const;

    GameManagers _managers;
    GameList _supportGames;
    GameList _filteredSupportGames;
    std::int64_t _selectedGameId = -1;
    QString _keyword;
    bool _isAutoLoading = false;
    Subscription _gamesSubscription;
    Subscription _autoLoadingSubscription;
};

}  // namespace tavrel
