#pragma once

#include <QCoroTask>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "manager/mod/game_vo.h"
#include "manager/mod/mod_result.h"
#include "ui/mvvm/base_view_model.h"
#include "ui/page/game/game_list_load.h"
#include "ui/page/game/game_managers.h"
#include "utils/observable.h"

namespace tavrel {

// The tabs and sections of the game library, in index order.
enum class GamePageTab {
    all,
    allSupport,
    installedGames,
    origin3D,
    installed3D,
    notInstalledConvertible,
    notTavrel
};
inline constexpr std::array<GamePageTab, 7> kGamePageTabs = {
    GamePageTab::all,      GamePageTab::allSupport,  GamePageTab::installedGames,
    GamePageTab::origin3D, GamePageTab::installed3D, GamePageTab::notInstalledConvertible,
    GamePageTab::notTavrel};
QString gamePageTabName(GamePageTab tab);     // "installed3D"
QString gamePageTabPrinted(GamePageTab tab);  // "GamePageTab.installed3D"

struct GamePageTabExt {
    // The tab's title in the current language.
    static QString title(GamePageTab tab);
};

enum class GameSort { date, alphabetical };
QString gameSortPrinted(GameSort sort);  // "GameSort.date"

struct GameVOSort {
    using Less = bool (*)(const GameVO&, const GameVO&);
    // Strict "less" orders (valid for std::sort); games that compare equal have no defined
    // order between them.
    // alphabetical: by the sort information of the names (type, then key).
    // date: newest addTime first; -1 (no local game) after every real time.
    static Less sorter(GameSort sort);
    // Sorts a list by one order; the alphabetical keys are worked out once per game.
    static void sort(std::vector<GameVO>& games, GameSort sort);
};

// The view model of the full edition's game library: the listed catalogue games and the
// installed games the catalogue lacks, their subsets matching the search text, the selected
// tab, the sort order and the collapsed sections. UI thread only.
//
// A new catalogue list that differs from the last one only in a few games (same games in the
// same places, each keeping its name, add time and visibility) is applied to the lists already
// worked out instead of rebuilding them: each changed game leaves the lists it was in and joins
// the ones it now belongs to at the place a rebuild would give it. Those lists are the same
// objects before and after, so whoever holds one sees the change at the notification.
class GamePageViewModel : public BaseViewModel {
    Q_OBJECT

public:
    using GameList = std::shared_ptr<const std::vector<GameVO>>;

    explicit GamePageViewModel(GameManagers managers, QObject* parent = nullptr);
    ~GamePageViewModel() override;

    // Follows the repository's two lists and the task's flag, then loads (not waited for;
    // the opening load: the repository's start-up load serves it while that runs).
    void init() override;
    // Rescan, catalogue reload, update check; the reload's result. A step that throws is
    // logged and counts as jsonLoadFailed. Ends in `normal` either way; clears the keyword.
    QCoro::Task<ModResultEnum> load(GameListLoad kind = GameListLoad::reload);
    void dispose() override;

    void filter(const QString& text);

    GamePageTab selectTab() const { return _selectTab; }
    // Sets the tab and expands every section (a new empty set); notifies.
    void setSelectTab(GamePageTab tab);
    GameSort gameSort() const { return _gameSort; }
    void setGameSort(GameSort sort);
    // Toggles a section's collapse (a new set each time); notifies.
    void expandOrCollapseTab(GamePageTab tab);
    const std::set<GamePageTab>& collapsedTabs() const { return _collapsedTabs; }
    bool isCollapsed(GamePageTab tab) const { return _collapsedTabs.count(tab) > 0; }

    // The tab's games in the current order. Worked out once between two notifications.
    GameList getGamePageData(GamePageTab tab) const;
    // The tab `installedGames` before sorting.
    std::vector<GameVO> getInstalledApp() const;

