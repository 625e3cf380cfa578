/*
 * Opens the object database on a worker pool when start-up asks for it, and hands the result to
 * init on the UI thread. startOpening stores a future of a shared Opened that carries either the
 * database or the caught exception. initInternal awaits that future, rethrows any failure and
 * keeps the database, or opens synchronously when no open was started.
 */
#include "manager/database/database_mgr.h"

#include <sqlite3.h>

#include <QCoroFuture>

#include "utils/app_paths.h"
#include "utils/async/compute.h"
#include "utils/async/isolate.h"
#include "utils/log/xlog.h"

namespace tavrel {

DatabaseManager& DatabaseManager::getInstance() {
    // Never destroyed: process exit runs no destructor against the open database.
    static auto* instance = new DatabaseManager(&applicationSupportDir);
    return *instance;
}

DatabaseManager::DatabaseManager(FolderProvider folder, ObjectDatabaseOptions options)
    : _folder(std::move(folder)), _options(std::move(options)) {}

ObjectDatabase& DatabaseManager::database() const {
    if (!_database) {
        throw UninitializedFieldError("DatabaseManager.database has not been initialized");
    }
    return *_database;
}

void DatabaseManager::startOpening() {
    // Returns early when an open is pending, init has taken it, or the database is already open.
    if (_opening || _openTaken || _database) return;
    // A connection made on the worker is used on the UI thread afterwards, which a SQLite
    // built single-threaded does not allow.
    if (sqlite3_threadsafe() == 0) return;
    auto opened = std::make_shared<Opened>();
    const auto folder = _folder();
    // A missing folder becomes a ready future holding the failure, so init rethrows it as it would
    // a worker's failure.
    if (!folder) {
        opened->failure =
            std::make_exception_ptr(DbError(0, "the application-support folder is not available"));
        _opening = QtFuture::makeReadyFuture(opened);
        return;
    }
    _opening = backgroundPool().run([folder = *folder, options = _options, opened] {
        setCurrentWorkerName(QStringLiteral("databaseOpen"));
        try {
            opened->database = ObjectDatabase::open(folder, options);
        } catch (...) {
            opened->failure = std::current_exception();
        }
        return opened;
    });
}

QCoro::Task<> DatabaseManager::initInternal() {
    startOpening();
    // Set before the await, so a startOpening call made during it does nothing.
    _openTaken = true;
    if (!_opening) {
        const auto folder = _folder();
        if (!folder) throw DbError(0, "the application-support folder is not available");
        _database = ObjectDatabase::open(*folder, _options);
    } else {
        // Clears _opening, so the future is awaited only once.
        auto opening = *std::exchange(_opening, std::nullopt);
        const std::shared_ptr<Opened> opened = co_await opening;
        if (opened->failure) std::rethrow_exception(opened->failure);
        _database = std::move(opened->database);
    }
    TdLog::d(className(), QStringLiteral("init end"));
}

}  // namespace tavrel
