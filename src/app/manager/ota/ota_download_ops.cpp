/*
 * Handles the installer downloads of OTA records. It checks that a record's file name and URL are
 * acceptable, verifies an existing file by size and MD5 on a worker, and drives the shared
 * download manager. OtaDownloads turns a record into a download task in the update folder and
 * notes the task ids it starts in _ota->downloadTasks. On each update from the manager, it finds
 * the item whose type and version give that task id and moves that item's status. _downloadOTA
 * checks for a good existing file first and downloads only when it is missing or wrong.
 * deleteOldFile cancels any task writing the same path, then removes the file, its part file and
 * its state file.
 */
#include "manager/ota/ota_download_ops.h"

#include <exception>

#include "facility/digest/file_md5.h"
#include "facility/net/http_client.h"
#include "manager/business/beans.h"
#include "manager/ota/tavrel_ota.h"
#include "platform/seam/files.h"
#include "utils/async/compute.h"
#include "utils/file_utils.h"
#include "utils/log/xlog.h"
#include "utils/windows_utils.h"

namespace tavrel {

namespace {
const QString kTag = QStringLiteral("TavrelOta");

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
QString printed(const std::optional<ModuleType>& type) {
    // A missing module type prints as unknown.
    return moduleTypePrinted(type.value_or(ModuleType::unknown));
}

// Deletes the file when it is there; the Win32 code of a failure, or 0.
std::uint32_t deleteIfThere(const QString& path) {
    // A missing file is not an error and gives 0; a failed existence test returns that test's
    // error code.
    const FileCheck check = checkFileExists(path);
    if (check.failed()) return check.error;
    if (!check.exists()) return 0;
    auto& files = platform::filesApi();
    if (!files.deleteFileW(path.toStdU16String().c_str())) return files.getLastError();
    return 0;
}
}  // namespace

// Empty when the name is acceptable, else the reason. "setup.EXE" passes because the suffix test
// ignores case, while a name that isBareFileName rejects is refused before the suffix is looked
// at.
QString otaFileNameRefusal(const QString& fileName) {
    if (!download::isBareFileName(fileName)) return QStringLiteral("not a bare file name");
    if (!fileName.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive))
        return QStringLiteral("not an .exe file");
    return {};
}

// The file name is tested before the URL, so only the first refusal is reported.
QString otaRecordRefusal(const OTAInfo& info) {
    const QString name = otaFileNameRefusal(info.fileName);
    if (!name.isEmpty())
        return QStringLiteral("file_name \"") + info.fileName + QStringLiteral("\" ") + name;
    if (!net::isHttpsUrl(info.url))
        return QStringLiteral("url \"") + info.url + QStringLiteral("\" is not https");
    return {};
}

// Runs on a worker and gets the record as JSON text. Its fileName is already the full path that
// _checkFile put there. Any exception, including a parse error or a failed hash, ends in false
// with a log entry.
bool otaWorkerCheckFile(std::string recordJson) {
    QString type = QStringLiteral("ModuleType.unknown");
    try {
        const OTAInfo info = otaInfoFromJson(Json::parse(recordJson));
        type = printed(info.moduleType);
        const QString path = info.fileName;
        const FileCheck exists = checkFileExists(path);
        if (exists.failed())
            throw std::runtime_error("file test failed, error " + std::to_string(exists.error));
        if (!exists.exists()) {
            TdLog::d(kTag, QStringLiteral("_checkFile ") + type +
                               QStringLiteral("  File does not exist"));
            return false;
        }
        // Hashed at every size: a length alone lets a same-length substitute through.
        const digest::FileDigest d = digest::md5OfFile(path);
        if (!d.ok) throw std::runtime_error(d.errorText.toStdString());
        TdLog::d(kTag, QStringLiteral("_checkFile ") + type +
                           QStringLiteral(" File already exists Size: ") +
                           QString::number(d.length) + QStringLiteral(" bytes md5Hash:") + d.md5);
        // Both must match, the hash compared without regard to case. A file of the right size with
        // a different hash is deleted and gives false.
        if (d.length == info.size && d.md5.compare(info.md5, Qt::CaseInsensitive) == 0) return true;
        TdLog::w(kTag, QStringLiteral("fileSize ") + QString::number(d.length) +
                           QStringLiteral(", otaInfo.size ") + QString::number(info.size) +
                           QStringLiteral(", md5Hash ") + d.md5 + QStringLiteral(", otaInfo.md5 ") +
                           info.md5 + QStringLiteral(", not match"));
        // A failed deletion is only logged; the result is false either way.
        if (const std::uint32_t e = deleteIfThere(path))
            TdLog::w(kTag, QStringLiteral("deleteOldFile error, ") + QString::number(e));
        return false;
    } catch (const std::exception& e) {
        TdLog::e(kTag, QStringLiteral("checkOtaFile error ") + QString::fromUtf8(e.what()));
        return false;
    }
}

