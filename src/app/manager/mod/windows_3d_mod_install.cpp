// Installing, reinstalling and updating a game's mod, and applying its config file again.
// Downloads go through the shared download manager into a temporary name, are checked
// against the catalogue's md5 on a worker and only then replace the cached file, so a bad or
// broken download never touches what is installed. Every public operation holds the game's
// lock for its whole run.

#include <qcoro/qcorotimer.h>

#include <QRegularExpression>
#include <QStringList>

#include "facility/digest/file_md5.h"
#include "facility/download/download_manager.h"
#include "facility/net/http_client.h"
#include "manager/mod/mod_file_ops.h"
#include "manager/mod/mod_paths.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "platform/seam/files.h"
#include "utils/compute.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {

// Separate log tags keep general install steps, archive downloads and config file downloads apart
// in the log.
const QString kTag = QStringLiteral("Windows3DModRepo");
const QString kDownloadTag = QStringLiteral("Windows3DModRepo.Download");
const QString kConfigTag = QStringLiteral("Windows3DModRepo.GameConfig");

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
// Renders an optional number for log text, for example 7 gives "7" and an empty optional gives
// "null".
QString numberOrNull(const std::optional<std::int64_t>& v) {
    return v ? QString::number(*v) : QStringLiteral("null");
}
// The file seam takes UTF-16 paths, so each QString is converted before it reaches the move call.
std::u16string u16(const QString& s) { return s.toStdU16String(); }

// Accepts exactly 32 hex digits in either case, so "ABCDEF..." passes while a 31-character string
// or one containing 'g' fails; the regex is compiled once and reused.
bool isMd5Text(const QString& md5) {
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    return hex.match(md5).hasMatch();
}

// Replaces `to` by `from`; the Win32 code of a failure, or 0.
std::uint32_t renameReplacing(const QString& from, const QString& to) {
    // The move is called with replace-existing and write-through flags, so the target is
    // overwritten in one step; the last error is read right after a failed move, before any other
    // call can change it.
    auto& files = platform::filesApi();
    if (files.moveFileExW(u16(from).c_str(), u16(to).c_str(),
                          platform::kMOVEFILE_REPLACE_EXISTING | platform::kMOVEFILE_WRITE_THROUGH))
        return 0;
    return files.getLastError();
}

// Fallback pause used when no delay function is injected through the dependencies.
QCoro::Task<> timerDelay(std::chrono::milliseconds ms) { co_await QCoro::sleepFor(ms); }

}  // namespace

// Linear scan of the currently loaded catalogue; returns null when no catalogue is loaded or no
// game has this id, and the first match if several share it.
TavrelGameBeanPtr Windows3DModRepo::_catalogueGameOf(std::int64_t gameId) const {
    const auto catalogue = modList.value();
    if (!catalogue) return nullptr;
    for (const auto& g : catalogue->games)
        if (g->id == gameId) return g;
    return nullptr;
}

// ---- downloads ----

