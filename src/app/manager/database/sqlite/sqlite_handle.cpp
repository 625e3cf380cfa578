/*
 * Wraps SQLite connections and prepared statements in move-only owners that throw DbError on
 * failure. SqliteConnection::open gives a connection, and prepare gives statements tied to it.
 * Each statement is then bound, stepped, read column by column and reset for reuse. A statement
 * keeps its connection's raw handle so its errors can carry the connection's message and extended
 * code. Text columns are checked as strict UTF-8 before they are turned into QString.
 */
#include "manager/database/sqlite/sqlite_handle.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tavrel {

namespace {
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const unsigned char* p, int n) {
    // Example: "é" is the two bytes C3 A9. C3 falls in C2..DF, so len is 2, and A9 lies within
    // 80..BF, so i moves on by 2.
    int i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time: stored names and paths are mostly ASCII.
        if (i + 8 <= n) {
            // memcpy reads the eight bytes without assuming the pointer is aligned for a 64-bit
            // load.
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        unsigned char lo = 0x80, hi = 0xbf;  // range of the second byte
        // C0, C1 and F5..FF never start a sequence, and neither does a lone continuation byte
        // (80..BF), so all of them fall through to the refusal.
        if (c >= 0xc2 && c <= 0xdf) {
            len = 2;
        } else if (c >= 0xe0 && c <= 0xef) {
            len = 3;
            // Narrowing the second byte's range refuses overlong three-byte forms after E0 and the
            // surrogate range after ED. In the same way, F0 and F4 below refuse overlong four-byte
            // forms and code points above U+10FFFF.
            if (c == 0xe0) lo = 0xa0;
            if (c == 0xed) hi = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            len = 4;
            if (c == 0xf0) lo = 0x90;
            if (c == 0xf4) hi = 0x8f;
        } else {
            return false;
        }
        // A sequence cut short by the end of the buffer is refused rather than read past n.
        if (i + len > n) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (int k = 2; k < len; ++k)
            if ((p[i + k] & 0xc0) != 0x80) return false;
        i += len;
    }
    return true;
}

[[noreturn]] void fail(sqlite3* db, int rc, const std::string& what) {
    // With no connection there is no per-connection message, so the text comes from the bare
    // result code.
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    throw DbError(code, what + ": " + (msg ? msg : "unknown error"));
}
}  // namespace

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& o) noexcept {
    if (this != &o) {
        // Finalises this statement's own handle before taking the other's. The bound texts move
        // across with it, so they stay alive as long as the handle that reads them.
        if (_stmt) sqlite3_finalize(_stmt);
        _db = std::exchange(o._db, nullptr);
        _stmt = std::exchange(o._stmt, nullptr);
        _held = std::move(o._held);
    }
    return *this;
}

SqliteStatement::~SqliteStatement() {
    if (_stmt) sqlite3_finalize(_stmt);
}

void SqliteStatement::check(int rc) const {
    if (rc != SQLITE_OK) fail(_db, rc, "bind");
}

void SqliteStatement::bindNull(int index) { check(sqlite3_bind_null(_stmt, index)); }

void SqliteStatement::bindInt64(int index, std::int64_t value) {
    check(sqlite3_bind_int64(_stmt, index, value));
}

void SqliteStatement::bindText(int index, const QString& value) {
    // Bound with SQLITE_STATIC, so SQLite reads these bytes in place. They are kept in _held until
    // reset() or the destructor.
    _held.push_back(value.toUtf8());
    const QByteArray& utf8 = _held.back();
    check(sqlite3_bind_text64(_stmt, index, utf8.constData(),
                              static_cast<sqlite3_uint64>(utf8.size()), SQLITE_STATIC,
                              SQLITE_UTF8));
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(_db, rc, "step");
}

// Bindings are cleared before _held is emptied, so the statement is never left pointing at freed
// bytes.
void SqliteStatement::reset() {
    sqlite3_reset(_stmt);
    sqlite3_clear_bindings(_stmt);
    _held.clear();  // keeps its capacity for the next run
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(_stmt, column) == SQLITE_NULL;
}

