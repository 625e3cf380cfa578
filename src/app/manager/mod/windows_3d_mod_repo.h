#pragma once

#include <QCoroTask>
#include <QString>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "edition/dimension.h"
#include "facility/net/http_client.h"
#include "manager/base_async_mgr.h"
#include "manager/database/database_mgr.h"
#include "manager/mod/game_lock.h"
#include "manager/mod/game_support.h"
#include "manager/mod/game_vo.h"
#include "manager/mod/mod_placement.h"
#include "manager/mod/mod_result.h"
#include "manager/mod/tavrel_list.h"
#include "utils/observable.h"
#include "utils/single_flight.h"

namespace tavrel {

class Windows3DModRepo;
class Environment;
class Business;
class SpUtil;
class SharedCompletion;
namespace download {
class DownloadManager;
}

// The catalogue client's settings: 5 s to connect, 10 s without data, JSON, and a body cap.
net::HttpClientOptions catalogueHttpOptions();

// The catalogue and mod-file steps of the start-up that are built elsewhere (HTTP clients,
// catalogue loading, uninstalling, the periodic check). The placeholder does nothing, so
// `modList` stays none and nothing is uninstalled until a catalogue arrives.
class ModCatalogueSteps {
public:
    virtual ~ModCatalogueSteps() = default;
    virtual void initHttpClients(Windows3DModRepo& repo) = 0;
    virtual QCoro::Task<> reloadModList(Windows3DModRepo& repo) = 0;
    // Removes the mods and records of the given games, then reloads the records.
    virtual QCoro::Task<> deleteMods(Windows3DModRepo& repo,
                                     std::vector<TavrelGameDaoPtr> records) = 0;
    virtual QCoro::Task<> autoCheckAndUpdateMods(Windows3DModRepo& repo) = 0;
};

class PlaceholderModCatalogueSteps : public ModCatalogueSteps {
public:
    void initHttpClients(Windows3DModRepo&) override {}
    QCoro::Task<> reloadModList(Windows3DModRepo&) override { co_return; }
    QCoro::Task<> deleteMods(Windows3DModRepo& repo,
                             std::vector<TavrelGameDaoPtr> records) override;
    QCoro::Task<> autoCheckAndUpdateMods(Windows3DModRepo&) override { co_return; }
};

// Edition flags of the game screens, each computed once on first use.
bool canSelectPreferMode();
bool supportLaunch2DGame();

// The process-wide mod repository: the catalogue, the stored mod records, the in-progress
// lists and the game lists computed from them. UI thread only.
class Windows3DModRepo : public BaseAsyncMgr {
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

    static Windows3DModRepo& getInstance();
    // The process-wide managers, the real catalogue steps and the system clock.
    static Deps productionDeps();
    explicit Windows3DModRepo(Deps deps);

    QString className() const override { return QStringLiteral("Windows3DModRepo"); }

    bool _httpInited = false;  // set by the HTTP step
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
    const std::int64_t _autoUpdateIntervalMs;

    // The recomputation listeners (registered once).
    void initObserver();

