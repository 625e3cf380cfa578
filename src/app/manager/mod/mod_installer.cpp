/*
 * Runs the per-game mod operations: install, reinstall, forced update, reconfiguration and
 * uninstall. Each runs as a coroutine that takes the game's lock from _gameLock, marks the game in
 * the matching in-progress list of ModRepoState while it works, and calls the downloads, files,
 * configs, records and catalogue parts for each step. Most awaits are followed by a check of the
 * weak alive token, and the coroutine returns at once when the owner is gone, leaving the state
 * untouched. _installModHeld is the shared body for install, reinstall and update, whose callers
 * already hold the lock. _installModSteps downloads the archive, clears an older installation and
 * adds the new record. Install and uninstall end by reporting an event with their outcome.
 */
#include "manager/mod/mod_installer.h"

#include <qcoro/qcorotimer.h>

#include <QStringList>
#include <utility>

#include "manager/mod/game_mod_files.h"
#include "manager/mod/mod_catalogue_loader.h"
#include "manager/mod/mod_config_files.h"
#include "manager/mod/mod_downloads.h"
#include "manager/mod/mod_records.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("Windows3DModRepo");

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
// An absent version is reported as the text "null".
QString numberOrNull(const std::optional<std::int64_t>& v) {
    return v ? QString::number(*v) : QStringLiteral("null");
}

// The default wait used by reConfigGame when no delay is injected through _deps.
QCoro::Task<> timerDelay(std::chrono::milliseconds ms) { co_await QCoro::sleepFor(ms); }

}  // namespace

ModInstaller::ModInstaller(ModRepoState& state, Parts parts, GameLock& gameLock, Deps deps,
                           std::weak_ptr<int> alive)
    : _state(state),
      _parts(parts),
      _gameLock(gameLock),
      _deps(std::move(deps)),
      _alive(std::move(alive)) {}

// Searches the catalogue linearly. The answer is null when there is no catalogue or when no game
// has this id.
TavrelGameBeanPtr ModInstaller::_catalogueGameOf(std::int64_t gameId) const {
    const auto catalogue = _state.modList.value();
    if (!catalogue) return nullptr;
    for (const auto& g : catalogue->games)
        if (g->id == gameId) return g;
    return nullptr;
}

// ---- install ----

QCoro::Task<ModResultEnum> ModInstaller::installMod(std::int64_t gameId, bool withConfig) {
    // The guard lives until the coroutine returns, so the game stays locked for the whole install.
    auto guard = co_await _gameLock.acquire(gameId);
    co_return co_await _installModHeld(gameId, withConfig);
}

// Expects the game's lock to be held already; reinstallMod and _updateMod call it under their own
// lock.
QCoro::Task<ModResultEnum> ModInstaller::_installModHeld(std::int64_t gameId, bool withConfig) {
    std::weak_ptr<int> alive = _alive;
    TdLog::d(kTag, QStringLiteral("install ") + QString::number(gameId) +
                       QStringLiteral(", withConfig ") + boolText(withConfig));
    const TavrelGameBeanPtr game = _catalogueGameOf(gameId);
    // A game missing from the catalogue is not marked as installing. _installModSteps then fails
    // at once, so the result is modDownloadFailed.
    if (game) {
        _state.installingGames = withGame(_state.installingGames.value(), game);
        if (withConfig)
            _state.configInstallingGames = withGame(_state.configInstallingGames.value(), game);
    }
    const InstallOutcome outcome = co_await _installModSteps(gameId, withConfig);
    // When the owner is gone after the steps, the result is reported as failed and nothing else is
    // touched.
    if (alive.expired()) co_return ModResultEnum::modDownloadFailed;
    ModResultEnum result = ModResultEnum::modDownloadFailed;
    if (outcome.archive) {
        // Reloads the stored records before the config steps below read them.
        co_await _parts.records._loadSupportGamesFromDb();
        // The archive and record are already in place, so a vanished owner still gets success.
        if (alive.expired()) co_return ModResultEnum::success;
        // A fetched config is installed for this game. Otherwise, each installed pair of this game
        // that uses a config file is marked as failed, and its record is written back.
        if (withConfig && outcome.configFetched) {
            std::vector<std::int64_t> ids{gameId};
            co_await _parts.configs._installModFilesForGame(ids, true);
        } else if (withConfig) {
            std::vector<InstalledPair> pairs;
            std::vector<TavrelGameDaoPtr> records;
            for (const auto& p : *_state.installed3DGames.value())
                if (p.first->gameId == gameId && p.first->useConfigFile.value_or(false)) {
                    pairs.push_back(p);
                    records.push_back(p.first);
                }
            (void)_parts.configs._configDownloadFailed(pairs);
            co_await _parts.records._updateGameDao(records);
        }
        if (alive.expired()) co_return ModResultEnum::success;
        result = ModResultEnum::success;
    }
    // Removing by id works even when the game was never added, in which case nothing is removed.
    _state.installingGames = withoutGame(_state.installingGames.value(), gameId);
    if (withConfig)
        _state.configInstallingGames = withoutGame(_state.configInstallingGames.value(), gameId);

    const auto text = [](const QString& s) { return s.toStdString(); };
    nlohmann::ordered_json params;
    params["game_name"] = text(game ? game->name : QStringLiteral("null"));
    params["install_result"] = result == ModResultEnum::success ? "Success" : "Failed";
    params["error_code"] = text(QString::number(static_cast<int>(result)));
    // The reported versions read "null" when the catalogue game or its file entry is absent.
    params["mod_version"] = text(game && game->modFile ? QString::number(game->modFile->version)
                                                       : QStringLiteral("null"));
    params["profile_version"] =
        text(game && game->configFile ? QString::number(game->configFile->version)
                                      : QStringLiteral("null"));
    _deps.reportEvent(QStringLiteral("game_mod_install_complete"), std::move(params));
    co_return result;
}

