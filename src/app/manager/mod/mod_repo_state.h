#pragma once

// The mod repository's published state: the observable values the game screens and the
// repository's services read. Every change assigns a new value, so every change notifies.
// UI thread only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "manager/mod/game_support.h"
#include "manager/mod/game_vo.h"
#include "manager/mod/mod_placement.h"
#include "manager/mod/tavrel_list.h"
#include "utils/observable.h"

namespace tavrel {

// Which places of one game list may differ from the list it replaced: the two lists have the
// same length and, at every place not named, an equal record. It speaks for exactly the two
// lists it names, never for any other pair.
struct GameListChange {
    std::weak_ptr<const std::vector<GameVO>> before;
    std::weak_ptr<const std::vector<GameVO>> after;
    std::vector<std::size_t> places;  // ascending; a named place may also hold an equal record
    // Whether this speaks for `from` replaced by `to` (both held by the caller).
    bool isFor(const SharedList<GameVO>& from, const SharedList<GameVO>& to) const {
        return from && to && before.lock() == from && after.lock() == to;
    }
};

struct ModRepoState {
    static SharedList<TavrelGameBeanPtr> emptyGames() {
        return std::make_shared<const std::vector<TavrelGameBeanPtr>>();
    }

    Observable<SharedList<TavrelGameDaoPtr>> supportGamesFromDb{
        std::make_shared<const std::vector<TavrelGameDaoPtr>>()};
    Observable<SharedList<InstalledPair>> installed3DGames{
        std::make_shared<const std::vector<InstalledPair>>()};
    Observable<std::shared_ptr<const TavrelList>> modList;
    Observable<SharedList<TavrelGameBeanPtr>> installingGames{emptyGames()};
    Observable<SharedList<TavrelGameBeanPtr>> reinstallingGames{emptyGames()};
    Observable<SharedList<TavrelGameBeanPtr>> updatingGames{emptyGames()};
    Observable<SharedList<TavrelGameBeanPtr>> configInstallingGames{emptyGames()};
    Observable<SharedList<TavrelGameBeanPtr>> configReinstallingGames{emptyGames()};
    Observable<SharedList<TavrelGameBeanPtr>> configUpdatingGames{emptyGames()};
    Observable<SharedList<GameVO>> allSupportGames{std::make_shared<const std::vector<GameVO>>()};
    // Set with each new allSupportGames, before its listeners run: which of its games changed
    // from the list before, when the repository knows (null when it does not). A listener may
    // then update only those games instead of comparing the lists.
    std::shared_ptr<const GameListChange> allSupportGamesChange;
    // Publishes a new allSupportGames with what is known of its change (null: nothing).
    void publishSupportGames(SharedList<GameVO> games,
                             std::shared_ptr<const GameListChange> change = nullptr) {
        allSupportGamesChange = std::move(change);
        allSupportGames = std::move(games);
    }
    Observable<SharedList<GameVO>> notSupportLocalApps{
        std::make_shared<const std::vector<GameVO>>()};
    // The games whose placement needs the user's attention: the app could not finish taking
    // its files out or putting them in, and why. A game leaves the map when an operation on
    // its files completes. Every new map notifies.
    using AttentionMap = std::map<std::int64_t, PlacementAttention>;
    Observable<std::shared_ptr<const AttentionMap>> placementsNeedingAttention{
        std::make_shared<const AttentionMap>()};
};

}  // namespace tavrel
