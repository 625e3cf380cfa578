/*
 * Runs the game scan and keeps the LocalApp table in step with it. A rescan runs initInternal,
 * then loadingAll under a single flight, then _loadingAllOnce and loadAllApps. loadAllApps first
 * deletes selected type-1 rows whose launch file is gone, then scans every source. Only when the
 * scan differs from the last one, or an earlier merge did not settle, does compareWithDB write it
 * and loadFromDB refresh allApps and selectedApps. Every coroutine copies a weak handle to _alive
 * and stops after any wait once it has expired.
 */
#include "manager/local_apps/local_apps_repo.h"

#include <QDateTime>
#include <QHash>
#include <algorithm>

#include "manager/business/business.h"
#include "manager/business/environment.h"
#include "manager/local_apps/backend_game_config_image_helper.h"
#include "manager/local_apps/windows_default_games.h"
#include "manager/local_apps/windows_epic_games.h"
#include "manager/local_apps/windows_plorix_games.h"
#include "manager/local_apps/windows_steam_games.h"
#include "utils/async/async.h"
#include "utils/file_utils.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {
const QString kTag = QStringLiteral("LocalAppsRepo");

// A game's identity in the table: its launcher's id on that launcher.
using GameKey = QPair<QString, qint64>;
// Two records with the same appId and platformType are one game, whatever their other fields hold.
GameKey keyOf(const LocalApp& a) { return {a.appId, a.platformType}; }

// A set, so the order of records and duplicates of equal keys do not count when two scans are
// compared.
std::set<WindowsInfoKey> keysOf(const std::vector<LocalAppPtr>& apps, bool skipLocalExecutables) {
    std::set<WindowsInfoKey> keys;
    for (const auto& a : apps)
        if (!skipLocalExecutables || a->platformType != 1)
            keys.insert(LocalAppExt::windowsInfoHashKey(*a));
    return keys;
}
}  // namespace

// The order matches WindowsInfoKey::tie(). id, select, addTimeMillis, newInstalled and the
// configuration URIs are left out, so the merge's changes to those do not make a scan look
// changed. The merge does set use3D, and that is why the scan's own keys are kept in _scanKeys.
WindowsInfoKey LocalAppExt::windowsInfoHashKey(const LocalApp& a) {
    return {a.appName,   a.appId,       a.imageUri,  a.bgImageUri,   a.headerImageUri, a.iconPath,
            a.smallIcon, a.installPath, a.launchCmd, a.launchParams, a.uninstallCmd,   a.use3D};
}

LocalAppsRepo& LocalAppsRepo::getInstance() {
    // Sources are listed default first, then the launchers. The helper factory receives the repo
    // itself.
    static auto* instance = new LocalAppsRepo(Deps{
        &DatabaseManager::getInstance(),
        &Environment::getInstance(),
        {&WindowsDefaultGames::getInstance(), &WindowsSteamGames::getInstance(),
         &WindowsEpicGames::getInstance(), &WindowsPlorixGames::getInstance()},
        [] { return QDateTime::currentMSecsSinceEpoch(); },
        [](LocalAppsRepo& repo) -> std::unique_ptr<WindowsGameConfigImageHelper> {
            // The backend client's art call; never destroyed.
            static auto* api = new BusinessCustomAppInfoApi(Business::getInstance());
            return std::make_unique<BackendGameConfigImageHelper>(repo, *api);
        },
    });  // never destroyed
    return *instance;
}

// nowMs and the helper fall back to defaults, so Deps may leave them empty, and a factory that
// returns null also leaves the placeholder helper.
LocalAppsRepo::LocalAppsRepo(Deps deps) : _deps(std::move(deps)) {
    if (!_deps.nowMs) _deps.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    if (_deps.makeConfigImageHelper) _configImageHelper = _deps.makeConfigImageHelper(*this);
    if (!_configImageHelper) _configImageHelper = std::make_unique<PlaceholderConfigImageHelper>();
}

// Waits for the database, then for the environment when one is given, before the first scan.
QCoro::Task<> LocalAppsRepo::initInternal() {
    std::weak_ptr<int> alive = _alive;
    co_await _deps.databaseManager->waitForDataReady();
    if (alive.expired()) co_return;
    if (_deps.environment) co_await _deps.environment->waitForDataReady();
    if (alive.expired()) co_return;
    co_await loadingAll();
}

QCoro::Task<bool> LocalAppsRepo::loadingAll() { return _loadingFlight.run(); }