    GameList supportGames() const { return _supportGames; }
    GameList filteredSupportGames() const { return _filteredSupportGames; }
    const GameList& notSupportGames() const { return _notSupportGames; }
    const GameList& filteredNotSupportGames() const { return _filteredNotSupportGames; }
    const QString& keyword() const { return _keyword; }
    // How often a tab's list was worked out (tests of the once-per-notification rule).
    int tabComputations() const { return _tabComputations; }
    // How many catalogue lists were applied game by game rather than rebuilt.
    int patchedChanges() const { return _patchedChanges; }
    // How many new catalogue lists were compared game by game with the last one (a list
    // whose changed games the repository told is not).
    int comparedLists() const { return _comparedLists; }

private:
    friend class GamePageViewModelTestPeer;

    void _onGameListChanged();
    void _onLocalAppChanged();
    void _onAutoLoadingStatusChange();
    static bool _match(const QString& name, const QString& query);

    using OwnList = std::shared_ptr<std::vector<GameVO>>;
    // At most this many changed games are applied one by one; more rebuild the lists.
    static constexpr std::size_t kMostPatched = 32;

    OwnList matching(const GameList& source, const QString& text) const;
    // Drops the worked-out tabs, then notifies.
    void notify();
    static constexpr std::size_t kReleaseOnWorkerFrom = 1000;
    // Takes `next` as the list last followed.
    void followSource(const GameList& next);
    // Rebuilds the supported lists from the repository's list.
    void rebuild(const GameList& all);
    // Whether `next` may be applied game by game to the lists worked out from _source.
    bool canApply(const GameList& next) const;
    // The places where `next` differs from _source, found by comparing the two lists; none
    // when the lists hold other games at some place or more than a few changed.
    std::optional<std::vector<std::size_t>> comparePlaces(const GameList& next);
    // Applies `next` game by game when, at the places given (ascending; every other place
    // holds an equal game), it differs from the last list only in a few games that keep their
    // ids, names, add times and visibility; false otherwise (the lists are then to be rebuilt).
    bool applyChanges(const GameList& next, const std::vector<std::size_t>& places);
    // Moves one changed game (`before` → `after`) in every list worked out; false when a list
    // does not hold it where it should.
    bool moveGame(const GameVO& before, const GameVO& after);
    // Whether `a` comes before `b` in the supported list: heavier state first, then the
    // repository's order.
    bool supportLess(const GameVO& a, const GameVO& b) const;
    // Whether `a` comes before `b` in a tab's list: the sort order, then the order before
    // sorting (the supported games as in the supported list, then the unsupported ones).
    bool tabLess(const GameVO& a, const GameVO& b) const;
    bool isListed(const GameVO& g) const;

    GameManagers _managers;
    GamePageTab _selectTab = GamePageTab::allSupport;
    GameSort _gameSort = GameSort::date;
    // Made here and changed in place by applyChanges (handed out as GameList).
    OwnList _supportGames;
    OwnList _filteredSupportGames;
    GameList _notSupportGames;
    GameList _filteredNotSupportGames;
    std::set<GamePageTab> _collapsedTabs;
    QString _keyword;
    // The tabs worked out since the last rebuild; none: not worked out.
    mutable std::array<OwnList, kGamePageTabs.size()> _tabs;
    mutable int _tabComputations = 0;
    int _patchedChanges = 0;
    int _comparedLists = 0;
    // The repository's list last followed, and each of its games' place in it by id; empty
    // when the list cannot be applied game by game (an id below 0 or twice).
    GameList _source;
    std::unordered_map<std::int64_t, std::size_t> _sourceIndex;
    // The list line for _source, and where each game's part of it starts, by its place in
    // _source (a game not shown has an empty part); a changed game's part is replaced in it.
    QString _line;
    struct LineSpan {
        qsizetype start = 0;
        qsizetype length = 0;
    };
    std::vector<LineSpan> _lineSpans;
    // Replaces the part of the game at `place` in the list line.
    void replaceLinePart(std::size_t place, const QString& part);
    Subscription _gamesSubscription;
    Subscription _localAppsSubscription;
    Subscription _autoLoadingSubscription;
};

}  // namespace tavrel