    QCoro::Task<> _loadSupportGamesFromDb();
    void _updateInstalled3DGames();
    std::vector<InstalledPair> _getInstalled3DGamesInfo(
        const std::vector<TavrelGameDaoPtr>& records) const;
    // Stores the record, carrying over the stored record's config code and preference.
    QCoro::Task<> _addModToDb(TavrelGameDao record);
    // The stored record of a catalogue game id in supportGamesFromDb (the first), or null.
    TavrelGameDaoPtr _storedRecordOf(std::int64_t gameId) const;
    QCoro::Task<> setGamePrefer3D(GameVO game, bool prefer3D);
    void _computeAllSupportGames();
    // The catalogue-only part of the game lists for the current modList (worked out here
    // when the catalogue's reader did not), or null without a catalogue.
    const CatalogueViews* _viewsOfCatalogue();
    std::shared_ptr<const CatalogueViews> _catalogueViews;
    // A replaced list (or catalogue) of at least this many records is freed on a worker.
    static constexpr std::size_t kReleaseOnWorkerFrom = 1000;
    // What the worker that read the last catalogue worked out beside it, until it is used.
    struct ReadExtras {
        std::shared_ptr<const CatalogueViews> views;
        QString gameNames;
        std::shared_ptr<PreparedSupport> support;
    } _readCatalogue;
    // Whether a new catalogue recomputes the lists at once (the listeners are registered);
    // before that the reader does not work them out.
    bool _listsFollowModList = false;
    // The reader's game lists, from the catalogue's assignment to its first recomputation.
    std::shared_ptr<PreparedSupport> _preparedSupport;
    // The reader's listed games that the catalogue lacks, taken by the recomputation that took
    // the reader's lists, for the catalogue and the listed games it was worked out for.
    struct PreparedNotSupport {
        const TavrelList* catalogue = nullptr;
        SharedList<LocalAppPtr> selected;
        SharedList<GameVO> games;
    } _preparedNotSupport;
    // The six in-progress lists, in InProgressGames order.
    std::array<SharedList<TavrelGameBeanPtr>, 6> _inProgressLists() const;
    SharedList<LocalAppPtr> _selectedList() const;  // null without a listed-games source
    // The game lists' inputs as they are now, with copies of the installed records.
    SupportInputs _supportInputs() const;
    void _updateNotSupportLocalApp();
    static bool _matchGameBean(const LocalApp& app, const TavrelGameBean& game);
    QCoro::Task<> _processAllOfflineGames();
    void _updateInstalled3DGameWhenLocalAppChanged();

    // ---- mod files at game start and exit ----
    // The per-game lock; the outermost operation takes it, what it calls assumes it.
    GameLock& gameLock() { return _gameLock; }
    QCoro::Task<bool> addModFileForGame(std::int64_t gameId);
    QCoro::Task<bool> deleteModFileForGame(std::int64_t gameId);
    // The same, asked once the game's lock is held whether the removal is still wanted: a
    // removal that waited may find a newer launch of the game under way. False when skipped.
    QCoro::Task<bool> deleteModFileForGame(std::int64_t gameId, std::function<bool()> stillWanted);
    // Takes out every placement an earlier run left complete (it ended before the game's exit
    // was reported), game by game under each game's lock, for the games `stillWanted` agrees.
    QCoro::Task<> removeLeftPlacements(std::function<bool(std::int64_t)> stillWanted);
    QCoro::Task<std::vector<InstalledPair>> _removeModFiles(std::vector<TavrelGameDaoPtr> records);
    QCoro::Task<std::vector<InstalledPair>> _checkGameModFiles(std::vector<InstalledPair> pairs);
    QCoro::Task<std::vector<InstalledPair>> _copyModFilesForMod(std::int64_t version,
                                                                std::int64_t modId,
                                                                std::vector<InstalledPair> pairs);
    QString _getModPath(const InstalledPair& pair) const;
    // Undoes interrupted placements and removals left by an earlier run, game by game.
    QCoro::Task<> recoverPlacements();
    // The way out of an attention state, at the user's word: in every listed folder of the
    // game, what any record (readable or set aside) holds is undone and nothing a record lists
    // as the game's is touched; files no record tells about whose bytes are its archive's are
    // moved into a recoverable place (the app's data, "cleared\<gameId>\<date>", with an
    // index of where each came from), never deleted. Refused, touching nothing, while a
    // program runs inside one of the folders.
    struct ClearedPlacement {
        bool ok = true;
        bool running = false;  // refused: a program runs inside the game's folder
        QStringList left;      // left as they are
        QStringList moved;     // moved into the recoverable place
        QString movedTo;       // where they are kept
    };
    QCoro::Task<ClearedPlacement> clearPlacementAttention(std::int64_t gameId);

