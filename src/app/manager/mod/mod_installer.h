#pragma once

// The operations that change which mod a game has: install, reinstall, update, apply the
// config file again, and uninstall. Each public operation takes the game's lock first; the
// inner steps assume it is held. The in-progress lists show which games are under way, and
// each install and uninstall is reported. UI thread only.

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "manager/mod/game_lock.h"
#include "manager/mod/game_support.h"
#include "manager/mod/mod_repo_state.h"
#include "manager/mod/mod_result.h"

namespace tavrel {

class ModRecords;
class ModCatalogueLoader;
class GameModFiles;
class ModConfigFiles;
class ModDownloads;

class ModInstaller {
public:
    struct Deps {
        // ReportManager::reportEvent, started without waiting.
        std::function<void(QString, nlohmann::ordered_json)> reportEvent;
        // The pause before a config file is applied again (a QTimer wait if empty).
        std::function<QCoro::Task<>(std::chrono::milliseconds)> delay;
    };
    struct Parts {
        ModRecords& records;
        ModCatalogueLoader& catalogue;
        GameModFiles& files;
        ModConfigFiles& configs;
        ModDownloads& downloads;
    };

    ModInstaller(ModRepoState& state, Parts parts, GameLock& gameLock, Deps deps,
                 std::weak_ptr<int> alive);

    QCoro::Task<ModResultEnum> installMod(std::int64_t gameId, bool withConfig = false);
    QCoro::Task<ModResultEnum> reinstallMod(std::int64_t gameId);
    // True when no config copy failed.
    QCoro::Task<bool> reConfigGame(std::int64_t gameId, bool update);
    QCoro::Task<std::vector<InstalledPair>> deleteMod(std::int64_t gameId);
    QCoro::Task<std::vector<InstalledPair>> deleteMods(std::vector<TavrelGameDaoPtr> records);

private:
    friend class Windows3DModRepo;
    friend class Windows3DModRepoTestPeer;

    struct InstallOutcome {
        bool archive = false;       // the archive arrived and the record was written
        bool configFetched = true;  // the config file is in the cache or there is none
    };

    // Refreshes the catalogue (without any game's lock), then installs the game anew.
    QCoro::Task<ModUpdateResult> _updateModAndReloadInternal(std::int64_t gameId);
    // True when the archive arrived, was verified and the record was written.
    QCoro::Task<bool> _installMod(std::int64_t gameId, bool withConfig);
    // Fills `result` (which outlives the call) when the game's reinstallation fails.
    QCoro::Task<> _updateMod(TavrelGameBeanPtr game, ModUpdateResult* result);
    // The first catalogue game of this id, or null.
    TavrelGameBeanPtr _catalogueGameOf(std::int64_t gameId) const;
    // The install steps, the game's lock held.
    QCoro::Task<ModResultEnum> _installModHeld(std::int64_t gameId, bool withConfig);
    QCoro::Task<InstallOutcome> _installModSteps(std::int64_t gameId, bool withConfig);

    // A copy of the list with the game added (or without it; membership by id).
    static SharedList<TavrelGameBeanPtr> withGame(const SharedList<TavrelGameBeanPtr>& list,
                                                  TavrelGameBeanPtr game);
    static SharedList<TavrelGameBeanPtr> withoutGame(const SharedList<TavrelGameBeanPtr>& list,
                                                     std::int64_t gameId);

    ModRepoState& _state;
    Parts _parts;
    GameLock& _gameLock;
    Deps _deps;
    std::weak_ptr<int> _alive;
};

}  // namespace tavrel
