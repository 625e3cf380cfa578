#pragma once

#include <QCoroTask>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "manager/database/collection.h"
#include "manager/database/dao/local_app.h"
#include "manager/database/dao/windows_3d_game_dao.h"
#include "manager/database/dao/windows_3d_media.h"
#include "manager/database/sqlite/sqlite_handle.h"

namespace tavrel {

// Whether a failure on the first read of the file says the file is damaged (not a database,
// or corrupt in any of SQLite's refinements), so it is moved aside. Every other failure
// (busy, read-only, I/O error, disk full) leaves the file alone.
bool isDamagedDatabaseError(const DbError& e);

struct ObjectDatabaseOptions {
    // The instance name; the database file in the folder is named after it.
    QString name = QStringLiteral("default");
    std::int64_t maxSizeBytes = std::int64_t{1024} * 1024 * 1024;
    // A registered SQLite VFS to open the file through (tests inject failures this way);
    // empty is SQLite's default.
    std::string vfs;
};

// The app's embedded object database: one SQLite file holding the three collections, one
// table per record class. Opened once and kept open; used on the UI thread only.
//
// Every change runs in a write transaction (BEGIN IMMEDIATE) whose body is a plain,
// synchronous function calling the collections' put and delete: no other coroutine can
// run inside a transaction. An exception from the body, or a failed commit, rolls the
// transaction back and reaches the awaiting caller.
class ObjectDatabase {
public:
    // The database file of the instance inside the Windows-form `folder`.
    static QString filePath(const QString& folder, const QString& name = QStringLiteral("default"));

    // Opens (creating when missing) the database in the Windows-form folder, adding the
    // columns an older file lacks. A file that SQLite reports as damaged is moved aside
    // with its -wal and -shm files (through the file layer) and a fresh one created; every
    // other failure is thrown as DbError and leaves the files as they are. Only SQLite
    // sees the native path.
    static std::unique_ptr<ObjectDatabase> open(const QString& folder,
                                                const ObjectDatabaseOptions& options = {});

    ObjectDatabase(const ObjectDatabase&) = delete;
    ObjectDatabase& operator=(const ObjectDatabase&) = delete;
    ~ObjectDatabase();

    Collection<LocalApp>& localApps() { return *_localApps; }
    Collection<TavrelGameDao>& tavrelGameDaos() { return *_tavrelGameDaos; }
    Collection<Windows3DMedia>& windows3DMedias() { return *_windows3DMedias; }

    // Runs `body` (a synchronous callable) in one write transaction and completes with its
    // result after the commit. A transaction started inside another's body fails.
    template <class F>
    auto writeTxn(F body) -> QCoro::Task<std::invoke_result_t<F&>>;

    // The same, for callers that are not coroutines.
    template <class F>
    auto writeTxnSync(F&& body) -> std::invoke_result_t<F&>;

    bool inWriteTxn() const { return _inWriteTxn; }
    // The Windows-form path of the database file.
    const QString& file() const { return _file; }

private:
    template <class T>
    friend class Collection;

    // Begins on construction, rolls back on destruction unless committed.
    class TxnScope {
    public:
        explicit TxnScope(ObjectDatabase& db);
        ~TxnScope();
        void commit();

    private:
        ObjectDatabase& _db;
        bool _done = false;
    };

    ObjectDatabase(SqliteConnection conn, QString file);
    void createSchema(std::int64_t maxSizeBytes);

    SqliteConnection _conn;
    QString _file;
    bool _inWriteTxn = false;
    std::unique_ptr<Collection<LocalApp>> _localApps;
    std::unique_ptr<Collection<TavrelGameDao>> _tavrelGameDaos;
    std::unique_ptr<Collection<Windows3DMedia>> _windows3DMedias;
};

template <class F>
auto ObjectDatabase::writeTxnSync(F&& body) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    TxnScope scope(*this);
    if constexpr (std::is_void_v<R>) {
        body();
        scope.commit();
    } else {
        R result = body();
        scope.commit();
        return result;
    }
}

template <class F>
auto ObjectDatabase::writeTxn(F body) -> QCoro::Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    static_assert(!QCoro::detail::isTask_v<R>,
                  "a transaction body is synchronous: it must not return a task");
    // Nothing below suspends, so the whole transaction runs before this call returns.
    if constexpr (std::is_void_v<R>) {
        writeTxnSync(body);
        co_return;
    } else {
        co_return writeTxnSync(body);
    }
}

}  // namespace tavrel