QCoro::Task<bool> LocalAppsRepo::_loadingAllOnce() {
    std::weak_ptr<int> alive = _alive;
    const bool changed = co_await loadAllApps();
    if (alive.expired()) co_return changed;
    // If the repo dies during the merge or reload, the early return leaves _mergePending true.
    if (changed) {
        // The scan is rebuilt around the very list pointer, so isCurrentScan can match it after
        // the waits.
        ScannedGames scan{windowsPlatformGames.value(), _scanUnfinished, _scanSkippedFolders};
        auto merging = compareWithDB(scan);
        co_await merging;
        if (alive.expired()) co_return changed;
        auto loading = loadFromDB();
        co_await loading;
        if (alive.expired()) co_return changed;
        // Only a merge of the current scan settles it (another may have started meanwhile).
        if (isCurrentScan(scan.apps)) _mergePending = false;
    }
    co_return changed;
}

QCoro::Task<bool> LocalAppsRepo::loadAllApps() {
    std::weak_ptr<int> alive = _alive;
    // Dropping vanished type-1 rows and reloading comes before the scan, so selectedApps no longer
    // lists them by the time the scan is compared.
    co_await _checkLocalAppsUninstalled();
    if (alive.expired()) co_return false;
    const bool changed = co_await _loadWindowsDefaultGames();
    if (alive.expired()) co_return changed;
    if (changed) {
        // The helper's task is detached and not awaited, so the merge in _loadingAllOnce goes
        // ahead meanwhile.
        fireAndForget(_configImageHelper->onLocalGameLoad(ScannedGames{
                          windowsPlatformGames.value(), _scanUnfinished, _scanSkippedFolders}),
                      kTag);
        TdLog::d(kTag, QStringLiteral("onLocalGameLoad hasNew"));
    }
    co_return changed;
}

bool LocalAppsRepo::_isLocalAppUninstalled(const std::optional<QString>& path) {
    // No path, an empty path and a failed existence check all count as uninstalled, so a row whose
    // file cannot be checked is deleted too.
    if (!path || path->isEmpty()) return true;
    const FileCheck check = checkFileExists(*path);
    if (check.failed()) {
        TdLog::e(kTag, *path + QStringLiteral(" exist err=") + QString::number(check.error));
        return true;
    }
    return !check.exists();
}

QCoro::Task<> LocalAppsRepo::_checkLocalAppsUninstalled() {
    std::vector<std::int64_t> ids;
    // Only selected rows are examined; unselected type-1 rows stay whatever their launch file.
    for (const auto& app : *selectedApps.value())
        if (app->platformType == 1 && _isLocalAppUninstalled(app->launchCmd))
            ids.push_back(app->id);
    if (ids.empty()) co_return;
    TdLog::d(kTag, QStringLiteral("_checkLocalAppsUninstalled ") + QString::number(ids.size()));
    std::weak_ptr<int> alive = _alive;
    auto& database = db();
    // The lambda captures `ids` by reference; that is valid because the coroutine frame keeps it
    // alive across the wait.
    co_await database.writeTxn([&] { database.localApps().deleteAll(ids); });
    if (alive.expired()) co_return;
    co_await loadFromDB();
}

QCoro::Task<bool> LocalAppsRepo::_loadWindowsDefaultGames() {
    std::weak_ptr<int> alive = _alive;
    ScannedGames scan = co_await scanWindowsPlatformGamesAsync();
    if (alive.expired()) co_return false;
    // Compared with the previous scan as it was made: the merge completes those records in
    // place (a stored use3D among them), which no scan carries.
    const LocalAppList previous = windowsPlatformGames.value();
    // Reuses the keys recorded when this list was scanned while it is still windowsPlatformGames;
    // otherwise builds them now from the list as the merges left it.
    const std::set<WindowsInfoKey> old =
        _scanKeys.first == previous ? _scanKeys.second : keysOf(*previous, true);
    // The new scan counts as unchanged only when its keys, unfinished platforms and skipped
    // folders all equal the previous ones. For example, a changed launchCmd on one game, or a
    // launcher whose scan now finishes, makes it changed.
    const bool same = keysOf(*scan.apps, false) == old &&
                      scan.unfinishedPlatforms == _scanUnfinished &&
                      scan.skippedFolders == _scanSkippedFolders;
    // A pending merge forces the changed path, so an unsettled merge is tried again even on an
    // identical scan.
    if (same && !_mergePending) {
        TdLog::d(kTag,
                 QStringLiteral(
                     "loaded windows platform games info not changed, skip database operation"));
        co_return false;
    }
    _scanUnfinished = std::move(scan.unfinishedPlatforms);
    _scanSkippedFolders = std::move(scan.skippedFolders);
    // Keys are taken now, before any merge completes these records in place.
    _scanKeys = {scan.apps, keysOf(*scan.apps, true)};
    _mergePending = true;
    // Replacing the list makes isCurrentScan false for every earlier list, which stops the merges
    // of those older scans.
    windowsPlatformGames = scan.apps;
    co_return true;
}

