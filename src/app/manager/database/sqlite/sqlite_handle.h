#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tavrel {

// A failure of the object database: the SQLite result code (or 0 for a misuse the
// database itself refuses) and a readable message.
class DbError : public std::runtime_error {
public:
    DbError(int code, const std::string& message) : std::runtime_error(message), _code(code) {}
    // The primary SQLite result code (the low byte of an extended code).
    int code() const { return _code & 0xff; }
    int extendedCode() const { return _code; }

private:
    int _code;
};

class SqliteConnection;

// One prepared statement. Bind indices are 1-based, column indices 0-based (as in SQLite).
class SqliteStatement {
public:
    SqliteStatement() = default;
    SqliteStatement(SqliteStatement&& o) noexcept
        : _db(std::exchange(o._db, nullptr)),
          _stmt(std::exchange(o._stmt, nullptr)),
          _held(std::move(o._held)) {}
    SqliteStatement& operator=(SqliteStatement&& o) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement();

    void bindNull(int index);
    void bindInt64(int index, std::int64_t value);
    void bindText(int index, const QString& value);

    // Runs one step: true when a row is available, false when done. Throws DbError.
    bool step();
    // Resets the statement and clears its bindings for another run.
    void reset();

    bool isNull(int column) const;
    std::int64_t columnInt64(int column) const;
    // Throws DbError when the stored bytes are not valid UTF-8; nothing is replaced.
    QString columnText(int column) const;
    // The text, or nullopt for NULL, in one read of the column (no separate type check).
    std::optional<QString> columnTextOrNull(int column) const;
    int columnCount() const;

    sqlite3_stmt* raw() const { return _stmt; }

private:
    friend class SqliteConnection;
    SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : _db(db), _stmt(stmt) {}
    void check(int rc) const;

    sqlite3* _db = nullptr;
    sqlite3_stmt* _stmt = nullptr;
    // The UTF-8 texts bound since the last reset: SQLite reads them in place instead of
    // copying each one, so they live until the statement is reset or finalised.
    std::vector<QByteArray> _held;
};

// An open SQLite connection, closed when destroyed.
class SqliteConnection {
public:
    SqliteConnection() = default;
    SqliteConnection(SqliteConnection&& o) noexcept : _db(std::exchange(o._db, nullptr)) {}
    SqliteConnection& operator=(SqliteConnection&& o) noexcept;
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;
    ~SqliteConnection();

    // Opens (creating when missing) the file at the native path. `vfs` selects a
    // registered SQLite VFS by name; empty is the default one. Throws DbError.
    static SqliteConnection open(const QString& nativeFile, const char* vfs = nullptr);

    // Runs SQL text that the code itself wrote (no values from outside). Throws DbError.
    void exec(const char* sql);
    SqliteStatement prepare(const std::string& sql);

    std::int64_t lastInsertRowId() const;
    int changes() const;
    bool isOpen() const { return _db != nullptr; }
    void close();
    // Gives the connection up without closing it: it stays open until the process ends.
    // Closing a damaged file's connection deletes its -wal and -shm files, which must not
    // happen before they are kept.
    void abandon();

    sqlite3* raw() const { return _db; }

private:
    explicit SqliteConnection(sqlite3* db) : _db(db) {}
    sqlite3* _db = nullptr;
};

}  // namespace tavrel