    // ---- uninstall ----
    QCoro::Task<std::vector<InstalledPair>> deleteMod(std::int64_t gameId);
    QCoro::Task<std::vector<InstalledPair>> deleteMods(std::vector<TavrelGameDaoPtr> records);
    QCoro::Task<> _deleteModFromDb(TavrelGameDaoPtr record);
    // At uninstall: the user's own config file inside the game folder is put back while the
    // app's copy is still there unchanged. The pairs whose restore failed.
    QCoro::Task<std::vector<InstalledPair>> _restoreGameConfigs(
        std::vector<TavrelGameDaoPtr> records);
    QCoro::Task<> _deleteModsFromDb(std::vector<TavrelGameDaoPtr> records);

    // ---- config files ----
    // Assumes the games' locks are held (it is a step of installMod).
    QCoro::Task<> _installModFilesForGame(std::vector<std::int64_t> gameIds,
                                          bool withConfig = false);
    QCoro::Task<std::vector<InstalledPair>> _copyGameConfigFiles(std::vector<InstalledPair> pairs);
    std::optional<QString> _getGameConfigStorePath(const TavrelGameDao& record) const;
    std::optional<QString> _getGameConfigDestFilePath(const InstalledPair& pair) const;
    QCoro::Task<> _updateGameDao(std::vector<TavrelGameDaoPtr> records);

    // A copy of the list with the game added (or without it; membership by id).
    static SharedList<TavrelGameBeanPtr> withGame(const SharedList<TavrelGameBeanPtr>& list,
                                                  TavrelGameBeanPtr game);
    static SharedList<TavrelGameBeanPtr> withoutGame(const SharedList<TavrelGameBeanPtr>& list,
                                                     std::int64_t gameId);

    // ---- install, reinstall, update, reconfigure (windows_3d_mod_install.cpp) ----
    // Each public operation takes the game's lock first; the inner steps assume it is held.
    QCoro::Task<ModResultEnum> installMod(std::int64_t gameId, bool withConfig = false);
    QCoro::Task<ModResultEnum> reinstallMod(std::int64_t gameId);
    // Refreshes the catalogue (without any game's lock), then installs the game anew.
    QCoro::Task<ModUpdateResult> _updateModAndReloadInternal(std::int64_t gameId);
    // True when no config copy failed.
    QCoro::Task<bool> reConfigGame(std::int64_t gameId, bool update);
    // True when the archive arrived, was verified and the record was written.
    QCoro::Task<bool> _installMod(std::int64_t gameId, bool withConfig);
    QCoro::Task<bool> _downloadModZip(TavrelGameBeanPtr game);
    // True when the file is in the cache or there is none to fetch. `md5` is the catalogue's;
    // none for an older-format config file.
    QCoro::Task<bool> _downloadConfig(TavrelGameDao record, std::optional<QString> md5);
    // Fills `result` (which outlives the call) when the game's reinstallation fails.
    QCoro::Task<> _updateMod(TavrelGameBeanPtr game, ModUpdateResult* result);
    // The first catalogue game of this id, or null.
    TavrelGameBeanPtr _catalogueGameOf(std::int64_t gameId) const;

    // ---- catalogue loading and its age test (mod_catalogue_loader.cpp) ----
    static constexpr qint64 kMaxCatalogueBytes = qint64{16} << 20;
    std::shared_ptr<net::HttpClient> _jsonHttp;
    // The shared download manager (Deps::downloads).
    download::DownloadManager* _downloadHttp = nullptr;

