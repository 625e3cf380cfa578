#include "manager/database/database_mgr.h"

#include "utils/app_paths.h"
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

QCoro::Task<> DatabaseManager::initInternal() {
    const auto folder = _folder();
    if (!folder) throw DbError(0, "the application-support folder is not available");
    _database = ObjectDatabase::open(*folder, _options);
    TdLog::d(className(), QStringLiteral("init end"));
    co_return;
}

}  // namespace tavrel