OtaDownloads::OtaDownloads(download::DownloadManager& manager,
                           std::function<QString()> updateFolder)
    : _manager(manager), _updateFolder(std::move(updateFolder)) {}

QString OtaDownloads::filePathOf(const OTAInfo& info) const {
    // The update folder is asked for on each call, so a changed folder applies to later paths.
    return _updateFolder() + u'\\' + info.fileName;
}

download::DownloadTask OtaDownloads::taskOf(const OTAInfo& info) const {
    download::DownloadTask t;
    // The id depends only on type and version, so the same record always maps to the same task.
    // onUpdate relies on this to find the item again.
    t.taskId = otaTaskId(info.moduleType.value_or(ModuleType::unknown), info.version);
    t.url = info.url;
    t.directory = _updateFolder();
    t.filename = info.fileName;
    // The record tells the installer's size: nothing larger is taken.
    if (info.size > 0) t.maxBytes = info.size;
    return t;  // 3 retries, pausing, group "default", updates on, data kept: the defaults
}

QCoro::Task<> OtaDownloads::deleteOldFile(OtaItemPtr item) {
    TdLog::d(kTag, QStringLiteral("deleteOldFile ") + moduleTypeName(item->type));
    if (!item->otaInfo) co_return;
    // A refused name stops the call before any path is built from it, so nothing outside the
    // update folder is touched.
    const QString refusal = otaFileNameRefusal(item->otaInfo->fileName);
    if (!refusal.isEmpty()) {
        TdLog::w(kTag, QStringLiteral("deleteOldFile ") + moduleTypeName(item->type) +
                           QStringLiteral(" refused, ") + refusal);
        co_return;
    }
    // Taken now: the caller may replace the record as soon as this returns.
    const download::DownloadTask task = taskOf(*item->otaInfo);
    if (const auto writer = _manager.activeTaskWriting(task.filePath())) {
        // The item no longer follows that task: its cancel is not a failed download to offer
        // again, whatever the item was set to meanwhile.
        if (_ota) _ota->downloadTasks.erase(*writer);
        co_await _manager.cancel(*writer);  // drops its ".part" and state as well
    }
    // Stops at the first failed deletion and leaves the later files in place; missing files count
    // as deleted.
    for (const QString& path : {task.filePath(), task.partPath(), task.statePath()}) {
        if (const std::uint32_t e = deleteIfThere(path)) {
            TdLog::w(kTag, QStringLiteral("deleteOldFile error, ") + path +
                               QStringLiteral(" error ") + QString::number(e));
            co_return;
        }
    }
}

QCoro::Task<bool> OtaDownloads::_checkFile(OTAInfo info) {
    const QString refusal = otaFileNameRefusal(info.fileName);
    if (!refusal.isEmpty()) {
        TdLog::w(kTag, QStringLiteral("_checkFile ") + printed(info.moduleType) +
                           QStringLiteral(" refused, ") + refusal);
        co_return false;
    }
    // Only the copy carries the full path; the caller's record keeps its bare file name.
    OTAInfo copy = info;
    copy.fileName = filePathOf(info);
    TdLog::d(kTag, QStringLiteral("_checkFile ") + printed(info.moduleType));
    std::string text;
    try {
        text = otaInfoToJson(copy).dump();
    } catch (const std::exception& e) {
        TdLog::e(kTag,
                 QStringLiteral("checkOtaFile encode json error ") + QString::fromUtf8(e.what()));
        co_return false;
    }
    // The check runs through _compute on the "otaChecker" worker, not on the calling thread.
    co_return co_await _compute(otaWorkerCheckFile, std::move(text), QStringLiteral("otaChecker"));
}

QCoro::Task<bool> OtaDownloads::checkOtaFile(OtaItemPtr item) {
    if (!item->otaInfo) {
        TdLog::w(kTag, QStringLiteral("checkOtaFile ") + printed(item->type) +
                           QStringLiteral(" otaInfo is null"));
        // A missing record or a failed check both set the item to idle; a good file leaves its
        // status unchanged.
        item->updateStatus(static_cast<int>(OtaStatus::idle));  // nothing left to install
        co_return false;
    }
    const bool ok = co_await _checkFile(*item->otaInfo);
    TdLog::w(kTag, QStringLiteral("checkOtaFile ") + printed(item->type) +
                       QStringLiteral(" checkFile ") + boolText(ok));
    if (!ok) item->updateStatus(static_cast<int>(OtaStatus::idle));
    co_return ok;
}