QCoro::Task<QString> Windows3DModRepo::_fetchVerified(QString taskId, QString url, QString folder,
                                                      QString name, std::optional<QString> md5,
                                                      QString tag) {
    // After every co_await, an expired pointer means the repository was destroyed while suspended,
    // so the coroutine returns without touching any member.
    std::weak_ptr<int> alive = _alive;
    // The manager is read into a local before suspending; null means downloads are impossible and
    // is reported as an error text.
    download::DownloadManager* manager = _downloadHttp;
    if (!manager) co_return QStringLiteral("no download manager");
    download::DownloadTask task;
    task.taskId = taskId;
    task.url = url;
    task.directory = folder;
    task.filename = name;
    // One request: a broken transfer is a failed install the user can start again, and
    // nothing partial is kept for a later resume.
    task.retries = 0;
    task.allowPause = false;
    task.group = QStringLiteral("mod");
    task.keepPartialOnFailure = false;
    task.md5WhileArriving = md5.has_value();  // no second read of the file to check it
    // The temporary path is taken from the task before downloading, so a failed or mismatched
    // download can be deleted afterwards.
    const QString tmp = task.filePath();
    // Logs only progress updates for this task, not state changes; a progress of 0.4567 is logged
    // as "45.7%".
    Subscription progress = manager->updates().listen([taskId, tag](const auto& u) {
        if (u.taskId == taskId && !u.isState())
            TdLog::d(tag, taskId + QStringLiteral(" progress ") +
                              QString::number(u.progress * 100.0, 'f', 1) + u'%');
    });
    const download::DownloadState state = co_await manager->download(task);
    // Resetting the subscription right after the download ends the progress logging before any
    // further step.
    progress.reset();
    if (alive.expired()) co_return QStringLiteral("the repository is gone");
    // Any end state other than complete deletes the partial file and returns the state's name as
    // the error text.
    if (state != download::DownloadState::complete) {
        modfs::deleteFileIfExists(tmp, nullptr);
        co_return download::downloadStateName(state);
    }
    if (md5) {
        digest::FileDigest d;
        // Uses the md5 computed while bytes arrived when the manager has one; otherwise the
        // finished file is hashed on the "modMd5" worker.
        if (auto arrived = manager->takeArrivalMd5(taskId)) {
            d.ok = true;
            d.md5 = std::move(*arrived);
        } else {
            const auto hash = [](QString path) { return digest::md5OfFile(path); };
            QString worker = QStringLiteral("modMd5");
            auto hashing = _compute(hash, tmp, worker);
            d = co_await hashing;
            if (alive.expired()) co_return QStringLiteral("the repository is gone");
        }
        // The comparison ignores case. Both a digest that could not be computed and a mismatch
        // delete the temporary file, so it never reaches the rename.
        if (!d.ok || d.md5.compare(*md5, Qt::CaseInsensitive) != 0) {
            modfs::deleteFileIfExists(tmp, nullptr);
            co_return d.ok ? QStringLiteral("md5 mismatch, expected ") + *md5 +
                                 QStringLiteral(", got ") + d.md5
                           : QStringLiteral("md5 not computed, ") + d.errorText;
        }
    }
    // An empty string means success; callers treat any non-empty text as the failure reason.
    co_return QString();
}

QCoro::Task<bool> Windows3DModRepo::_downloadModZip(TavrelGameBeanPtr game) {
    // A game without a mod file or URL fails silently, before any folder is created or request is
    // made.
    if (!game->modFile || game->modFile->url.isEmpty()) co_return false;
    const QString id = QString::number(game->id);
    const QString url = game->modFile->url;
    TdLog::d(kDownloadTag,
             QStringLiteral("_downloadModZip ") + id + QStringLiteral(", url ") + url);
    // Only https URLs are fetched; anything else fails before any network or disk work.
    if (!net::isHttpsUrl(url)) {
        TdLog::w(kDownloadTag, QStringLiteral("_downloadModZip ") + id +
                                   QStringLiteral(" error, not an https URL"));
        co_return false;
    }
    const QString md5 = game->modFile->md5;
    // The catalogue's md5 is checked for form before downloading, so no bytes are fetched for a
    // value that could not be compared.
    if (!isMd5Text(md5)) {
        TdLog::w(kDownloadTag, QStringLiteral("_downloadModZip ") + id +
                                   QStringLiteral(" error, malformed md5 \"") + md5 + u'"');
        co_return false;
    }
    // Each game keeps its cached archive in its own data folder, which must exist before the
    // download manager writes into it.
    const QString folder = gameDataDir(game->id);
    if (!modfs::createFolders(folder, nullptr)) {
        TdLog::w(kDownloadTag, QStringLiteral("_downloadModZip ") + id +
                                   QStringLiteral(" error, no folder ") + folder);
        co_return false;
    }
    std::weak_ptr<int> alive = _alive;
    // Named arguments: g++ 12 mishandles temporaries in a co_await expression.
    QString taskId = QStringLiteral("mod_") + id;
    QString tmpName = QStringLiteral("mod.tmp");
    // The archive arrives as "mod.tmp" and is checked against the catalogue md5 inside
    // _fetchVerified before anything else happens.
    const QString error = co_await _fetchVerified(taskId, url, folder, tmpName, md5, kDownloadTag);
    if (alive.expired()) co_return false;
    if (!error.isEmpty()) {
        TdLog::w(kDownloadTag,
                 QStringLiteral("_downloadModZip ") + id + QStringLiteral(" error, ") + error);
        co_return false;
    }
    TdLog::d(kDownloadTag, QStringLiteral("_downloadModZip ") + id + QStringLiteral(" success"));
    // This must name the same file that the task's folder and file name produced, or the rename
    // would move nothing.
    const QString tmp = folder + QStringLiteral("\\mod.tmp");
    // The verified file replaces the cached "mod" only here; on failure the Win32 code is logged
    // and the temporary file removed, so the next attempt starts clean.
    if (const std::uint32_t e = renameReplacing(tmp, folder + QStringLiteral("\\mod"))) {
        TdLog::w(kDownloadTag, QStringLiteral("renameSync ") + id + QStringLiteral(" error, ") +
                                   QString::number(e));
        modfs::deleteFileIfExists(tmp, nullptr);
        co_return false;
    }
    TdLog::d(kDownloadTag,
             QStringLiteral("_downloadModZip rename ") + id + QStringLiteral(" success"));
    co_return true;
}