// Runs the install steps without the lock, the in-progress marks or the event, and answers only
// whether the archive was installed.
QCoro::Task<bool> ModInstaller::_installMod(std::int64_t gameId, bool withConfig) {
    const InstallOutcome outcome = co_await _installModSteps(gameId, withConfig);
    co_return outcome.archive;
}

QCoro::Task<ModInstaller::InstallOutcome> ModInstaller::_installModSteps(std::int64_t gameId,
                                                                         bool withConfig) {
    std::weak_ptr<int> alive = _alive;
    InstallOutcome outcome;
    TdLog::d(kTag, QStringLiteral("_installModInternal ") + QString::number(gameId));
    const TavrelGameBeanPtr game = _catalogueGameOf(gameId);
    // Without a catalogue game, every flag of the outcome stays false.
    if (!game) co_return outcome;
    const bool archive = co_await _parts.downloads._downloadModZip(game);
    if (alive.expired()) co_return outcome;
    // Also after a failed archive: the config file is then cached for the next attempt.
    if (withConfig) {
        TavrelGameDao fresh = TavrelGameBeanExt::toDao(*game);
        std::optional<QString> md5 = game->configFile ? game->configFile->md5 : std::nullopt;
        outcome.configFetched = co_await _parts.downloads._downloadConfig(fresh, md5);
        if (alive.expired()) co_return outcome;
    }
    // A failed archive leaves any older installation and its record as they are.
    if (!archive) co_return outcome;
    if (const TavrelGameDaoPtr old = _parts.records._storedRecordOf(gameId)) {
        TdLog::d(kTag, QStringLiteral("clearInstall from game ") + old->gameName);
        // A game that runs keeps the files it runs with: their record takes them out when it
        // ends, as after any launch.
        QStringList folders;
        for (const auto& p : *_state.installed3DGames.value())
            if (p.first->gameId == gameId && p.second->installPath)
                folders << *p.second->installPath;
        // Asks whether a program runs inside any install folder of this game; with no install
        // paths the folder list is empty.
        const bool runs = co_await _parts.files._programRunsInside(folders);
        if (alive.expired()) co_return outcome;
        if (runs) {
            TdLog::d(kTag, QStringLiteral("clearInstall keeps the files, the game runs in ") +
                               folders.join(QStringLiteral(", ")));
        } else {
            // The removal's failures are ignored: the old record is deleted in either case.
            std::vector<TavrelGameDaoPtr> one{old};
            (void)co_await _parts.files._removeModFiles(std::move(one));
            if (alive.expired()) co_return outcome;
        }
        co_await _parts.records._deleteModFromDb(old);
        if (alive.expired()) co_return outcome;
    }
    // No reload in between: the new record takes the old one's config code and preference
    // from supportGamesFromDb.
    TdLog::d(kTag, QStringLiteral("install mod ") + game->name);
    TavrelGameDao record = TavrelGameBeanExt::toDao(*game);
    co_await _parts.records._addModToDb(record);
    // Set only once the new record has been added, which is the point where install counts as a
    // success.
    outcome.archive = true;
    co_return outcome;
}

// Answers jsonLoadFailed without marking anything when the game is not in the catalogue; the
// archive is installed without its config.
QCoro::Task<ModResultEnum> ModInstaller::reinstallMod(std::int64_t gameId) {
    auto guard = co_await _gameLock.acquire(gameId);
    std::weak_ptr<int> alive = _alive;
    const TavrelGameBeanPtr game = _catalogueGameOf(gameId);
    if (!game) co_return ModResultEnum::jsonLoadFailed;
    _state.reinstallingGames = withGame(_state.reinstallingGames.value(), game);
    const ModResultEnum result = co_await _installModHeld(gameId, false);
    // When the owner is gone, the reinstalling mark is left and only the result is returned.
    if (alive.expired()) co_return result;
    _state.reinstallingGames = withoutGame(_state.reinstallingGames.value(), gameId);
    co_return result;
}