QCoro::Task<> OtaDownloads::_downloadOTA(OtaItemPtr item) {
    const QString type = printed(item->type);
    if (!item->otaInfo) {
        TdLog::w(kTag, QStringLiteral("_downloadOTA ") + type + QStringLiteral(" otaInfo is null"));
        co_return;
    }
    // A copy: the item's record can be replaced while this coroutine waits.
    const OTAInfo record = *item->otaInfo;
    const QString refusal = otaRecordRefusal(record);
    if (!refusal.isEmpty()) {
        TdLog::w(kTag,
                 QStringLiteral("_downloadOTA ") + type + QStringLiteral(" refused, ") + refusal);
        // A refused record goes back to available rather than idle, so it can be offered again.
        item->updateStatus(static_cast<int>(OtaStatus::available));
        co_return;
    }
    TdLog::d(kTag, QStringLiteral("_downloadOTA ") + type + u' ');
    // Recorded before the check so that the comparison below can tell whether another call moved
    // the item meanwhile.
    const int statusBefore = item->status;
    const bool fileGood = co_await _checkFile(record);
    // A check may have replaced or dropped the record, or found it installed, while the file
    // was checked: the item is then in the state that check gave it, and this download of
    // the old record no longer belongs to it.
    if (!item->otaInfo || item->otaInfo->version != record.version ||
        item->otaInfo->fileName != record.fileName || item->status != statusBefore) {
        TdLog::w(kTag, QStringLiteral("_downloadOTA ") + type + QStringLiteral(" record ") +
                           record.version + QStringLiteral(" changed during the file check (now ") +
                           (item->otaInfo ? item->otaInfo->version : QStringLiteral("null")) +
                           QStringLiteral(", status ") + QString::number(item->status) +
                           QStringLiteral("), skip"));
        co_return;
    }
    if (fileGood) {
        TdLog::d(kTag, QStringLiteral("_downloadOTA ") + type +
                           QStringLiteral(" file already exists, skip download"));
        item->updateStatus(static_cast<int>(OtaStatus::downloaded));
        co_return;
    }
    // Set before the folder is made and the task is started, so the item already shows downloading
    // when the manager's first update arrives.
    item->updateStatus(static_cast<int>(OtaStatus::downloading));
    WindowsUtils::createDirectoryIfNotExists(QStringLiteral("ota"));
    const download::DownloadTask task = taskOf(record);
    // Noted before resume or enqueue, so that updates for this task, which onUpdate would
    // otherwise ignore, are accepted from the start.
    if (_ota)
        _ota->downloadTasks[task.taskId] = OtaDownloadTask{task.taskId, task.url, task.filename};
    // An existing task is resumed first; a new one is enqueued only when resume reports failure.
    if (!co_await _manager.resume(task)) {
        TdLog::w(kTag, QStringLiteral("_downloadOTA ") + type +
                           QStringLiteral(" resume failed, fallback to enqueue"));
        co_await _manager.enqueue(task);
    }
}

void OtaDownloads::_initDownloadUpdates() {
    // Keeps the subscription in _updates, so a second call replaces the first listener.
    _updates = _manager.updates().listen(
        [this](const download::DownloadUpdate& update) { onUpdate(update); });
}

void OtaDownloads::onUpdate(const download::DownloadUpdate& update) {
    // Updates for tasks this object did not start, or has already dropped, are ignored.
    if (!_ota || _ota->downloadTasks.count(update.taskId) == 0) return;
    OtaItemPtr item;
    for (const auto& candidate : _ota->otaItems) {
        if (candidate->otaInfo &&
            otaTaskId(candidate->type, candidate->otaInfo->version) == update.taskId) {
            item = candidate;
            break;
        }
    }
    if (!item) return;  // the item holds another version now
    const QString type = printed(item->type);
    // An update without a state carries progress only.
    if (!update.state) {
        TdLog::d(kTag, QStringLiteral("TaskProgressUpdate ") + type +
                           QStringLiteral(" progress：") + otaNumberText(update.progress));
        item->updateDownloadProcess(update.progress);
        return;
    }
    using download::DownloadState;
    TdLog::d(kTag, QStringLiteral("TaskStatusUpdate ") + type + QStringLiteral(" status：") +
                       download::downloadStateName(*update.state));
    // A completed task stays in downloadTasks; only the failure states below remove it.
    switch (*update.state) {
    case DownloadState::enqueued:
    case DownloadState::running:
    case DownloadState::waitingToRetry:
        item->updateStatus(static_cast<int>(OtaStatus::downloading));
        break;
    case DownloadState::complete:
        item->updateStatus(static_cast<int>(OtaStatus::downloaded));
        break;
    case DownloadState::paused:
        item->updateStatus(static_cast<int>(OtaStatus::paused));
        break;
    // Not-found, failed and canceled make the item available again and forget the task, so further
    // updates for it are ignored.
    case DownloadState::notFound:
    case DownloadState::failed:
    case DownloadState::canceled:
        item->updateStatus(static_cast<int>(OtaStatus::available));
        _ota->downloadTasks.erase(update.taskId);
        break;
    }
}

// Forwards to the manager; the item's status changes only through the updates that follow.
QCoro::Task<> OtaDownloads::cancelDownload(QString taskId) { co_await _manager.cancel(taskId); }

QCoro::Task<> OtaDownloads::pauseDownloadTask(QString taskId) { co_await _manager.pause(taskId); }

}  // namespace tavrel
