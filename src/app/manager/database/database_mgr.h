#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "manager/base_async_mgr.h"
#include "manager/database/object_database.h"
#include "utils/errors.h"

namespace tavrel {

// Opens the app's object database once at start-up and owns it for the life of the
// process. Users wait for dataReady before they read `database()`.
class DatabaseManager : public BaseAsyncMgr {
public:
    // The Windows-form folder to open the database in; nullopt when it cannot be had.
    using FolderProvider = std::function<std::optional<QString>()>;

    static DatabaseManager& getInstance();

    // A manager that opens its database in the folder `folder` gives (tests use this).
    explicit DatabaseManager(FolderProvider folder, ObjectDatabaseOptions options = {});

    QString className() const override { return QStringLiteral("DatabaseManager"); }

    bool hasDatabase() const { return _database != nullptr; }
    // The open database. Throws UninitializedFieldError until the open has succeeded
    // (before start-up got here, or after a failed open).
    ObjectDatabase& database() const;

protected:
    QCoro::Task<> initInternal() override;

private:
    FolderProvider _folder;
    ObjectDatabaseOptions _options;
    std::unique_ptr<ObjectDatabase> _database;
};

}  // namespace tavrel