// A record without a config URL needs no download and counts as success; an empty URL or no store
// path counts as failure.
QCoro::Task<bool> Windows3DModRepo::_downloadConfig(TavrelGameDao record,
                                                    std::optional<QString> md5) {
    TdLog::d(kConfigTag, QStringLiteral("_downloadGameConfigFileForMod, ") + record.gameName +
                             u' ' + QString::number(record.gameId) + QStringLiteral(" version ") +
                             numberOrNull(record.configVersion));
    if (!record.configUrl) co_return true;
    const std::optional<QString> store = _getGameConfigStorePath(record);
    if (record.configUrl->isEmpty() || !store) co_return false;
    const QString tmpPath = *store + QStringLiteral(".tmp");
    // Logs the reason with the temporary path and returns false, so each refusal below ends in a
    // single co_return.
    const auto fail = [&](const QString& why) {
        TdLog::w(kConfigTag, QStringLiteral("_downloadGameConfigFileForGame ") + record.gameName +
                                 QStringLiteral(" error, tmpStorePath = ") + tmpPath +
                                 QStringLiteral(", ") + why);
        return false;
    };
    // A missing platform game id becomes an empty string, which isSingleSafeName then judges like
    // any other name.
    const QString platformGameId = record.platformGameId.value_or(QString());
    // Only the last path segment is used as the cache name, for example "cfg/dx/settings.ini"
    // gives "settings.ini".
    const QString name = record.configRelativePath->section(u'/', -1);
    // Both parts that turn into paths are checked before any folder is built from them.
    if (!isSingleSafeName(platformGameId) ||
        !download::isBareFileName(name + QStringLiteral(".tmp")))
        co_return fail(QStringLiteral("refused cache name"));
    // Config files are cached per platform entry, for example platform type 2 and id "abc" give
    // the subfolder "2_abc" under the game's data folder.
    const QString folder = gameDataDir(record.gameId) + u'\\' +
                           QString::number(record.platformType) + u'_' + platformGameId;
    if (!modfs::createFolders(folder, nullptr))
        co_return fail(QStringLiteral("no folder ") + folder);
    TdLog::d(kConfigTag, QStringLiteral("to _downloadGameConfigFileForGame ") + record.gameName +
                             QStringLiteral(", tmpStorePath = ") + tmpPath);
    // The https and md5 checks come after the folder is created, so a refusal here can leave an
    // empty folder behind.
    if (!net::isHttpsUrl(*record.configUrl)) co_return fail(QStringLiteral("not an https URL"));
    if (md5 && !isMd5Text(*md5)) co_return fail(QStringLiteral("malformed md5 \"") + *md5 + u'"');
    if (!md5)
        // Older catalogues carry no md5 for config files; refusing them would break them all.
        TdLog::w(kConfigTag, QStringLiteral("_downloadGameConfigFileForGame ") + record.gameName +
                                 QStringLiteral(", no md5, taken as served over https"));
    std::weak_ptr<int> alive = _alive;
    // The task id combines game, platform type and platform id, so two platform entries of one
    // game never share a download task.
    QString taskId = QStringLiteral("config_") + QString::number(record.gameId) + u'_' +
                     QString::number(record.platformType) + u'_' + platformGameId;
    QString url = *record.configUrl;
    QString tmpName = name + QStringLiteral(".tmp");
    const QString error = co_await _fetchVerified(taskId, url, folder, tmpName, md5, kConfigTag);
    if (alive.expired()) co_return false;
    if (!error.isEmpty()) co_return fail(error);
    // Rebuilt from the same folder and temporary name that were passed to _fetchVerified.
    const QString tmp = folder + u'\\' + name + QStringLiteral(".tmp");
    if (const std::uint32_t e = renameReplacing(tmp, folder + u'\\' + name)) {
        TdLog::w(kConfigTag, QStringLiteral("renameSync error, ") + QString::number(e));
        modfs::deleteFileIfExists(tmp, nullptr);
        co_return false;
    }
    TdLog::d(kConfigTag, QStringLiteral("_downloadGameConfigFileForGame ") + record.gameName +
                             QStringLiteral(" success, storePath = ") + *store + u' ');
    co_return true;
}

