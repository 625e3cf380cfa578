/*
 * Fetches a game's mod archive and config file into the app's cache. Each caller first refuses
 * anything that is not https, an MD5 that is not 32 hex digits, or a folder that cannot be made.
 * It then calls _fetchVerified, which downloads under a ".tmp" name and checks the MD5 before
 * success. On success the caller moves the temporary file over the cached name with replace and
 * write-through; on a failed move it deletes the temporary file. The weak _alive pointer is
 * checked after each co_await.
 */
#include "manager/mod/mod_downloads.h"

#include <QRegularExpression>
#include <utility>

#include "facility/digest/file_md5.h"
#include "facility/download/download_manager.h"
#include "facility/net/http_client.h"
#include "manager/mod/mod_config_files.h"
#include "manager/mod/mod_file_ops.h"
#include "manager/mod/mod_paths.h"
#include "platform/seam/files.h"
#include "utils/async/compute.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {

const QString kDownloadTag = QStringLiteral("Windows3DModRepo.Download");
const QString kConfigTag = QStringLiteral("Windows3DModRepo.GameConfig");

QString numberOrNull(const std::optional<std::int64_t>& v) {
    return v ? QString::number(*v) : QStringLiteral("null");
}
std::u16string u16(const QString& s) { return s.toStdU16String(); }

// Exactly 32 hex digits in either case: "abc", or 33 digits, fail.
bool isMd5Text(const QString& md5) {
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    return hex.match(md5).hasMatch();
}

// Replaces `to` by `from`; the Win32 code of a failure, or 0.
std::uint32_t renameReplacing(const QString& from, const QString& to) {
    auto& files = platform::filesApi();
    if (files.moveFileExW(u16(from).c_str(), u16(to).c_str(),
                          platform::kMOVEFILE_REPLACE_EXISTING | platform::kMOVEFILE_WRITE_THROUGH))
        return 0;
    return files.getLastError();
}

}  // namespace

ModDownloads::ModDownloads(download::DownloadManager* downloads, const ModDataDirs& dirs,
                           const ModConfigFiles& configs, std::weak_ptr<int> alive)
    : _downloadHttp(downloads), _dirs(dirs), _configs(configs), _alive(std::move(alive)) {}

QCoro::Task<QString> ModDownloads::_fetchVerified(QString taskId, QString url, QString folder,
                                                  QString name, std::optional<QString> md5,
                                                  QString tag) {
    std::weak_ptr<int> alive = _alive;
    download::DownloadManager* manager = _downloadHttp;
    // Nothing is downloaded; the text is the failure reason the callers log.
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
    const QString tmp = task.filePath();
    // Logs only progress updates of this task, as a percentage with one decimal, e.g. 0.5 gives
    // "50.0%". Resetting the subscription ends the logging once the download settles.
    Subscription progress = manager->updates().listen([taskId, tag](const auto& u) {
        if (u.taskId == taskId && !u.isState())
            TdLog::d(tag, taskId + QStringLiteral(" progress ") +
                              QString::number(u.progress * 100.0, 'f', 1) + u'%');
    });
    const download::DownloadState state = co_await manager->download(task);
    progress.reset();
    if (alive.expired()) co_return QStringLiteral("the repository is gone");
    // Any end but complete removes the temporary file and returns the state's name as the reason.
    if (state != download::DownloadState::complete) {
        modfs::deleteFileIfExists(tmp, nullptr);
        co_return download::downloadStateName(state);
    }
    if (md5) {
        digest::FileDigest d;
        // The hash taken while the bytes arrived is used when the manager has one. Otherwise the
        // file is read on the "modMd5" worker.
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
        // A missing hash and a mismatch both delete the file. The reason says which, with both
        // hashes for a mismatch.
        if (!d.ok || d.md5.compare(*md5, Qt::CaseInsensitive) != 0) {
            modfs::deleteFileIfExists(tmp, nullptr);
            co_return d.ok ? QStringLiteral("md5 mismatch, expected ") + *md5 +
                                 QStringLiteral(", got ") + d.md5
                           : QStringLiteral("md5 not computed, ") + d.errorText;
        }
    }
    // An empty text means the file is there under `name` and matches.
    co_return QString();
}

