#pragma once

// The stored mod records (TavrelGameDao) and the installed pairs worked out from them: the
// repository's one writer of those records. UI thread only.

#include <QCoroTask>
#include <cstdint>
#include <memory>
#include <vector>

#include "manager/database/database_mgr.h"
#include "manager/mod/game_support.h"
#include "manager/mod/game_vo.h"
#include "manager/mod/mod_repo_state.h"
#include "utils/observable.h"

namespace tavrel {

// The rows of a listed-games source; none without one.
const std::vector<LocalAppPtr>& listedApps(const Observable<SharedList<LocalAppPtr>>* source);

class ModRecords {
public:
    ModRecords(ModRepoState& state, DatabaseManager* databaseManager,
               const Observable<SharedList<LocalAppPtr>>* selectedApps, std::weak_ptr<int> alive);

    QCoro::Task<> setGamePrefer3D(GameVO game, bool prefer3D);

private:
    friend class Windows3DModRepo;
    friend class ModInstaller;
    friend class GameModFiles;
    friend class ModConfigFiles;
    friend class Windows3DModRepoTestPeer;

    QCoro::Task<> _loadSupportGamesFromDb();
    void _updateInstalled3DGames();
    std::vector<InstalledPair> _getInstalled3DGamesInfo(
        const std::vector<TavrelGameDaoPtr>& records) const;
    // Stores the record, carrying over the stored record's config code and preference.
    QCoro::Task<> _addModToDb(TavrelGameDao record);
    // The stored record of a catalogue game id in supportGamesFromDb (the first), or null.
    TavrelGameDaoPtr _storedRecordOf(std::int64_t gameId) const;
    QCoro::Task<> _deleteModFromDb(TavrelGameDaoPtr record);
    QCoro::Task<> _deleteModsFromDb(std::vector<TavrelGameDaoPtr> records);
    // Writes the records that are still stored, each config code reconciled with the stored
    // record of its game.
    QCoro::Task<> _updateGameDao(std::vector<TavrelGameDaoPtr> records);

    ObjectDatabase& db() const { return _databaseManager->database(); }

    ModRepoState& _state;
    DatabaseManager* _databaseManager;
    const Observable<SharedList<LocalAppPtr>>* _selectedApps;
    std::weak_ptr<int> _alive;
};

}  // namespace tavrel
