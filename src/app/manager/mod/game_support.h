#pragma once

// The pure computation behind the game lists: catalogue, listed installed games, stored mod
// records and in-progress lists in, view records out. No state, no logging.

#include <memory>
#include <vector>

#include "manager/database/dao/local_app.h"
#include "manager/database/dao/windows_3d_game_dao.h"
#include "manager/local_apps/windows_apps_interface.h"
#include "manager/mod/game_vo.h"
#include "manager/mod/tavrel_list.h"
#include "utils/struct/pair.h"

namespace tavrel {

using TavrelGameDaoPtr = std::shared_ptr<TavrelGameDao>;
using InstalledPair = Pair<TavrelGameDaoPtr, LocalAppPtr>;
using GameBeanList = std::vector<TavrelGameBeanPtr>;

// Catalogue games with work in progress; membership is by catalogue id alone.
struct InProgressGames {
    const GameBeanList* installing = nullptr;
    const GameBeanList* reinstalling = nullptr;
    const GameBeanList* updating = nullptr;
    const GameBeanList* configInstalling = nullptr;
    const GameBeanList* configReinstalling = nullptr;
    const GameBeanList* configUpdating = nullptr;
};

// Whether the installed game is the catalogue game on its launcher: the ids are equal and
// the launcher is the catalogue game's platform. A game without platform info matches nothing.
bool matchesCatalogueGame(const LocalApp& app, const TavrelGameBean& game);
// The same for a stored mod record (its platform index and platform id).
bool matchesRecord(const LocalApp& app, const TavrelGameDao& record);

// For each listed game, in order, the first record that matches it.
std::vector<InstalledPair> pairRecordsWithInstalledGames(
    const std::vector<TavrelGameDaoPtr>& records, const std::vector<LocalAppPtr>& selectedApps);

// One view record per catalogue game, in catalogue order (none without a catalogue).
std::vector<GameVO> computeSupportGames(const TavrelList* catalogue,
                                        const std::vector<LocalAppPtr>& selectedApps,
                                        const std::vector<InstalledPair>& installed3DGames,
                                        const InProgressGames& inProgress);

// The listed games that no catalogue game matches (all of them without a catalogue).
std::vector<GameVO> computeNotSupportApps(const TavrelList* catalogue,
                                          const std::vector<LocalAppPtr>& selectedApps);

}  // namespace tavrel