// ---- forced update ----

QCoro::Task<ModUpdateResult> ModInstaller::_updateModAndReloadInternal(std::int64_t gameId) {
    std::weak_ptr<int> alive = _alive;
    TdLog::d(kTag, QStringLiteral("updateMods for ") + QString::number(gameId) +
                       QStringLiteral(", forceUpdate ") + boolText(true));
    ModUpdateResult result;
    // Without the game's lock: a changed catalogue URL uninstalls every game, each under its
    // own lock.
    const ModResultEnum loaded = co_await _parts.catalogue.reloadModList();
    if (alive.expired()) co_return result;
    // A failed reload is returned as the result, and no game is updated.
    if (loaded != ModResultEnum::success) {
        result.result = loaded;
        co_return result;
    }
    const TavrelGameBeanPtr game = _catalogueGameOf(gameId);
    if (game && _parts.records._storedRecordOf(gameId)) {
        co_await _updateMod(game, &result);
        if (alive.expired()) co_return result;
    }
    co_await _parts.records._loadSupportGamesFromDb();
    co_return result;
}

// Holds the game's lock for the update. A failure sets result->result and appends the game; on
// success `result` is left as it was.
QCoro::Task<> ModInstaller::_updateMod(TavrelGameBeanPtr game, ModUpdateResult* result) {
    auto guard = co_await _gameLock.acquire(game->id);
    std::weak_ptr<int> alive = _alive;
    const TavrelGameDaoPtr record = _parts.records._storedRecordOf(game->id);
    // Missing versions are logged as 0.
    TdLog::d(kTag, QStringLiteral("searchedModVersion ") +
                       QString::number(game->modFile ? game->modFile->version : 0) +
                       QStringLiteral(", installedModVersion ") +
                       QString::number(record && record->modVersion ? *record->modVersion : 0));
    _state.updatingGames = withGame(_state.updatingGames.value(), game);
    const ModResultEnum r = co_await _installModHeld(game->id, false);
    if (alive.expired()) co_return;
    TdLog::d(kTag, QStringLiteral("updateMods ") + QString::number(game->id) +
                       QStringLiteral(", success ") + modResultPrinted(r));
    if (r != ModResultEnum::success) {
        result->result = r;
        result->failedGames.push_back(game);
    }
    _state.updatingGames = withoutGame(_state.updatingGames.value(), game->id);
}

// ---- reconfigure ----

QCoro::Task<bool> ModInstaller::reConfigGame(std::int64_t gameId, bool update) {
    auto guard = co_await _gameLock.acquire(gameId);
    std::weak_ptr<int> alive = _alive;
    // Takes the first installed pair of this game only.
    std::optional<InstalledPair> pair;
    for (const auto& p : *_state.installed3DGames.value())
        if (p.first->gameId == gameId) {
            pair = p;
            break;
        }
    const TavrelGameBeanPtr game = _catalogueGameOf(gameId);
    TdLog::d(kTag, QStringLiteral("reConfigGame ") + (game ? game->name : QStringLiteral("null")) +
                       QStringLiteral(" version ") +
                       (game && game->configFile ? QString::number(game->configFile->version)
                                                 : QStringLiteral("null")));
    // Returns before marking any list, so nothing is left to clear.
    if (!pair || !game) co_return false;
    auto& list = update ? _state.configUpdatingGames : _state.configReinstallingGames;
    list = withGame(list.value(), game);
    // A reinstall downloads nothing, so it counts as fetched.
    bool fetched = true;
    if (update) {
        const TavrelGameDao fresh = TavrelGameBeanExt::toDao(*game);
        std::optional<QString> md5 = game->configFile ? game->configFile->md5 : std::nullopt;
        fetched = co_await _parts.downloads._downloadConfig(fresh, md5);
        if (alive.expired()) co_return false;
        // The record names the file that was downloaded, and only once it was.
        if (fetched) {
            // Writes through the record pointer that the installed list also holds, so the new
            // config fields are seen there and are saved at the end.
            TavrelGameDao& r = *pair->first;
            r.configRelativePath = fresh.configRelativePath;
            r.configPathType = fresh.configPathType;
            r.configVersion = fresh.configVersion;
            r.configUrl = fresh.configUrl;
        }
    }
    // Waits 500 ms before touching the config files, through _deps.delay when it is set and
    // otherwise through a QCoro timer.
    QCoro::Task<> pause = _deps.delay ? _deps.delay(std::chrono::milliseconds(500))
                                      : timerDelay(std::chrono::milliseconds(500));
    co_await std::move(pause);
    if (alive.expired()) co_return false;
    std::vector<InstalledPair> one{*pair};
    std::vector<InstalledPair> failed;
    // Copies the config files only when the download succeeded; otherwise every pair is marked as
    // failed through _configDownloadFailed.
    if (fetched)
        failed = co_await _parts.configs._copyGameConfigFiles(one);
    else
        failed = _parts.configs._configDownloadFailed(one);
    if (alive.expired()) co_return false;
    std::vector<TavrelGameDaoPtr> records{pair->first};
    // Saves the record whether the copy succeeded or failed.
    co_await _parts.records._updateGameDao(records);
    // clang-tidy 16 reads a co_return's value as a statement of its own.
    // NOLINTNEXTLINE(bugprone-standalone-empty)
    if (alive.expired()) co_return failed.empty();
    list = withoutGame(list.value(), gameId);
    // clang-tidy 16 reads a co_return's value as a statement of its own.
    // NOLINTNEXTLINE(bugprone-standalone-empty)
    co_return failed.empty();
}

