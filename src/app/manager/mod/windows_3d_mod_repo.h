#pragma once

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "edition/dimension.h"
#include "facility/net/http_client.h"
#include "manager/base_async_mgr.h"
#include "manager/database/database_mgr.h"
#include "manager/mod/game_lock.h"
#include "manager/mod/game_mod_files.h"
#include "manager/mod/game_support.h"
#include "manager/mod/game_vo.h"
#include "manager/mod/mod_catalogue_loader.h"
#include "manager/mod/mod_catalogue_steps.h"
#include "manager/mod/mod_config_files.h"
#include "manager/mod/mod_data_dirs.h"
#include "manager/mod/mod_downloads.h"
#include "manager/mod/mod_game_lists.h"
#include "manager/mod/mod_installer.h"
#include "manager/mod/mod_records.h"
#include "manager/mod/mod_repo_state.h"
#include "manager/mod/mod_result.h"
#include "manager/mod/tavrel_list.h"
#include "utils/observable.h"

namespace tavrel {

class Environment;
class Business;
class SpUtil;
namespace download {
class DownloadManager;
}

// Edition flags of the game screens, each computed once on first use.
bool canSelectPreferMode();
bool supportLaunch2DGame();

// The process-wide mod repository: the catalogue, the stored mod records, the in-progress
// lists and the game lists computed from them (ModRepoState), and the operations the screens
// and the other managers start. It owns one service per job and wires them together:
// ModRecords (the stored records), ModGameLists (the lists the screens show),
// ModCatalogueLoader (the catalogue), GameModFiles (the files in the game folders),
// ModConfigFiles (config files), ModDownloads (the cache) and ModInstaller (install, update,
// uninstall). UI thread only.
class Windows3DModRepo : public BaseAsyncMgr, public ModRepoState {
public:
    struct Deps {
        DatabaseManager* databaseManager = nullptr;
        // The listed installed games (LocalAppsRepo's selectedApps).
        Observable<SharedList<LocalAppPtr>>* selectedApps = nullptr;
        std::unique_ptr<ModCatalogueSteps> steps;
        bool productEnv = true;
        // LocalAppsRepo::setWindowsLocalGameUse3D.
        std::function<QCoro::Task<>(LocalApp)> clearUse3D = {};
        // ReportManager::reportEvent, started without waiting.
        std::function<void(QString, nlohmann::ordered_json)> reportEvent = {};
        // WindowsUtils::getOwnDataDir.
        std::function<QString(const QString&)> ownDataDir = {};
        // The placement records both editions share (one per game folder); local application
        // data + "\Tavrel\placements" when empty.
        QString placementStore = {};
        // Catalogue loading; the process-wide managers when null.
        Environment* environment = nullptr;
        Business* business = nullptr;
        SpUtil* spUtil = nullptr;
        ServerEnv serverEnv = ServerEnv::production;  // decides the backend's "is_test"
        std::function<std::int64_t()> nowUs{};  // µs since the epoch; the system clock if empty
        net::HttpClientOptions catalogueHttp = catalogueHttpOptions();
        // Installing: the shared download manager (nothing is downloaded without one) and
        // the pause before a config file is applied again (a QTimer wait if empty).
        download::DownloadManager* downloads = nullptr;
        std::function<QCoro::Task<>(std::chrono::milliseconds)> delay = {};
        // Whether a program runs from inside one of the folders (programRunsInside if empty;
        // called on a worker), and how often a placement left for a running game is looked
        // at again.
        std::function<bool(QStringList)> programRunsInside = {};
        std::chrono::milliseconds runningGameCheck{5000};
    };

    using ClearedPlacement = GameModFiles::ClearedPlacement;
    static constexpr qint64 kMaxCatalogueBytes = ModCatalogueLoader::kMaxCatalogueBytes;

    static Windows3DModRepo& getInstance();
    // The process-wide managers, the real catalogue steps and the system clock.
    static Deps productionDeps();
    explicit Windows3DModRepo(Deps deps);
    ~Windows3DModRepo() override;

    QString className() const override { return QStringLiteral("Windows3DModRepo"); }

    QCoro::Task<> setGamePrefer3D(GameVO game, bool prefer3D);

    // ---- the catalogue ----
    // One catalogue reload at a time: a call during a run waits for it and for one more run
    // that serves every caller that came meanwhile.
    QCoro::Task<ModResultEnum> reloadModList();
    // The catalogue load of a game page that opens. Until the repository's start-up has
    // ended, the start-up's own load serves the page (its result: success when it read a
    // catalogue), so a fresh start asks the backend once and a failed start-up load is tried
    // again only by the age test; a page that opens later reloads.
    QCoro::Task<ModResultEnum> loadModListForOpeningPage();
    QCoro::Task<> autoCheckAndUpdateMods();

    // ---- mod files at game start and exit ----
    QCoro::Task<bool> addModFileForGame(std::int64_t gameId);
    QCoro::Task<bool> deleteModFileForGame(std::int64_t gameId);
    // The same, asked once the game's lock is held whether the removal is still wanted: a
    // removal that waited may find a newer launch of the game under way. False when skipped.
    QCoro::Task<bool> deleteModFileForGame(std::int64_t gameId, std::function<bool()> stillWanted);
    // Takes out every placement an earlier run left complete (it ended before the game's exit
    // was reported), game by game under each game's lock, for the games `stillWanted` agrees.
    QCoro::Task<> removeLeftPlacements(std::function<bool(std::int64_t)> stillWanted);
    // See GameModFiles::clearPlacementAttention.
    QCoro::Task<ClearedPlacement> clearPlacementAttention(std::int64_t gameId);

    // ---- install, reinstall, update, reconfigure, uninstall ----
    // Each takes the game's lock first.
    QCoro::Task<ModResultEnum> installMod(std::int64_t gameId, bool withConfig = false);
    QCoro::Task<ModResultEnum> reinstallMod(std::int64_t gameId);
    // Refreshes the catalogue (without any game's lock), then installs the game anew.
    QCoro::Task<ModUpdateResult> _updateModAndReloadInternal(std::int64_t gameId);
    // True when no config copy failed.
    QCoro::Task<bool> reConfigGame(std::int64_t gameId, bool update);
    QCoro::Task<std::vector<InstalledPair>> deleteMod(std::int64_t gameId);
    QCoro::Task<std::vector<InstalledPair>> deleteMods(std::vector<TavrelGameDaoPtr> records);

protected:
    QCoro::Task<> initInternal() override;

private:
    friend class CatalogueSteps;
    friend class Windows3DModRepoTestPeer;

    static Deps withDefaults(Deps deps);

    // The recomputation listeners (registered once).
    void initObserver();
    void _initHttpClients();
    QCoro::Task<> _processAllOfflineGames();
    void _updateInstalled3DGameWhenLocalAppChanged();
    // Undoes interrupted placements and removals left by an earlier run, game by game.
    QCoro::Task<> recoverPlacements();
    // The per-game lock; the outermost operation takes it, what it calls assumes it.
    GameLock& gameLock() { return _gameLock; }

    Deps _deps;
    // Expires first when the repository goes, before any of its parts.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
    ModDataDirs _dirs;
    GameLock _gameLock;
    ModRecords _records;
    ModGameLists _lists;
    ModCatalogueLoader _loader;
    GameModFiles _files;
    ModConfigFiles _configs;
    ModDownloads _downloads;
    ModInstaller _installer;
    std::vector<Subscription> _subscriptions;
};

}  // namespace tavrel