// Sets config state code 3 on every record that uses a config file and returns those pairs;
// records that do not use one are skipped. Records are changed in place, and callers save them
// with _updateGameDao.
std::vector<InstalledPair> Windows3DModRepo::_configDownloadFailed(
    const std::vector<InstalledPair>& pairs) {
    std::vector<InstalledPair> failed;
    for (const auto& pair : pairs) {
        TavrelGameDao& r = *pair.first;
        if (!r.useConfigFile.value_or(false)) continue;
        TdLog::w(kConfigTag, QStringLiteral("copyGameConfigFiles for ") + r.gameName +
                                 QStringLiteral(" configFileDownloadFailed, ") +
                                 _getGameConfigStorePath(r).value_or(QStringLiteral("null")));
        r.configStateCode = 3;
        failed.push_back(pair);
    }
    return failed;
}

// ---- install ----

QCoro::Task<ModResultEnum> Windows3DModRepo::installMod(std::int64_t gameId, bool withConfig) {
    // The guard holds the game's lock until the whole install, including the event report, has
    // finished.
    auto guard = co_await _gameLock.acquire(gameId);
    co_return co_await _installModHeld(gameId, withConfig);
}

// Expects its caller to hold the game's lock; installMod, reinstallMod and _updateMod all call it
// that way.
QCoro::Task<ModResultEnum> Windows3DModRepo::_installModHeld(std::int64_t gameId, bool withConfig) {
    std::weak_ptr<int> alive = _alive;
    TdLog::d(kTag, QStringLiteral("install ") + QString::number(gameId) +
                       QStringLiteral(", withConfig ") + boolText(withConfig));
    const TavrelGameBeanPtr game = _catalogueGameOf(gameId);
    // A game absent from the catalogue is not marked as installing, although it is still removed
    // from the lists by id below.
    if (game) {
        installingGames = withGame(installingGames.value(), game);
        if (withConfig) configInstallingGames = withGame(configInstallingGames.value(), game);
    }
    const InstallOutcome outcome = co_await _installModSteps(gameId, withConfig);
    // If the repository is gone, the result is failure and neither the lists nor the event are
    // touched.
    if (alive.expired()) co_return ModResultEnum::modDownloadFailed;
    ModResultEnum result = ModResultEnum::modDownloadFailed;
    // Only an installed archive leads on: the stored records are reloaded, then a fetched config
    // is copied into the game, while a failed config download marks the game's records with code 3
    // and saves them.
    if (outcome.archive) {
        co_await _loadSupportGamesFromDb();
        // The archive is already installed at this point, so a vanished repository still reports
        // success.
        if (alive.expired()) co_return ModResultEnum::success;
        if (withConfig && outcome.configFetched) {
            std::vector<std::int64_t> ids{gameId};
            co_await _installModFilesForGame(ids, true);
        } else if (withConfig) {
            std::vector<InstalledPair> pairs;
            std::vector<TavrelGameDaoPtr> records;
            // Collects only this game's installed pairs whose records use a config file.
            for (const auto& p : *installed3DGames.value())
                if (p.first->gameId == gameId && p.first->useConfigFile.value_or(false)) {
                    pairs.push_back(p);
                    records.push_back(p.first);
                }
            (void)_configDownloadFailed(pairs);
            co_await _updateGameDao(records);
        }
        if (alive.expired()) co_return ModResultEnum::success;
        result = ModResultEnum::success;
    }
    // The installing marks are cleared on both success and failure.
    installingGames = withoutGame(installingGames.value(), gameId);
    if (withConfig) configInstallingGames = withoutGame(configInstallingGames.value(), gameId);

    // Every event value is sent as a string; error_code is the enum's numeric value, and a game
    // missing from the catalogue shows "null".
    const auto text = [](const QString& s) { return s.toStdString(); };
    nlohmann::ordered_json params;
    params["game_name"] = text(game ? game->name : QStringLiteral("null"));
    params["install_result"] = result == ModResultEnum::success ? "Success" : "Failed";
    params["error_code"] = text(QString::number(static_cast<int>(result)));
    params["mod_version"] = text(game && game->modFile ? QString::number(game->modFile->version)
                                                       : QStringLiteral("null"));
    params["profile_version"] =
        text(game && game->configFile ? QString::number(game->configFile->version)
                                      : QStringLiteral("null"));
    _deps.reportEvent(QStringLiteral("game_mod_install_complete"), std::move(params));
    co_return result;
}