QCoro::Task<ScannedGames> LocalAppsRepo::scanWindowsPlatformGamesAsync() {
    TdLog::d(kTag, QStringLiteral("scanWindowsPlatformGamesAsync"));
    std::weak_ptr<int> alive = _alive;
    auto apps = std::make_shared<std::vector<LocalAppPtr>>();
    ScannedGames out;
    const auto sources = _deps.sources;  // a copy: nothing below touches `this` after a wait
    // Every source's scan starts before the first is awaited, so a scan that waits for its
    // worker lets the next one run meanwhile; the results are taken in the sources' order.
    std::vector<QCoro::Task<ScanResult>> scans;
    scans.reserve(sources.size());
    for (WindowsAppsInterface* source : sources) scans.push_back(source->scanLocalApps());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        ScanResult r = co_await std::move(scans[i]);
        // Unfinished sources are recorded by platform type, and compareWithDB's keepsRow check
        // uses this so that their stored rows are not deleted.
        if (!r.finished) out.unfinishedPlatforms.insert(sources[i]->platformType());
        if (!r.skippedFolders.empty()) {
            auto& folders = out.skippedFolders[sources[i]->platformType()];
            folders.insert(folders.end(), r.skippedFolders.begin(), r.skippedFolders.end());
        }
        // Records are appended in source order, so the default source's records come first.
        apps->insert(apps->end(), r.apps.begin(), r.apps.end());
    }
    if (!alive.expired())
        TdLog::d(kTag, QStringLiteral("scanWindowsPlatformGamesAsync end, size ") +
                           QString::number(apps->size()));
    out.apps = std::move(apps);
    co_return out;
}

QCoro::Task<> LocalAppsRepo::compareWithDB(ScannedGames scan, bool syncWindowsConfigImage) {
    TdLog::d(kTag, QStringLiteral("compareWithDB"));
    const std::int64_t start = _deps.nowMs();
    std::weak_ptr<int> alive = _alive;
    auto& database = db();
    auto& table = database.localApps();
    const auto& list = *scan.apps;

    const auto stored = co_await table.findAll();
    if (alive.expired()) co_return;
    QHash<GameKey, const LocalApp*> byKey;
    byKey.reserve(static_cast<qsizetype>(stored.size()));
    for (const auto& r : stored)
        if (!byKey.contains(keyOf(*r))) byKey.insert(keyOf(*r), r.get());
    for (const auto& s : list) {
        const LocalApp* r = byKey.value(keyOf(*s), nullptr);
        // use3D is copied only when the scan has none. select is copied whenever the stored row
        // has a value, false included.
        if (!s->use3D && r) s->use3D = r->use3D;
        if (r && r->select) s->select = r->select;
        // A new game gets the current time and newInstalled true; a known one keeps its stored
        // values when they are present.
        s->addTimeMillis = r && r->addTimeMillis ? *r->addTimeMillis : _deps.nowMs();
        s->newInstalled = r && r->newInstalled ? *r->newInstalled : true;
        // A plain rescan keeps the stored configuration URIs. Only a merge called with the flag
        // set takes the scan's own values.
        if (!syncWindowsConfigImage) {
            s->configurationImageUri = r ? r->configurationImageUri : std::nullopt;
            s->configurationBackgroundUri = r ? r->configurationBackgroundUri : std::nullopt;
        }
    }
    // `list` is the scan's own vector, shared with windowsPlatformGames when called from
    // _loadingAllOnce, so the fields set above show there too.
    co_await database.writeTxn([&] { table.putAll(list); });
    if (alive.expired()) co_return;

    // The table after the put is known without reading it again: a put replaces the stored
    // row of its key, and of two scanned records with one key the later one stays.
    QHash<GameKey, const LocalApp*> written;
    written.reserve(static_cast<qsizetype>(list.size()));
    for (const auto& s : list) written.insert(keyOf(*s), s.get());
    std::vector<const LocalApp*> rows;
    rows.reserve(stored.size() + static_cast<std::size_t>(written.size()));
    for (const auto& r : stored)
        if (!written.contains(keyOf(*r))) rows.push_back(r.get());
    for (const LocalApp* s : std::as_const(written)) rows.push_back(s);
    const std::size_t rowCount = rows.size();
    std::vector<std::int64_t> gone;
    // Only rows that have an appId and a type other than 1 can be deleted. Of those above type 1,
    // any the scan wrote stay, and the rest go unless keepsRow holds.
    for (const LocalApp* row : rows) {
        if (row->appId.isEmpty() || row->platformType == 1) continue;
        if (row->platformType > 1 && written.contains(keyOf(*row))) continue;
        if (scan.keepsRow(*row)) continue;  // its source could not look at it
        gone.push_back(row->id);
    }
    TdLog::d(kTag, QStringLiteral("compareWithDB write all ") + QString::number(list.size()) +
                       QStringLiteral(" cost ") + QString::number(_deps.nowMs() - start) +
                       QStringLiteral(" ms"));
    TdLog::d(kTag, QStringLiteral("compareWithDB DB list ") + QString::number(rowCount));
    // When nothing is to be deleted, no second transaction is opened.
    if (gone.empty()) co_return;
    auto removing = database.writeTxn([&] { table.deleteAll(gone); });
    co_await removing;
}

