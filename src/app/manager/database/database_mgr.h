#pragma once

#include <QFuture>
#include <QString>
#include <exception>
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
//
// The open (SQLite's file, the schema, on a first start the tables' creation) runs on a
// worker: the start-up sequence starts it (startOpening) before the first page is built, so
// it runs beside that build, and init takes its result once the sequence gets here. The
// database is used on the UI thread only from then on; a failure of the open reaches init as
// it did when init opened the file itself.
class DatabaseManager : public BaseAsyncMgr {
public:
    // The Windows-form folder to open the database in; nullopt when it cannot be had.
    using FolderProvider = std::function<std::optional<QString>()>;

    static DatabaseManager& getInstance();

    // A manager that opens its database in the folder `folder` gives (tests use this).
    explicit DatabaseManager(FolderProvider folder, ObjectDatabaseOptions options = {});

    QString className() const override { return QStringLiteral("DatabaseManager"); }

    // Starts the open on a worker (the folder is asked for here, on the calling thread).
    // Later calls, and calls once init has taken the open, do nothing. Without a SQLite that
    // lets a connection move between threads nothing starts, and init opens the file itself.
    void startOpening();

    bool hasDatabase() const { return _database != nullptr; }
    // The open database. Throws UninitializedFieldError until the open has succeeded
    // (before start-up got here, or after a failed open).
    ObjectDatabase& database() const;

protected:
    QCoro::Task<> initInternal() override;

private:
    struct Opened {
        std::unique_ptr<ObjectDatabase> database;
        std::exception_ptr failure;
    };

    FolderProvider _folder;
    ObjectDatabaseOptions _options;
    std::unique_ptr<ObjectDatabase> _database;
    std::optional<QFuture<std::shared_ptr<Opened>>> _opening;
    bool _openTaken = false;
};

}  // namespace tavrel
