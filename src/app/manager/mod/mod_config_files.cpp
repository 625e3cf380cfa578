/*
 * Applies a game's cached config file to where the game reads it, gives the user's own file back
 * at uninstall, and records a state code on each record. Paths and checks run on the UI thread:
 * the cache path comes from the game's data folder, and the destination comes from a base folder
 * chosen by the record's path type. Jobs that pass the checks become ConfigJob values. These go
 * through _compute to applyConfigFiles or restoreConfigFile on a "gameConfig" worker. Results are
 * matched to the queued pairs by position. After each co_await, the weak _alive pointer tells
 * whether the owner still exists.
 */
#include "manager/mod/mod_config_files.h"

#include <QStringList>
#include <algorithm>
#include <utility>

#include "manager/mod/mod_config_copy.h"
#include "manager/mod/mod_paths.h"
#include "manager/mod/mod_records.h"
#include "utils/async/compute.h"
#include "utils/log/xlog.h"
#include "utils/windows_api.h"
#include "utils/windows_utils.h"

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("Windows3DModRepo");
const QString kConfigTag = QStringLiteral("Windows3DModRepo.GameConfig");

// The game names of the pairs, in order, for log lines only.
QStringList namesOf(const std::vector<InstalledPair>& pairs) {
    QStringList names;
    for (const auto& p : pairs) names << p.first->gameName;
    return names;
}

}  // namespace

// Holds references, so state, records and dirs must outlive this object; the expiry of `alive` is
// what the coroutines check after each suspension.
ModConfigFiles::ModConfigFiles(ModRepoState& state, ModRecords& records, const ModDataDirs& dirs,
                               std::weak_ptr<int> alive)
    : _state(state), _records(records), _dirs(dirs), _alive(std::move(alive)) {}

QCoro::Task<> ModConfigFiles::_installModFilesForGame(std::vector<std::int64_t> gameIds,
                                                      bool withConfig) {
    // A step of installMod, which holds the game's lock.
    std::weak_ptr<int> alive = _alive;
    // Keeps the installed games whose id is in `gameIds`; an id with no installed game is dropped
    // without a word.
    std::vector<InstalledPair> pairs;
    for (const auto& p : *_state.installed3DGames.value())
        if (std::find(gameIds.begin(), gameIds.end(), p.first->gameId) != gameIds.end())
            pairs.push_back(p);
    // Only records that use a config file are copied and then saved. Each of them is saved, failed
    // or not, so its new state code is stored too.
    if (withConfig) {
        std::vector<InstalledPair> kept;
        std::vector<TavrelGameDaoPtr> records;
        for (const auto& p : pairs)
            if (p.first->useConfigFile.value_or(false)) {
                kept.push_back(p);
                records.push_back(p.first);
            }
        (void)co_await _copyGameConfigFiles(kept);
        // The owner went away during the copy: no record is written.
        if (alive.expired()) co_return;
        co_await _records._updateGameDao(records);
    }
    QStringList ids;
    for (const auto id : gameIds) ids << QString::number(id);
    TdLog::d(kTag, QStringLiteral("_installModFilesForGame ") + ids.join(QStringLiteral(", ")) +
                       QStringLiteral(", failures list "));
}

// Example: gameId 7, platformType 2, platformGameId "abc" and relative path "cfg/settings.ini"
// give gameDataDir(7) + "/2_abc/settings.ini". A path ending in '/' has an empty last segment and
// gives none. A missing platformGameId still gives a "2_" folder.
std::optional<QString> ModConfigFiles::_getGameConfigStorePath(const TavrelGameDao& r) const {
    if (!r.configRelativePath) return std::nullopt;
    const QString name = r.configRelativePath->section(u'/', -1);
    if (name.isEmpty()) return std::nullopt;
    return _dirs.gameDataDir(r.gameId) + u'/' + QString::number(r.platformType) + u'_' +
           r.platformGameId.value_or(QString()) + u'/' + name;
}

namespace {
// Maps the record's config path type to a base folder: 1 is the game's own install path (none when
// unknown), 2 to 7 are folders of the Windows profile and system disk, and any other value gives
// none.
std::optional<QString> configBase(std::int64_t type, const LocalApp& app) {
    switch (type) {
    case 1:
        return app.installPath;
    case 2:
        return WindowsAPI::getAppDataLocalPath();
    case 3:
        return WindowsAPI::getAppDataRoamingPath();
    case 4:
        return WindowsAPI::getDocumentsPath();
    case 5:
        return WindowsAPI::getAppDataLocalLowPath();
    case 6:
        return WindowsAPI::getCurrentUserPath();
    case 7:
        return WindowsAPI::getSystemDiskPath();
    default:
        return std::nullopt;
    }
}
}  // namespace

// The base joined to the relative path, e.g. type 3 and "Game/cfg.ini" give the roaming folder +
// "/Game/cfg.ini". None when the type or path is missing, or the base is empty.
std::optional<QString> ModConfigFiles::_getGameConfigDestFilePath(const InstalledPair& pair) const {
    const TavrelGameDao& r = *pair.first;
    if (!r.configPathType || !r.configRelativePath || r.configRelativePath->isEmpty())
        return std::nullopt;
    const auto base = configBase(*r.configPathType, *pair.second);
    if (!base || base->isEmpty()) return std::nullopt;
    return *base + u'/' + *r.configRelativePath;
}