// Runs the same steps as an install but returns only whether the archive was installed, without
// taking the lock, changing the lists or reporting an event.
QCoro::Task<bool> Windows3DModRepo::_installMod(std::int64_t gameId, bool withConfig) {
    const InstallOutcome outcome = co_await _installModSteps(gameId, withConfig);
    co_return outcome.archive;
}

// Order of steps: download the archive, optionally fetch the config file, remove the old record
// and its files, then add a new record built from the catalogue.
QCoro::Task<Windows3DModRepo::InstallOutcome> Windows3DModRepo::_installModSteps(
    std::int64_t gameId, bool withConfig) {
    std::weak_ptr<int> alive = _alive;
    InstallOutcome outcome;
    TdLog::d(kTag, QStringLiteral("_installModInternal ") + QString::number(gameId));
    const TavrelGameBeanPtr game = _catalogueGameOf(gameId);
    // A game missing from the catalogue yields an outcome with both flags false.
    if (!game) co_return outcome;
    const bool archive = co_await _downloadModZip(game);
    if (alive.expired()) co_return outcome;
    // Also after a failed archive: the config file is then cached for the next attempt.
    if (withConfig) {
        TavrelGameDao fresh = TavrelGameBeanExt::toDao(*game);
        std::optional<QString> md5 = game->configFile ? game->configFile->md5 : std::nullopt;
        outcome.configFetched = co_await _downloadConfig(fresh, md5);
        if (alive.expired()) co_return outcome;
    }
    if (!archive) co_return outcome;
    // Only a game that already has a stored record has old files and an old record to clear.
    if (const TavrelGameDaoPtr old = _storedRecordOf(gameId)) {
        TdLog::d(kTag, QStringLiteral("clearInstall from game ") + old->gameName);
        // A game that runs keeps the files it runs with: their record takes them out when it
        // ends, as after any launch.
        QStringList folders;
        // Gathers every install path of this game, so the running check covers all of its
        // installed copies.
        for (const auto& p : *installed3DGames.value())
            if (p.first->gameId == gameId && p.second->installPath)
                folders << *p.second->installPath;
        const bool runs = co_await _programRunsInside(folders);
        if (alive.expired()) co_return outcome;
        if (runs) {
            TdLog::d(kTag, QStringLiteral("clearInstall keeps the files, the game runs in ") +
                               folders.join(QStringLiteral(", ")));
        } else {
            std::vector<TavrelGameDaoPtr> one{old};
            (void)co_await _removeModFiles(std::move(one));
            if (alive.expired()) co_return outcome;
        }
        // The old record is deleted even when its files were kept because the game runs.
        co_await _deleteModFromDb(old);
        if (alive.expired()) co_return outcome;
    }
    // No reload in between: the new record takes the old one's config code and preference
    // from supportGamesFromDb.
    TdLog::d(kTag, QStringLiteral("install mod ") + game->name);
    // The new record is built from the catalogue entry, so it carries the new mod version.
    TavrelGameDao record = TavrelGameBeanExt::toDao(*game);
    co_await _addModToDb(record);
    // The archive flag is set only after the new record was added.
    outcome.archive = true;
    co_return outcome;
}