// ---- uninstall ----

QCoro::Task<std::vector<InstalledPair>> ModInstaller::deleteMod(std::int64_t gameId) {
    auto guard = co_await _gameLock.acquire(gameId);
    std::weak_ptr<int> alive = _alive;
    TdLog::d(kTag, QStringLiteral("deleteMod ") + QString::number(gameId));
    const TavrelGameDaoPtr record = _parts.records._storedRecordOf(gameId);
    TdLog::d(kTag, QStringLiteral("toDelete from game ") +
                       (record ? record->gameName : QStringLiteral("null")));
    // With no stored record there is nothing to remove, and no event is reported.
    if (!record) co_return std::vector<InstalledPair>{};
    std::vector<TavrelGameDaoPtr> one{record};
    auto failed = co_await _parts.files._removeModFiles(one);
    if (alive.expired()) co_return failed;
    if (failed.empty()) failed = co_await _parts.configs._restoreGameConfigs(one);
    if (alive.expired()) co_return failed;
    if (failed.empty()) co_await _parts.records._deleteModFromDb(record);
    if (alive.expired()) co_return failed;
    co_await _parts.records._loadSupportGamesFromDb();
    if (alive.expired()) co_return failed;
    nlohmann::ordered_json params;
    params["game_name"] = record->gameName.toStdString();
    // Success here means every step ran with no failed pair; a failure leaves the record stored.
    params["uninstall_result"] = failed.empty() ? "Success" : "Fail";
    params["mod_version"] = numberOrNull(record->modVersion).toStdString();
    params["profile_version"] = numberOrNull(record->configVersion).toStdString();
    _deps.reportEvent(QStringLiteral("game_mod_uninstall_complete"), std::move(params));
    co_return failed;
}

// Same chain as deleteMod for many records under all their locks at once, without an event. Names
// and ids are collected first so that the log also covers an empty call.
QCoro::Task<std::vector<InstalledPair>> ModInstaller::deleteMods(
    std::vector<TavrelGameDaoPtr> records) {
    QStringList names;
    std::vector<std::int64_t> ids;
    for (const auto& r : records) {
        names << r->gameName;
        ids.push_back(r->gameId);
    }
    TdLog::d(kTag, QStringLiteral("deleteMod ") + names.join(QStringLiteral(", ")));
    if (records.empty()) co_return std::vector<InstalledPair>{};
    auto guards = co_await _gameLock.acquireAll(ids);
    std::weak_ptr<int> alive = _alive;
    auto failed = co_await _parts.files._removeModFiles(records);
    if (alive.expired()) co_return failed;
    if (failed.empty()) failed = co_await _parts.configs._restoreGameConfigs(records);
    if (alive.expired()) co_return failed;
    if (failed.empty()) co_await _parts.records._deleteModsFromDb(records);
    if (alive.expired()) co_return failed;
    co_await _parts.records._loadSupportGamesFromDb();
    co_return failed;
}

// Returns a new vector, so observers see a new value. The game is appended even when it is already
// there.
SharedList<TavrelGameBeanPtr> ModInstaller::withGame(const SharedList<TavrelGameBeanPtr>& list,
                                                     TavrelGameBeanPtr game) {
    auto out = std::make_shared<std::vector<TavrelGameBeanPtr>>(
        list ? *list : std::vector<TavrelGameBeanPtr>{});
    out->push_back(std::move(game));
    return out;
}

// Removes every entry with this id; a null list gives an empty one.
SharedList<TavrelGameBeanPtr> ModInstaller::withoutGame(const SharedList<TavrelGameBeanPtr>& list,
                                                        std::int64_t gameId) {
    auto out = std::make_shared<std::vector<TavrelGameBeanPtr>>();
    if (list)
        for (const auto& g : *list)
            if (g->id != gameId) out->push_back(g);
    return out;
}

}  // namespace tavrel
