#pragma once

// The mod repository's published state: the observable values the game screens and the
// repository's services read. Every change assigns a new value, so every change notifies.
// UI thread only.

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