QCoro::Task<> LocalAppsRepo::loadFromDB() {
    TdLog::d(kTag, QStringLiteral("loadFromDB"));
    std::weak_ptr<int> alive = _alive;
    auto all = co_await db().localApps().findAll();
    if (alive.expired()) co_return;
    // The selected rows out of the same read (an absent `select` is not selected), in id
    // order as the read gives them, then newest first.
    std::vector<LocalAppPtr> selected;
    for (const auto& a : all)
        if (a->select == true) selected.push_back(a);
    // stable_sort keeps id order among equal times, and a missing addTimeMillis sorts as 0, so it
    // comes last.
    std::stable_sort(selected.begin(), selected.end(),
                     [](const LocalAppPtr& a, const LocalAppPtr& b) {
                         return a->addTimeMillis.value_or(0) > b->addTimeMillis.value_or(0);
                     });
    const auto allCount = all.size(), selectedCount = selected.size();
    // Both lists come from one read, so they never show two different states of the table.
    allApps = std::make_shared<const std::vector<LocalAppPtr>>(std::move(all));
    selectedApps = std::make_shared<const std::vector<LocalAppPtr>>(std::move(selected));
    TdLog::d(kTag, QStringLiteral("loadFromDB all size ") + QString::number(allCount) +
                       QStringLiteral(", select size ") + QString::number(selectedCount));
}

LocalAppPtr LocalAppsRepo::findSelectedAppById(const QString& appId,
                                               std::int64_t platformType) const {
    // Only selectedApps is searched, so an unselected row is not found.
    for (const auto& a : *selectedApps.value())
        if (a->appId == appId && a->platformType == platformType) return a;
    return nullptr;
}

QCoro::Task<> LocalAppsRepo::setWindowsLocalGameUse3D(LocalApp app) {
    auto& database = db();
    auto& table = database.localApps();
    // The stored row, not the caller's copy: that may be older than the last scan, or of a
    // row the merge has deleted since.
    co_await database.writeTxn([&] {
        for (const auto& row : table.findAllNow()) {
            if (keyOf(*row) != keyOf(app)) continue;
            // The stored choice is cleared whatever `app` holds, and only the first row with that
            // key is written.
            row->use3D = std::nullopt;
            table.put(*row);
            return;
        }
    });
    // The in-memory records are changed in place, matched by appName as well, so the lists show
    // the change without a reload. Only the first match in each list is touched.
    for (const auto* list : {&selectedApps, &allApps}) {
        for (const auto& a : *list->value()) {
            if (keyOf(*a) == keyOf(app) && a->appName == app.appName) {
                a->use3D = std::nullopt;
                break;
            }
        }
    }
}

QCoro::Task<bool> LocalAppsRepo::mergeFetchedArt(ScannedGames scan) {
    // The comparison is by pointer: a newer scan with equal content still makes this one outdated.
    if (!isCurrentScan(scan.apps)) {
        TdLog::d(kTag, QStringLiteral("onLocalGameLoad result of an older scan, skip merge"));
        co_return false;
    }
    std::weak_ptr<int> alive = _alive;
    // Passing true lets the scan's configuration URIs overwrite the stored ones.
    auto merging = compareWithDB(scan, true);
    co_await merging;
    if (alive.expired()) co_return false;
    auto loading = loadFromDB();
    co_await loading;
    co_return true;
}

}  // namespace tavrel