// Runs in two passes. The first sets codes 1 or 2 on the UI thread for pairs that cannot be
// copied. The second copies the rest on the worker and writes back the codes it returns.
QCoro::Task<std::vector<InstalledPair>> ModConfigFiles::_copyGameConfigFiles(
    std::vector<InstalledPair> pairs) {
    TdLog::d(kConfigTag, QStringLiteral("copyGameConfigFiles for ") +
                             namesOf(pairs).join(QStringLiteral(", ")));
    std::vector<InstalledPair> failed;
    if (pairs.empty()) co_return failed;
    std::weak_ptr<int> alive = _alive;
    std::vector<ConfigJob> jobs;
    std::vector<InstalledPair> queued;
    for (const auto& pair : pairs) {
        TavrelGameDao& r = *pair.first;
        // A record that does not use a config file gets no code and is not counted as failed.
        if (!r.useConfigFile.value_or(false)) continue;
        const auto store = _getGameConfigStorePath(r);
        const auto dest = _getGameConfigDestFilePath(pair);
        const ContainedPath rel = containRelative(r.configRelativePath.value_or(QString()));
        const QString platformGameId = r.platformGameId.value_or(QString());
        // Any unusable piece, whether cache path, destination, a relative path that escapes its
        // base, or an unsafe platform game id, is code 1.
        if (!store || store->isEmpty() || !dest || dest->isEmpty() || !rel.ok() ||
            !isSingleSafeName(platformGameId)) {
            // Only a refused relative path is logged, with the reason containRelative gave.
            if (dest && !rel.ok())
                TdLog::w(kConfigTag, QStringLiteral("copyGameConfigFiles for ") + r.gameName +
                                         QStringLiteral(" refused path, ") + rel.reason);
            r.configStateCode = 1;
            failed.push_back(pair);
            continue;
        }
        // The dereference holds: a destination was found above, which needs a non-empty base.
        const QString base = *configBase(*r.configPathType, *pair.second);
        if (!WindowsUtils::isValidWindowsDriver(base)) {
            // An error text in place of a folder: there is no parent folder to copy into.
            TdLog::w(kConfigTag, QStringLiteral("copyGameConfigFiles for ") + r.gameName +
                                     QStringLiteral(" missingDestDir, ") + base);
            r.configStateCode = 2;
            failed.push_back(pair);
            continue;
        }
        ConfigJob job;
        job.gameName = r.gameName;
        job.source = *store;
        job.destBase = base;
        job.segments = *rel.segments;
        // Kept beside the game's data, one folder per platform pair, e.g.
        // "...\config_backup\2_abc".
        job.backupDir = _dirs.gameDataDir(r.gameId) + QStringLiteral("\\config_backup\\") +
                        QString::number(r.platformType) + u'_' + platformGameId;
        jobs.push_back(job);
        queued.push_back(pair);
    }
    std::vector<int> codes;
    // No worker is started when every pair was settled by the checks; codes then stay empty.
    if (!jobs.empty())
        codes = co_await _compute([](std::vector<ConfigJob> j) { return applyConfigFiles(j); },
                                  std::move(jobs), QStringLiteral("gameConfig"));
    // Gone during the copy: only the pairs that failed the checks are returned, and no worker code
    // is written.
    if (alive.expired()) co_return failed;
    // codes[i] belongs to queued[i], because jobs and queued were pushed together. The loop stops
    // at the shorter of the two.
    for (std::size_t i = 0; i < queued.size() && i < codes.size(); ++i) {
        queued[i].first->configStateCode = codes[i];
        if (codes[i] != 0) failed.push_back(queued[i]);
    }
    if (!failed.empty())
        TdLog::w(kConfigTag, QStringLiteral("copy config failed list: ") +
                                 namesOf(failed).join(QStringLiteral(", ")));
    else
        TdLog::d(kConfigTag, QStringLiteral("copy config all success"));
    co_return failed;
}

QCoro::Task<std::vector<InstalledPair>> ModConfigFiles::_restoreGameConfigs(
    std::vector<TavrelGameDaoPtr> records) {
    // Only a config file inside the game folder is the game's own file to give back; the
    // others live in the user's profile and stay as applied.
    std::vector<ConfigJob> jobs;
    std::vector<InstalledPair> queued;
    // The installed pairs of the given records; a record with no installed game yields nothing to
    // restore.
    for (const auto& pair : _records._getInstalled3DGamesInfo(records)) {
        const TavrelGameDao& r = *pair.first;
        const QString install = pair.second->installPath.value_or(QString());
        const ContainedPath rel = containRelative(r.configRelativePath.value_or(QString()));
        const QString platformGameId = r.platformGameId.value_or(QString());
        if (r.configPathType != std::optional<std::int64_t>(1) || install.isEmpty() || !rel.ok() ||
            !isSingleSafeName(platformGameId))
            continue;
        ConfigJob job;
        job.gameName = r.gameName;
        job.source = _getGameConfigStorePath(r).value_or(QString());
        job.destBase = install;
        job.segments = *rel.segments;
        job.backupDir = _dirs.gameDataDir(r.gameId) + QStringLiteral("\\config_backup\\") +
                        QString::number(r.platformType) + u'_' + platformGameId;
        jobs.push_back(job);
        queued.push_back(pair);
    }
    std::vector<InstalledPair> failed;
    if (jobs.empty()) co_return failed;
    // One result per job, in job order, so ok[i] matches queued[i].
    auto work = [](std::vector<ConfigJob> all) {
        std::vector<bool> out;
        for (const auto& j : all) out.push_back(restoreConfigFile(j));
        return out;
    };
    const auto ok = co_await _compute(work, std::move(jobs), QStringLiteral("gameConfig"));
    for (std::size_t i = 0; i < queued.size() && i < ok.size(); ++i)
        if (!ok[i]) failed.push_back(queued[i]);
    co_return failed;
}

// Synchronous. Each pair that uses a config file gets code 3 and a warning naming its cache path
// ("null" when there is none). Pairs that do not use one are left out of the result.
std::vector<InstalledPair> ModConfigFiles::_configDownloadFailed(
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

}  // namespace tavrel
