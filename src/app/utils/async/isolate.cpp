#include "utils/async/isolate.h"

#include <QCoreApplication>
#include <QThread>
#include <optional>

namespace tavrel {

namespace {
thread_local std::optional<bool> tMain;
thread_local std::optional<QString> tWorkerName;
}  // namespace

bool isMainIsolate() {
    if (!tMain) {
        auto* app = QCoreApplication::instance();
        // Before the application object exists only the UI thread can be running app code.
        tMain = app ? (QThread::currentThread() == app->thread()) : !tWorkerName.has_value();
    }
    return *tMain;
}

QString currentWorkerName() {
    if (tWorkerName) return *tWorkerName;
    return isMainIsolate() ? QStringLiteral("main") : QString();
}

void setCurrentWorkerName(const QString& name) {
    tWorkerName = name;
    tMain = false;
}

}  // namespace tavrel