// Reinstalls the archive under the game's lock without fetching a config file; a game missing from
// the catalogue gives jsonLoadFailed before any list is changed.
QCoro::Task<ModResultEnum> Windows3DModRepo::reinstallMod(std::int64_t gameId) {
    auto guard = co_await _gameLock.acquire(gameId);
    std::weak_ptr<int> alive = _alive;
    const TavrelGameBeanPtr game = _catalogueGameOf(gameId);
    if (!game) co_return ModResultEnum::jsonLoadFailed;
    reinstallingGames = withGame(reinstallingGames.value(), game);
    const ModResultEnum result = co_await _installModHeld(gameId, false);
    // If the repository is gone, the result is returned and the reinstalling list is left as it
    // was.
    if (alive.expired()) co_return result;
    reinstallingGames = withoutGame(reinstallingGames.value(), gameId);
    co_return result;
}

// ---- forced update ----

QCoro::Task<ModUpdateResult> Windows3DModRepo::_updateModAndReloadInternal(std::int64_t gameId) {
    // Forced update: reloads the catalogue first, then updates the game only if it is both in the
    // new catalogue and installed.
    std::weak_ptr<int> alive = _alive;
    TdLog::d(kTag, QStringLiteral("updateMods for ") + QString::number(gameId) +
                       QStringLiteral(", forceUpdate ") + boolText(true));
    ModUpdateResult result;
    // Without the game's lock: a changed catalogue URL uninstalls every game, each under its
    // own lock.
    const ModResultEnum loaded = co_await reloadModList();
    if (alive.expired()) co_return result;
    if (loaded != ModResultEnum::success) {
        // A failed catalogue reload becomes the update's result and nothing is installed.
        result.result = loaded;
        co_return result;
    }
    const TavrelGameBeanPtr game = _catalogueGameOf(gameId);
    // A game that is not in the catalogue or not installed leaves the result at its default.
    if (game && _storedRecordOf(gameId)) {
        co_await _updateMod(game, &result);
        if (alive.expired()) co_return result;
    }
    // Stored records are reloaded after the update, whether or not an update ran.
    co_await _loadSupportGamesFromDb();
    co_return result;
}

