#pragma once

// What a download is: its settings, its states and the updates the manager sends about it.

#include <QString>
#include <cstdint>
#include <optional>

namespace tavrel::download {

enum class DownloadState {
    enqueued,
    running,
    complete,
    notFound,
    failed,
    canceled,
    waitingToRetry,
    paused,
};

// "TaskStatus.running"
QString downloadStateName(DownloadState state);
// A state after which the task does nothing more until it is started again.
bool isFinalState(DownloadState state);

struct DownloadTask {
    QString taskId;
    QString url;
    // Absolute, Windows form ("C:\Users\a\Documents\App\ota").
    QString directory;
    // A bare file name: no folder part, nothing Windows refuses.
    QString filename;
    int retries = 3;
    bool allowPause = true;
    QString group = QStringLiteral("default");
    // Status and progress updates on the stream.
    bool updates = true;
    // After a failure the partial data stays for a later resume; otherwise it is deleted.
    bool keepPartialOnFailure = true;
    // The MD5 of the file is worked out from the bytes as they are written (when the whole
    // file is written by this run from its first byte), for DownloadManager::takeArrivalMd5.
    bool md5WhileArriving = false;
    // The most the file may have, when its size is known beforehand (an update record's);
    // 0: the manager's bound. A larger answer fails, and its bytes are dropped.
    std::int64_t maxBytes = 0;

    QString filePath() const { return directory + u'\\' + filename; }
    // Where the bytes go until the download is whole.
    QString partPath() const { return filePath() + QStringLiteral(".part"); }
    // What a resume needs: URL, total and validator.
    QString statePath() const { return partPath() + QStringLiteral(".state"); }
};

// A name that is one entry of a folder: not empty, no "\", "/" or ":", not "." or "..",
// no trailing dot or space, no character or device name Windows refuses.
bool isBareFileName(const QString& name);
// An absolute Windows-form folder ("X:\..."), no UNC or device path.
bool isAbsoluteWindowsFolder(const QString& folder);
// Why the manager would refuse the task, or an empty text.
QString taskRefusal(const DownloadTask& task);

// One update of one task: a state, or a progress value (0..1) with no state.
struct DownloadUpdate {
    QString taskId;
    std::optional<DownloadState> state;
    double progress = -1.0;  // negative for a state update

    bool isState() const { return state.has_value(); }
};

}  // namespace tavrel::download
