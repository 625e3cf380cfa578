#pragma once

// The pure computation behind the game lists: catalogue, listed installed games, stored mod
// records and in-progress lists in, view records out. No state, no logging.

#include <QHash>
#include <QPair>
#include <QString>
#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "manager/database/dao/local_app.h"
#include "manager/database/dao/windows_3d_game_dao.h"
#include "manager/local_apps/windows_apps_interface.h"
#include "manager/mod/game_vo.h"
#include "manager/mod/tavrel_list.h"
#include "utils/struct/pair.h"

namespace tavrel {

template <class T>
using SharedList = std::shared_ptr<const std::vector<T>>;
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

// What the game lists take from the catalogue alone, worked out once per catalogue (on the
// worker that reads it, or at first use): each game's view record as if it were neither
// listed nor in progress, and the games by the key an installed game is found by and by id.
// A recomputation then copies the records and works out again only the games that a listed
// game or an in-progress list names.
struct CatalogueViews {
    GameBeanList games;  // the catalogue games these were worked out for, in order
    std::vector<GameVO> base;
    QHash<QPair<int, QString>, std::vector<std::size_t>> byKey;  // (platform, platform id)
    QHash<std::int64_t, std::vector<std::size_t>> byId;
    // Whether these are the catalogue's: the very same game objects in the same order.
    bool isFor(const TavrelList* catalogue) const;
};
CatalogueViews catalogueViews(const TavrelList& catalogue);

// One view record per catalogue game, in catalogue order (none without a catalogue).
// `views` is used when it is the catalogue's, else worked out for this call. `redone`, when
// given, gets the places (ascending) whose record was made anew; every other place holds its
// record of the views as they are.
std::vector<GameVO> computeSupportGames(const TavrelList* catalogue,
                                        const std::vector<LocalAppPtr>& selectedApps,
                                        const std::vector<InstalledPair>& installed3DGames,
                                        const InProgressGames& inProgress,
                                        const CatalogueViews* views = nullptr,
                                        std::vector<std::size_t>* redone = nullptr);

// The three lists of the state dump, each a line of its own after " ": every game with its
// states ("[" name, the two state names, the two versions, ", " useConfigFile ", , " the
// preference "]", joined by ", "), the names of the games at work (mod state index above
// 1) and those of the games not installed.
struct StateDump {
    QString all, busy, notInstalled;
};
StateDump stateDump(const std::vector<GameVO>& games);

// The game lists worked out on the worker that reads a downloaded catalogue, from the
// inputs as they were when the reading began. They stand for the catalogue's first
// recomputation only while every input is still the very same: the same list objects,
// and each installed record still equal to the copy they were worked out from (records
// are changed in place, so the worker reads copies).
struct SupportInputs {
    SharedList<LocalAppPtr> selected;
    SharedList<InstalledPair> installed;  // the list the copies were taken from
    std::vector<InstalledPair> installedCopies;
    std::array<SharedList<TavrelGameBeanPtr>, 6> inProgress;  // in InProgressGames order
    // The inputs as they are now, with copies of the installed records.
    static SupportInputs of(SharedList<LocalAppPtr> selected, SharedList<InstalledPair> installed,
                            std::array<SharedList<TavrelGameBeanPtr>, 6> inProgress);
    bool sameAs(const SharedList<LocalAppPtr>& selectedNow,
                const SharedList<InstalledPair>& installedNow,
                const std::array<SharedList<TavrelGameBeanPtr>, 6>& inProgressNow) const;
};
struct PreparedSupport {
    SupportInputs inputs;
    std::shared_ptr<const std::vector<GameVO>> games;
    StateDump dump;
    // The listed games that none of the catalogue's games matches, for the same listed games.
    std::shared_ptr<const std::vector<GameVO>> notSupport;
};
// Works the lists out for a catalogue and its views (on any thread: it reads only the
// catalogue, the views, the listed games and the record copies).
PreparedSupport prepareSupport(const TavrelList& catalogue, const CatalogueViews& views,
                               SupportInputs inputs);

// The listed games that no catalogue game matches (all of them without a catalogue).
std::vector<GameVO> computeNotSupportApps(const TavrelList* catalogue,
                                          const std::vector<LocalAppPtr>& selectedApps,
                                          const CatalogueViews* views = nullptr);

}  // namespace tavrel