std::int64_t SqliteStatement::columnInt64(int column) const {
    return sqlite3_column_int64(_stmt, column);
}

QString SqliteStatement::columnText(int column) const {
    auto text = columnTextOrNull(column);
    return text ? std::move(*text) : QString(QLatin1String(""));
}

std::optional<QString> SqliteStatement::columnTextOrNull(int column) const {
    // NULL is the only value without text (an empty text is a pointer to "").
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, column));
    // sqlite3_column_text also returns null when converting the value runs out of memory. The
    // connection's error code tells that case apart from a stored NULL.
    if (!bytes) {
        if (sqlite3_errcode(_db) == SQLITE_NOMEM) fail(_db, SQLITE_NOMEM, "column");
        return std::nullopt;
    }
    const int size = sqlite3_column_bytes(_stmt, column);
    // An empty text skips the UTF-8 check and returns an empty, non-null QString.
    if (size == 0) return QString(QLatin1String(""));
    if (!isValidUtf8(reinterpret_cast<const unsigned char*>(bytes), size)) {
        // Invalid bytes are refused outright rather than replaced, and the message names the
        // column.
        throw DbError(SQLITE_MISMATCH, std::string("stored text is not valid UTF-8 in column ") +
                                           sqlite3_column_name(_stmt, column));
    }
    return QString::fromUtf8(bytes, size);
}

int SqliteStatement::columnCount() const { return sqlite3_column_count(_stmt); }

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& o) noexcept {
    if (this != &o) {
        close();
        _db = std::exchange(o._db, nullptr);
    }
    return *this;
}

SqliteConnection::~SqliteConnection() { close(); }

void SqliteConnection::close() {
    // close_v2 defers the close until every statement of the connection is finalised.
    if (_db) sqlite3_close_v2(std::exchange(_db, nullptr));
}

void SqliteConnection::abandon() {
    if (!_db) return;
    // Kept reachable: the connection is given up on purpose, not leaked by mistake.
    static auto* abandoned = new std::vector<sqlite3*>;
    abandoned->push_back(std::exchange(_db, nullptr));
}

SqliteConnection SqliteConnection::open(const QString& nativeFile, const char* vfs) {
    sqlite3* db = nullptr;
    const QByteArray path = nativeFile.toUtf8();
    // SQLITE_OPEN_NOMUTEX opens the connection without SQLite's per-connection mutex, so it must
    // not be used from two threads at once. An empty vfs name selects the default VFS.
    const int rc = sqlite3_open_v2(path.constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   vfs && *vfs ? vfs : nullptr);
    if (rc != SQLITE_OK) {
        const int code = db ? sqlite3_extended_errcode(db) : rc;
        const std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        // sqlite3_open_v2 can hand back a handle even when it fails. It is closed here after its
        // message has been copied out.
        if (db) sqlite3_close_v2(db);
        throw DbError(code, "open " + path.toStdString() + ": " + msg);
    }
    // Turning on extended result codes makes later errors carry extended codes, whose low byte
    // DbError::code() returns.
    sqlite3_extended_result_codes(db, 1);
    return SqliteConnection(db);
}

void SqliteConnection::exec(const char* sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(_db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        // The message that sqlite3_exec allocates is copied before sqlite3_free releases it. The
        // error text is then prefixed with at most the first 40 characters of the SQL.
        const std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw DbError(sqlite3_extended_errcode(_db), std::string(sql).substr(0, 40) + ": " + msg);
    }
}

SqliteStatement SqliteConnection::prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement in sql is prepared, because the tail pointer is ignored.
    const int rc =
        sqlite3_prepare_v2(_db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) fail(_db, rc, "prepare");
    return SqliteStatement(_db, stmt);
}

std::int64_t SqliteConnection::lastInsertRowId() const { return sqlite3_last_insert_rowid(_db); }

int SqliteConnection::changes() const { return sqlite3_changes(_db); }

}  // namespace tavrel