// Takes the game's lock itself. The result pointer must stay valid until this coroutine finishes,
// since failures are written into it after suspension.
QCoro::Task<> Windows3DModRepo::_updateMod(TavrelGameBeanPtr game, ModUpdateResult* result) {
    auto guard = co_await _gameLock.acquire(game->id);
    std::weak_ptr<int> alive = _alive;
    const TavrelGameDaoPtr record = _storedRecordOf(game->id);
    // Versions that are absent are logged as 0.
    TdLog::d(kTag, QStringLiteral("searchedModVersion ") +
                       QString::number(game->modFile ? game->modFile->version : 0) +
                       QStringLiteral(", installedModVersion ") +
                       QString::number(record && record->modVersion ? *record->modVersion : 0));
    updatingGames = withGame(updatingGames.value(), game);
    // An update reinstalls the archive only; the config file is left as cached.
    const ModResultEnum r = co_await _installModHeld(game->id, false);
    if (alive.expired()) co_return;
    TdLog::d(kTag, QStringLiteral("updateMods ") + QString::number(game->id) +
                       QStringLiteral(", success ") + modResultPrinted(r));
    if (r != ModResultEnum::success) {
        result->result = r;
        result->failedGames.push_back(game);
    }
    // The updating mark is cleared on both success and failure, but not when the repository is
    // gone.
    updatingGames = withoutGame(updatingGames.value(), game->id);
}

// ---- reconfigure ----

QCoro::Task<bool> Windows3DModRepo::reConfigGame(std::int64_t gameId, bool update) {
    // With update set, the catalogue's config file is downloaded first; without it, the cached
    // file is copied into the game again.
    auto guard = co_await _gameLock.acquire(gameId);
    std::weak_ptr<int> alive = _alive;
    std::optional<InstalledPair> pair;
    // Uses the first installed pair with this game id.
    for (const auto& p : *installed3DGames.value())
        if (p.first->gameId == gameId) {
            pair = p;
            break;
        }
    const TavrelGameBeanPtr game = _catalogueGameOf(gameId);
    TdLog::d(kTag, QStringLiteral("reConfigGame ") + (game ? game->name : QStringLiteral("null")) +
                       QStringLiteral(" version ") +
                       (game && game->configFile ? QString::number(game->configFile->version)
                                                 : QStringLiteral("null")));
    // Returns false when the game is not installed or not in the catalogue, before any list is
    // marked.
    if (!pair || !game) co_return false;
    // The reference selects one of the two member lists, so the mark and its removal below always
    // act on the same list.
    auto& list = update ? configUpdatingGames : configReinstallingGames;
    list = withGame(list.value(), game);
    // Starts true, so without update the cached file is copied as if it had just been fetched.
    bool fetched = true;
    if (update) {
        const TavrelGameDao fresh = TavrelGameBeanExt::toDao(*game);
        std::optional<QString> md5 = game->configFile ? game->configFile->md5 : std::nullopt;
        fetched = co_await _downloadConfig(fresh, md5);
        if (alive.expired()) co_return false;
        // The record names the file that was downloaded, and only once it was.
        if (fetched) {
            TavrelGameDao& r = *pair->first;
            r.configRelativePath = fresh.configRelativePath;
            r.configPathType = fresh.configPathType;
            r.configVersion = fresh.configVersion;
            r.configUrl = fresh.configUrl;
        }
    }
    // Waits 500 ms before copying, using the injected delay when one is given and a timer
    // otherwise.
    QCoro::Task<> pause = _deps.delay ? _deps.delay(std::chrono::milliseconds(500))
                                      : timerDelay(std::chrono::milliseconds(500));
    co_await std::move(pause);
    if (alive.expired()) co_return false;
    std::vector<InstalledPair> one{*pair};
    std::vector<InstalledPair> failed;
    // A fetched file is copied into the game; a failed download only marks the record with code 3.
    if (fetched)
        failed = co_await _copyGameConfigFiles(one);
    else
        failed = _configDownloadFailed(one);
    if (alive.expired()) co_return false;
    // The record is saved in both cases, with either the copy's outcome or the failure code.
    std::vector<TavrelGameDaoPtr> records{pair->first};
    co_await _updateGameDao(records);
    // If the repository is gone, the outcome is still returned, but the list mark is left in
    // place.
    if (alive.expired()) co_return failed.empty();
    list = withoutGame(list.value(), gameId);
    // True only when no pair failed to be configured.
    co_return failed.empty();
}

}  // namespace tavrel