QCoro::Task<bool> ModDownloads::_downloadModZip(TavrelGameBeanPtr game) {
    // No mod file or URL is a failure, not "nothing to fetch".
    if (!game->modFile || game->modFile->url.isEmpty()) co_return false;
    const QString id = QString::number(game->id);
    const QString url = game->modFile->url;
    TdLog::d(kDownloadTag,
             QStringLiteral("_downloadModZip ") + id + QStringLiteral(", url ") + url);
    if (!net::isHttpsUrl(url)) {
        TdLog::w(kDownloadTag, QStringLiteral("_downloadModZip ") + id +
                                   QStringLiteral(" error, not an https URL"));
        co_return false;
    }
    const QString md5 = game->modFile->md5;
    if (!isMd5Text(md5)) {
        TdLog::w(kDownloadTag, QStringLiteral("_downloadModZip ") + id +
                                   QStringLiteral(" error, malformed md5 \"") + md5 + u'"');
        co_return false;
    }
    const QString folder = _dirs.gameDataDir(game->id);
    if (!modfs::createFolders(folder, nullptr)) {
        TdLog::w(kDownloadTag, QStringLiteral("_downloadModZip ") + id +
                                   QStringLiteral(" error, no folder ") + folder);
        co_return false;
    }
    std::weak_ptr<int> alive = _alive;
    // Named arguments: g++ 12 mishandles temporaries in a co_await expression.
    QString taskId = QStringLiteral("mod_") + id;
    QString tmpName = QStringLiteral("mod.tmp");
    const QString error = co_await _fetchVerified(taskId, url, folder, tmpName, md5, kDownloadTag);
    if (alive.expired()) co_return false;
    if (!error.isEmpty()) {
        TdLog::w(kDownloadTag,
                 QStringLiteral("_downloadModZip ") + id + QStringLiteral(" error, ") + error);
        co_return false;
    }
    TdLog::d(kDownloadTag, QStringLiteral("_downloadModZip ") + id + QStringLiteral(" success"));
    const QString tmp = folder + QStringLiteral("\\mod.tmp");
    // A failed move leaves the earlier cached "mod" as it was and deletes mod.tmp.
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

QCoro::Task<bool> ModDownloads::_downloadConfig(TavrelGameDao record, std::optional<QString> md5) {
    TdLog::d(kConfigTag, QStringLiteral("_downloadGameConfigFileForMod, ") + record.gameName +
                             u' ' + QString::number(record.gameId) + QStringLiteral(" version ") +
                             numberOrNull(record.configVersion));
    // No config URL means nothing to fetch, which counts as success. An empty URL or no cache path
    // is a failure with no log.
    if (!record.configUrl) co_return true;
    const std::optional<QString> store = _configs._getGameConfigStorePath(record);
    if (record.configUrl->isEmpty() || !store) co_return false;
    const QString tmpPath = *store + QStringLiteral(".tmp");
    const auto fail = [&](const QString& why) {
        TdLog::w(kConfigTag, QStringLiteral("_downloadGameConfigFileForGame ") + record.gameName +
                                 QStringLiteral(" error, tmpStorePath = ") + tmpPath +
                                 QStringLiteral(", ") + why);
        return false;
    };
    const QString platformGameId = record.platformGameId.value_or(QString());
    // Safe to dereference: a cache path was found, which needs a relative path.
    const QString name = record.configRelativePath->section(u'/', -1);
    // The platform game id becomes a folder name and the last path segment becomes a file name, so
    // each must be a single plain name.
    if (!isSingleSafeName(platformGameId) ||
        !download::isBareFileName(name + QStringLiteral(".tmp")))
        co_return fail(QStringLiteral("refused cache name"));
    // The same folder as the cache path, e.g. gameDataDir(7)\2_abc.
    const QString folder = _dirs.gameDataDir(record.gameId) + u'\\' +
                           QString::number(record.platformType) + u'_' + platformGameId;
    if (!modfs::createFolders(folder, nullptr))
        co_return fail(QStringLiteral("no folder ") + folder);
    TdLog::d(kConfigTag, QStringLiteral("to _downloadGameConfigFileForGame ") + record.gameName +
                             QStringLiteral(", tmpStorePath = ") + tmpPath);
    if (!net::isHttpsUrl(*record.configUrl)) co_return fail(QStringLiteral("not an https URL"));
    if (md5 && !isMd5Text(*md5)) co_return fail(QStringLiteral("malformed md5 \"") + *md5 + u'"');
    if (!md5)
        // Older catalogues carry no md5 for config files; refusing them would break them all.
        TdLog::w(kConfigTag, QStringLiteral("_downloadGameConfigFileForGame ") + record.gameName +
                                 QStringLiteral(", no md5, taken as served over https"));
    std::weak_ptr<int> alive = _alive;
    // Example: gameId 7, platform 2, id "abc" give "config_7_2_abc", one task per platform pair.
    QString taskId = QStringLiteral("config_") + QString::number(record.gameId) + u'_' +
                     QString::number(record.platformType) + u'_' + platformGameId;
    QString url = *record.configUrl;
    QString tmpName = name + QStringLiteral(".tmp");
    const QString error = co_await _fetchVerified(taskId, url, folder, tmpName, md5, kConfigTag);
    if (alive.expired()) co_return false;
    if (!error.isEmpty()) co_return fail(error);
    const QString tmp = folder + u'\\' + name + QStringLiteral(".tmp");
    // On failure the cached config file stays as it was and the temporary file is removed.
    if (const std::uint32_t e = renameReplacing(tmp, folder + u'\\' + name)) {
        TdLog::w(kConfigTag, QStringLiteral("renameSync error, ") + QString::number(e));
        modfs::deleteFileIfExists(tmp, nullptr);
        co_return false;
    }
    TdLog::d(kConfigTag, QStringLiteral("_downloadGameConfigFileForGame ") + record.gameName +
                             QStringLiteral(" success, storePath = ") + *store + u' ');
    co_return true;
}

}  // namespace tavrel
