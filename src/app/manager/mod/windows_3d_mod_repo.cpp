/*
 * Builds the process-wide mod repository from its Deps, fills any missing hooks with the
 * process-wide managers, and constructs its services in member order. Each service receives the
 * shared directories, records, per-game lock and the _alive token. Most public methods forward to
 * exactly one service. initInternal starts placement recovery without waiting, then loads stored
 * records, reloads the catalogue, deletes mods of games the catalogue dropped and starts the
 * automatic update check. After that it subscribes to installed-app changes and computes the game
 * lists. After each await it checks a weak copy of _alive and stops once the repository has been
 * destroyed.
 */
#include "manager/mod/windows_3d_mod_repo.h"

#include <QSet>
#include <QStringList>
#include <chrono>
#include <utility>

#include "edition/flavors.h"
#include "facility/download/download_manager.h"
#include "manager/business/business.h"
#include "manager/business/environment.h"
#include "manager/database/sp.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/report/report_manager.h"
#include "utils/async/async.h"
#include "utils/log/xlog.h"
#include "utils/windows_utils.h"

namespace tavrel {

namespace {
const QString kTag = QStringLiteral("Windows3DModRepo");

std::int64_t systemNowUs() {
    using namespace std::chrono;
    // Microseconds since the system clock's epoch.
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Turns a microsecond clock into a millisecond one by integer division, so 5,000,999 µs reads as
// 5,000 ms. An empty nowUs falls back to the system clock at every call, not once.
std::function<std::int64_t()> clockMs(std::function<std::int64_t()> nowUs) {
    return [nowUs = std::move(nowUs)] { return (nowUs ? nowUs() : systemNowUs()) / 1000; };
}
}  // namespace

bool canSelectPreferMode() {
    // Computed on first call only; later changes to the edition flags are not seen.
    static const bool value = F::canSelectPreferMode();
    return value;
}

bool supportLaunch2DGame() {
    // Cached on first call like canSelectPreferMode.
    static const bool value = F::canSelectPreferMode();
    return value;
}

Windows3DModRepo& Windows3DModRepo::getInstance() {
    // The instance is built from productionDeps on the first call.
    static auto* instance = new Windows3DModRepo(productionDeps());  // never destroyed
    return *instance;
}

// clearUse3D, reportEvent, ownDataDir, nowUs, delay and programRunsInside stay empty here. The
// first three are filled by withDefaults, and nowUs falls back to the system clock in clockMs.
Windows3DModRepo::Deps Windows3DModRepo::productionDeps() {
    Deps d;
    d.databaseManager = &DatabaseManager::getInstance();
    d.selectedApps = &LocalAppsRepo::getInstance().selectedApps;
    d.steps = std::make_unique<CatalogueSteps>();
    d.productEnv = Environment::isProductEnv();
    d.environment = &Environment::getInstance();
    d.business = &Business::getInstance();
    d.spUtil = &SpUtil::getInstance();
    d.serverEnv = Environment::currentServerEnvironment();
    d.downloads = &download::DownloadManager::getInstance();
    return d;
}

// Fills only what is empty, so a caller can supply any subset of hooks and keep the rest real.
Windows3DModRepo::Deps Windows3DModRepo::withDefaults(Deps deps) {
    if (!deps.steps) deps.steps = std::make_unique<CatalogueSteps>();
    if (!deps.clearUse3D)
        deps.clearUse3D = [](LocalApp app) {
            return LocalAppsRepo::getInstance().setWindowsLocalGameUse3D(std::move(app));
        };
    if (!deps.reportEvent)
        deps.reportEvent = [](QString name, nlohmann::ordered_json params) {
            // The report task is started without waiting; fireAndForget takes it with this
            // repository's log tag.
            fireAndForget(
                ReportManager::getInstance().reportEvent(std::move(name), std::move(params)), kTag);
        };
    if (!deps.ownDataDir)
        deps.ownDataDir = [](const QString& sub) { return WindowsUtils::getOwnDataDir(sub); };
    return deps;
}

// Members are built in their declaration order (_deps, _alive, _dirs, _gameLock, _records, _lists,
// _loader, _files, _configs, _downloads, _installer). Each service therefore receives ones already
// constructed, and _deps must stay declared first because every later initialiser reads it.
Windows3DModRepo::Windows3DModRepo(Deps deps)
    : _deps(withDefaults(std::move(deps))),
      _dirs(_deps.ownDataDir, _deps.placementStore, clockMs(_deps.nowUs)),
      _records(*this, _deps.databaseManager, _deps.selectedApps, _alive),
      _lists(*this, _deps.selectedApps),
      _loader(*this, _lists,
              ModCatalogueLoader::Deps{_deps.environment, _deps.business, _deps.spUtil,
                                       _deps.serverEnv, clockMs(_deps.nowUs), _deps.catalogueHttp,
                                       _deps.productEnv ? 86'400'000 : 900'000,
                                       [this](std::vector<TavrelGameDaoPtr> records) {
                                           // Deletions requested by the loader go through the
                                           // steps object, so replacement steps can intercept them
                                           // as they can the start-up's.
                                           return _deps.steps->deleteMods(*this,
                                                                          std::move(records));
                                       }},
              _alive),
      _files(*this, _records, _dirs, _gameLock,
             GameModFiles::Deps{_deps.clearUse3D, _deps.programRunsInside, _deps.runningGameCheck},
             _alive),
      _configs(*this, _records, _dirs, _alive),
      _downloads(_deps.downloads, _dirs, _configs, _alive),
      _installer(*this, ModInstaller::Parts{_records, _loader, _files, _configs, _downloads},
                 // The analyser loses the clock's std::function, which the loader's Deps own.
                 // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks)
                 _gameLock, ModInstaller::Deps{_deps.reportEvent, _deps.delay}, _alive) {}

// Resetting _alive in the body runs before any member is destroyed. Suspended coroutines holding
// weak copies therefore see it expired and stop before touching parts that are about to go.
Windows3DModRepo::~Windows3DModRepo() { _alive.reset(); }

// Forwards to the repository's own deleteMods and ignores the list of pairs it returns.
QCoro::Task<> PlaceholderModCatalogueSteps::deleteMods(Windows3DModRepo& repo,
                                                       std::vector<TavrelGameDaoPtr> records) {
    co_await repo.deleteMods(std::move(records));
}

QCoro::Task<> Windows3DModRepo::initInternal() {
    TdLog::d(kTag, QStringLiteral("Windows3DModRepo initInternal"));
    // Taken before the first suspension; after each await `this` may be gone, so only this weak
    // copy is safe to test.
    std::weak_ptr<int> alive = _alive;
    // Not waited for: each game's recovery holds that game's lock, so whatever comes for the
    // game waits for it, and nothing else does.
    fireAndForget(recoverPlacements(), kTag);
    _deps.steps->initHttpClients(*this);
    // Stored records are loaded before the catalogue reload because _processAllOfflineGames
    // compares the two.
    co_await _records._loadSupportGamesFromDb();
    if (alive.expired()) co_return;
    co_await _deps.steps->reloadModList(*this);
    if (alive.expired()) co_return;
    co_await _processAllOfflineGames();
    if (alive.expired()) co_return;
    fireAndForget(_deps.steps->autoCheckAndUpdateMods(*this), kTag);
    // Subscribed only after the start-up loading, so changes to the installed apps during loading
    // do not trigger a refresh; with no selectedApps there is no subscription.
    if (_deps.selectedApps)
        _subscriptions.push_back(_deps.selectedApps->listen([this](const SharedList<LocalAppPtr>&) {
            _updateInstalled3DGameWhenLocalAppChanged();
        }));
    _lists._computeAllSupportGames();
    _lists._updateNotSupportLocalApp();
    initObserver();
}

void Windows3DModRepo::initObserver() { _lists.initObserver(); }

void Windows3DModRepo::_initHttpClients() { _loader._initHttpClients(); }

QCoro::Task<> Windows3DModRepo::_processAllOfflineGames() {
    TdLog::d(kTag, QStringLiteral("_processAllOfflineGames"));
    // Without a catalogue nothing is treated as offline, so a failed catalogue load never deletes
    // stored mods.
    const auto catalogue = modList.value();
    std::vector<TavrelGameDaoPtr> offline;
    if (catalogue) {
        QSet<std::int64_t> ids;
        // For example, with catalogue ids {5, 7} and stored records for games 5 and 9, only game
        // 9's record is deleted.
        for (const auto& g : catalogue->games) ids.insert(g->id);
        for (const auto& r : *supportGamesFromDb.value())
            if (!ids.contains(r->gameId)) offline.push_back(r);
    }
    QStringList names;
    for (const auto& r : offline) names << r->gameName;
    TdLog::d(kTag, QStringLiteral("offline games ") + names.join(QStringLiteral(", ")));
    if (!offline.empty()) co_await _deps.steps->deleteMods(*this, std::move(offline));
}

void Windows3DModRepo::_updateInstalled3DGameWhenLocalAppChanged() {
    TdLog::d(kTag, QStringLiteral("_updateInstalled3DGameWhenLocalAppChanged"));
    // The installed 3D games are refreshed before the not-supported local apps are recomputed.
    _records._updateInstalled3DGames();
    _lists._updateNotSupportLocalApp();
}

QCoro::Task<> Windows3DModRepo::setGamePrefer3D(GameVO game, bool prefer3D) {
    return _records.setGamePrefer3D(std::move(game), prefer3D);
}

// ---- the catalogue ----

QCoro::Task<ModResultEnum> Windows3DModRepo::reloadModList() { return _loader.reloadModList(); }

QCoro::Task<ModResultEnum> Windows3DModRepo::loadModListForOpeningPage() {
    // Once start-up has finished, a page always triggers a fresh reload.
    if (dataReady.value()) co_return co_await reloadModList();
    std::weak_ptr<int> alive = _alive;
    co_await waitForDataReady();
    // A repository destroyed during the wait reports a failed load rather than reading freed
    // state.
    if (alive.expired()) co_return ModResultEnum::jsonLoadFailed;
    // Nothing but the start-up's load has set the catalogue by now.
    co_return modList.value() ? ModResultEnum::success : ModResultEnum::jsonLoadFailed;
}

QCoro::Task<> Windows3DModRepo::autoCheckAndUpdateMods() {
    return _loader.autoCheckAndUpdateMods();
}

// ---- mod files ----

QCoro::Task<bool> Windows3DModRepo::addModFileForGame(std::int64_t gameId) {
    return _files.addModFileForGame(gameId);
}

QCoro::Task<bool> Windows3DModRepo::deleteModFileForGame(std::int64_t gameId) {
    // An empty predicate: the removal is not re-checked once the game's lock is held.
    return _files.deleteModFileForGame(gameId, {});
}

QCoro::Task<bool> Windows3DModRepo::deleteModFileForGame(std::int64_t gameId,
                                                         std::function<bool()> stillWanted) {
    return _files.deleteModFileForGame(gameId, std::move(stillWanted));
}

QCoro::Task<> Windows3DModRepo::removeLeftPlacements(
    std::function<bool(std::int64_t)> stillWanted) {
    return _files.removeLeftPlacements(std::move(stillWanted));
}

QCoro::Task<> Windows3DModRepo::recoverPlacements() { return _files.recoverPlacements(); }

QCoro::Task<Windows3DModRepo::ClearedPlacement> Windows3DModRepo::clearPlacementAttention(
    std::int64_t gameId) {
    return _files.clearPlacementAttention(gameId);
}

// ---- install, update, uninstall ----

QCoro::Task<ModResultEnum> Windows3DModRepo::installMod(std::int64_t gameId, bool withConfig) {
    return _installer.installMod(gameId, withConfig);
}

QCoro::Task<ModResultEnum> Windows3DModRepo::reinstallMod(std::int64_t gameId) {
    return _installer.reinstallMod(gameId);
}

QCoro::Task<ModUpdateResult> Windows3DModRepo::_updateModAndReloadInternal(std::int64_t gameId) {
    return _installer._updateModAndReloadInternal(gameId);
}

QCoro::Task<bool> Windows3DModRepo::reConfigGame(std::int64_t gameId, bool update) {
    return _installer.reConfigGame(gameId, update);
}

QCoro::Task<std::vector<InstalledPair>> Windows3DModRepo::deleteMod(std::int64_t gameId) {
    return _installer.deleteMod(gameId);
}

QCoro::Task<std::vector<InstalledPair>> Windows3DModRepo::deleteMods(
    std::vector<TavrelGameDaoPtr> records) {
    return _installer.deleteMods(std::move(records));
}

}  // namespace tavrel