    // One catalogue reload at a time: a call during a run waits for it and for one more run
    // that serves every caller that came meanwhile.
    QCoro::Task<ModResultEnum> reloadModList();
    // The catalogue load of a game page that opens. Until the repository's start-up has
    // ended, the start-up's own load serves the page (its result: success when it read a
    // catalogue), so a fresh start asks the backend once and a failed start-up load is tried
    // again only by the age test; a page that opens later reloads.
    QCoro::Task<ModResultEnum> loadModListForOpeningPage();
    QCoro::Task<ModResultEnum> _reloadModListOnce();
    void _initHttpClients();
    QCoro::Task<> _getModJsonByDeviceInfos();
    // The URL-change rule for the catalogue URL of this run (Environment's when absent).
    QCoro::Task<> _checkServerValid(std::optional<QString> modJsonUrl = std::nullopt);
    QCoro::Task<bool> loadModListFromNetwork(std::optional<QString> modJsonUrl = std::nullopt);
    QCoro::Task<std::optional<TavrelList>> _loadConfigJson(
        std::optional<QString> modJsonUrl = std::nullopt);
    QCoro::Task<> autoCheckAndUpdateMods();
    QCoro::Task<> _autoCheckAndUpdateModsInternal();
    std::int64_t _nowMs() const;

protected:
    QCoro::Task<> initInternal() override;

private:
    static SharedList<TavrelGameBeanPtr> emptyGames() {
        return std::make_shared<const std::vector<TavrelGameBeanPtr>>();
    }
    const std::vector<LocalAppPtr>& selected() const;
    ObjectDatabase& db() const { return _deps.databaseManager->database(); }

    QString gameDataDir(std::int64_t gameId) const;
    QString placementStore() const;
    GamePlacements placementsOf(std::int64_t gameId) const;
    // Where this step moves the files of the game that no record tells about: the app's data,
    // "cleared\<gameId>\<date and time>".
    QString recoverDirOf(std::int64_t gameId) const;
    // Records (or, with none, clears) why the game's placement needs attention.
    void _setAttention(std::int64_t gameId, PlacementAttention why);
    QString ownDataRoot() const;  // without a trailing separator
    // Each game with placement data, under its lock: interrupted steps undone and, with
    // `removeComplete`, whole placements taken out where `stillWanted` agrees.
    // `only`: just these games (those left for a running game).
    QCoro::Task<> _sweepPlacements(bool removeComplete,
                                   std::function<bool(std::int64_t)> stillWanted,
                                   std::optional<std::set<std::int64_t>> only = std::nullopt);
    // Whether a program runs inside one of the folders, asked on a worker.
    QCoro::Task<bool> _programRunsInside(QStringList folders);
    // Games whose complete placement was left because the game still runs, looked at again
    // every `runningGameCheck` until it ends.
    void _checkLaterForExit(std::int64_t gameId);
    QCoro::Task<> _checkWaitingForExit();
    std::set<std::int64_t> _waitingForExit;
    bool _exitCheckPending = false;
    std::function<bool(std::int64_t)> _leftStillWanted;
    Environment& environment() const;
    Business& business() const;
    SpUtil& spUtil() const;
    std::optional<QString> _currentModJsonUrl() const;

    // Install steps (windows_3d_mod_install.cpp), the game's lock held.
    struct InstallOutcome {
        bool archive = false;       // the archive arrived and the record was written
        bool configFetched = true;  // the config file is in the cache or there is none
    };
    QCoro::Task<ModResultEnum> _installModHeld(std::int64_t gameId, bool withConfig);
    QCoro::Task<InstallOutcome> _installModSteps(std::int64_t gameId, bool withConfig);
    // After a failed config download: the records of the pairs that use a config file get
    // code 3 (the cached file is not the catalogue's), and nothing is copied.
    std::vector<InstalledPair> _configDownloadFailed(const std::vector<InstalledPair>& pairs);
    // Downloads into `folder`\`name` and checks the md5 (when given): empty when the file is
    // there and good, else why not, with nothing left under that name.
    QCoro::Task<QString> _fetchVerified(QString taskId, QString url, QString folder, QString name,
                                        std::optional<QString> md5, QString tag);

    Deps _deps;
    GameLock _gameLock;
    std::shared_ptr<SharedCompletion> _serverCheck;  // the URL-change rule running now
    std::vector<Subscription> _subscriptions;
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
    SingleFlight<ModResultEnum> _reloadFlight{[this] { return _reloadModListOnce(); },
                                              ModResultEnum::jsonLoadFailed};
};

}  // namespace tavrel
