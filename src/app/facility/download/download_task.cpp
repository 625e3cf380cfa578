/*
 * Maps download states to names, tells which states end a task, and checks a task's fields before
 * the manager takes it. taskRefusal tests the id, the https scheme, the folder and the file name
 * in that order and returns only the first reason found.
 */
#include "facility/download/download_task.h"

#include "platform/path/win_path.h"

namespace tavrel::download {

// Each name is "TaskStatus." plus the enumerator; a value outside the enum falls through to the
// empty text.
QString downloadStateName(DownloadState state) {
    switch (state) {
    case DownloadState::enqueued:
        return QStringLiteral("TaskStatus.enqueued");
    case DownloadState::running:
        return QStringLiteral("TaskStatus.running");
    case DownloadState::complete:
        return QStringLiteral("TaskStatus.complete");
    case DownloadState::notFound:
        return QStringLiteral("TaskStatus.notFound");
    case DownloadState::failed:
        return QStringLiteral("TaskStatus.failed");
    case DownloadState::canceled:
        return QStringLiteral("TaskStatus.canceled");
    case DownloadState::waitingToRetry:
        return QStringLiteral("TaskStatus.waitingToRetry");
    case DownloadState::paused:
        return QStringLiteral("TaskStatus.paused");
    }
    return {};
}

// Paused counts as final; enqueued, running and waitingToRetry do not.
bool isFinalState(DownloadState state) {
    switch (state) {
    case DownloadState::complete:
    case DownloadState::notFound:
    case DownloadState::failed:
    case DownloadState::canceled:
    case DownloadState::paused:
        return true;
    default:
        return false;
    }
}

bool isBareFileName(const QString& name) {
    if (name.isEmpty() || name == u'.' || name == QStringLiteral("..")) return false;
    for (const QChar c : name) {
        if (c == u'\\' || c == u'/' || c == u':') return false;
    }
    // Windows drops a trailing dot or space from a path, so such a name would point at another
    // entry.
    if (name.endsWith(u'.') || name.endsWith(u' ')) return false;
    return !platform::winpath::isRefusedName(name.toStdU16String());
}

bool isAbsoluteWindowsFolder(const QString& folder) {
    // An ASCII drive letter, colon and separator must come first; "C:" alone or "\\server" fails
    // here before parsing.
    if (folder.size() < 3 || !folder[0].isLetter() || folder[0].unicode() > 0x7F ||
        folder[1] != u':' || (folder[2] != u'\\' && folder[2] != u'/'))
        return false;
    return platform::winpath::parse(folder.toStdU16String()).path.has_value();
}

QString taskRefusal(const DownloadTask& task) {
    if (task.taskId.isEmpty()) return QStringLiteral("no task id");
    if (!task.url.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
        return QStringLiteral("not an https URL");
    if (!isAbsoluteWindowsFolder(task.directory))
        return QStringLiteral("not an absolute folder: ") + task.directory;
    if (!isBareFileName(task.filename))
        return QStringLiteral("not a bare file name: ") + task.filename;
    return {};
}

}  // namespace tavrel::download
