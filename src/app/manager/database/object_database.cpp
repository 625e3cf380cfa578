#include "manager/database/object_database.h"

#include <sqlite3.h>

#include <QDateTime>
#include <algorithm>
#include <cstring>
#include <set>

#include "platform/seam/files.h"
#include "utils/log/xlog.h"
#include "utils/qt_text.h"

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("DatabaseManager");

std::string quoted(const char* identifier) {
    // Identifiers come from the schema constants only; quoting keeps names such as
    // "select" from being read as keywords.
    return std::string("\"") + identifier + "\"";
}

QString withTail(const QString& file, const char* tail) { return file + QLatin1String(tail); }

bool exists(platform::FilesApi& files, const QString& path) {
    return files.getFileAttributesW(u16(path)) != platform::kINVALID_FILE_ATTRIBUTES;
}

[[noreturn]] void keepFailed(platform::FilesApi& files, const char* what, const QString& path) {
    throw DbError(SQLITE_CANTOPEN, std::string(what) + path.toStdString() + ", error " +
                                       std::to_string(files.getLastError()));
}

// Keeps the damaged file set (Windows-form main file name) under one time-stamped name, so
// the three still belong together, and returns the new main file name. SQLite deletes the
// -wal and -shm files when the damaged connection closes, so those two are copied while it
// is still open; when a copy fails the connection is left open for the rest of the run
// rather than closed. A failed copy or move throws and leaves the damaged files where they
// are (with whatever copies were made): nothing that could still be read is lost.
QString moveAside(SqliteConnection& conn, const QString& file) {
    auto& files = platform::filesApi();
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    const auto dot = file.lastIndexOf(QLatin1Char('.'));
    const QString base = file.left(dot) + QStringLiteral(".damaged-") + stamp + file.mid(dot);
    for (const char* tail : {"-wal", "-shm"}) {
        const QString from = withTail(file, tail);
        if (exists(files, from) && !files.copyFileW(u16(from), u16(withTail(base, tail)), 1)) {
            conn.abandon();  // a close would delete the companions that could not be kept
            keepFailed(files, "cannot keep the damaged database file ", from);
        }
    }
    conn.close();
    if (!files.moveFileExW(u16(file), u16(base), platform::kMOVEFILE_WRITE_THROUGH)) {
        keepFailed(files, "cannot move the damaged database file aside: ", file);
    }
    for (const char* tail : {"-wal", "-shm"}) {
        const QString left = withTail(file, tail);
        if (exists(files, left)) files.deleteFileW(u16(left));  // its copy is kept
    }
    return base;
}

// The path SQLite opens for the Windows-form `file`.
QByteArray nativeFile(const QString& file) {
    const auto native = platform::filesApi().nativePath(u16(file));
    if (!native) throw DbError(SQLITE_CANTOPEN, "no native path for " + file.toStdString());
    return QByteArray::fromStdString(*native);
}

template <class T>
void createTable(SqliteConnection& conn) {
    using S = CollectionSchema<T>;
    const std::string table = quoted(S::name);
    std::string sql =
        "CREATE TABLE IF NOT EXISTS " + table + " (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT";
    for (const auto& p : S::properties()) {
        sql += ", " + quoted(p.name) + (p.kind == ColumnKind::text ? " TEXT" : " INTEGER");
    }
    sql += ")";
    conn.exec(sql.c_str());

    // Columns that an older file lacks are added; its rows read them as unset.
    std::set<std::string> present;
    auto info = conn.prepare("PRAGMA table_info(" + table + ")");
    while (info.step()) present.insert(info.columnText(1).toStdString());
    for (const auto& p : S::properties()) {
        if (present.count(p.name)) continue;
        const std::string alter = "ALTER TABLE " + table + " ADD COLUMN " + quoted(p.name) +
                                  (p.kind == ColumnKind::text ? " TEXT" : " INTEGER");
        conn.exec(alter.c_str());
    }
    if constexpr (!S::uniqueKey.empty()) {
        // The index is named after its columns, so a file whose key had other columns shows
        // it by the name: its index is dropped and the current one built. Keys only ever
        // gain columns, so the rows of the old key never collide under the new one.
        std::string name, columns;
        for (const char* column : S::uniqueKey) {
            name += (name.empty() ? "" : "_") + std::string(column);
            columns += (columns.empty() ? "" : ", ") + quoted(column) + " COLLATE BINARY";
        }
        std::vector<std::string> stale;
        {
            auto list = conn.prepare("PRAGMA index_list(" + table + ")");
            // Columns: seq, name, unique, origin ("c": made by CREATE INDEX), partial.
            while (list.step())
                if (list.columnInt64(2) == 1 && list.columnText(3) == QStringLiteral("c") &&
                    list.columnText(1).toStdString() != name)
                    stale.push_back(list.columnText(1).toStdString());
        }
        for (const auto& old : stale) {
            TdLog::d(kTag, QStringLiteral("unique index ") + QString::fromStdString(old) +
                               QStringLiteral(" of ") + QLatin1String(S::name) +
                               QStringLiteral(" replaced by ") + QString::fromStdString(name));
            conn.exec(("DROP INDEX " + quoted(old.c_str())).c_str());
        }
        const std::string index = "CREATE UNIQUE INDEX IF NOT EXISTS " + quoted(name.c_str()) +
                                  " ON " + table + " (" + columns + ")";
        conn.exec(index.c_str());
    }
}

}  // namespace

bool isDamagedDatabaseError(const DbError& e) {
    // Extended codes refine a primary code in their low byte (SQLITE_CORRUPT_INDEX is
    // SQLITE_CORRUPT | 3 << 8); every refinement of a damage code is damage too.
    const int primary = e.extendedCode() & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// ---- Collection ----------------------------------------------------------------------

template <class T>
Collection<T>::Collection(ObjectDatabase& db) : _db(db) {
    using S = CollectionSchema<T>;
    const std::string table = quoted(S::name);
    _columns = "\"id\"";
    std::string params = "?1";
    int n = 1;
    for (const auto& p : S::properties()) {
        _columns += ", " + quoted(p.name);
        params += ", ?" + std::to_string(++n);
    }
    // OR REPLACE removes every stored row that conflicts: the one with the same id and
    // the one with the same unique key.
    _insert = db._conn.prepare("INSERT OR REPLACE INTO " + table + " (" + _columns + ") VALUES (" +
                               params + ")");
    _selectAll = db._conn.prepare("SELECT " + _columns + " FROM " + table + " ORDER BY \"id\"");
    _delete = db._conn.prepare("DELETE FROM " + table + " WHERE \"id\" = ?1");
}

template <class T>
void Collection<T>::requireWriteTxn(const char* op) const {
    if (!_db._inWriteTxn) {
        throw DbError(SQLITE_MISUSE, std::string(op) + " on " + CollectionSchema<T>::name +
                                         " outside a write transaction");
    }
}

template <class T>
typename Collection<T>::Ptr Collection<T>::readRow(const SqliteStatement& stmt) const {
    auto record = std::make_shared<T>();
    int c = 1;
    for (const auto& p : CollectionSchema<T>::properties()) p.read(stmt, c++, *record);
    record->id = stmt.columnInt64(0);
    return record;
}

template <class T>
typename Collection<T>::List Collection<T>::findAllNow() {
    List out;
    struct Reset {
        SqliteStatement& s;
        ~Reset() { s.reset(); }
    } reset{_selectAll};
    while (_selectAll.step()) out.push_back(readRow(_selectAll));
    return out;
}

template <class T>
QCoro::Task<typename Collection<T>::List> Collection<T>::findAll() {
    co_return findAllNow();
}

template <class T>
typename Collection<T>::List Collection<T>::findWhereEqualNow(const char* property,
                                                              std::int64_t value) {
    const PropertyDef<T>* def = nullptr;
    for (const auto& p : CollectionSchema<T>::properties()) {
        if (std::strcmp(p.name, property) == 0) def = &p;
    }
    if (!def || def->kind != ColumnKind::integer) {
        throw DbError(SQLITE_MISUSE, std::string("no integer property ") + property + " on " +
                                         CollectionSchema<T>::name);
    }
    auto stmt =
        _db._conn.prepare("SELECT " + _columns + " FROM " + quoted(CollectionSchema<T>::name) +
                          " WHERE " + quoted(def->name) + " = ?1 ORDER BY \"id\"");
    stmt.bindInt64(1, value);
    List out;
    while (stmt.step()) out.push_back(readRow(stmt));
    return out;
}

template <class T>
std::int64_t Collection<T>::put(T& record) {
    requireWriteTxn("put");
    struct Reset {
        SqliteStatement& s;
        ~Reset() { s.reset(); }
    } reset{_insert};
    if (record.id == kNewRecordId)
        _insert.bindNull(1);
    else
        _insert.bindInt64(1, record.id);
    int i = 2;
    for (const auto& p : CollectionSchema<T>::properties()) p.bind(_insert, i++, record);
    _insert.step();
    record.id = _db._conn.lastInsertRowId();
    return record.id;
}

template <class T>
std::vector<std::int64_t> Collection<T>::putAll(const List& records) {
    requireWriteTxn("putAll");
    std::vector<std::int64_t> ids;
    ids.reserve(records.size());
    for (const auto& r : records) ids.push_back(put(*r));
    return ids;
}

template <class T>
bool Collection<T>::deleteById(std::int64_t id) {
    requireWriteTxn("delete");
    struct Reset {
        SqliteStatement& s;
        ~Reset() { s.reset(); }
    } reset{_delete};
    _delete.bindInt64(1, id);
    _delete.step();
    return _db._conn.changes() > 0;
}

template <class T>
int Collection<T>::deleteAll(const std::vector<std::int64_t>& ids) {
    requireWriteTxn("deleteAll");
    int removed = 0;
    for (auto id : ids) removed += deleteById(id) ? 1 : 0;
    return removed;
}

template class Collection<LocalApp>;
template class Collection<TavrelGameDao>;
template class Collection<Windows3DMedia>;

// ---- ObjectDatabase ------------------------------------------------------------------

ObjectDatabase::TxnScope::TxnScope(ObjectDatabase& db) : _db(db) {
    if (_db._inWriteTxn) {
        throw DbError(SQLITE_MISUSE, "a write transaction cannot start inside another one");
    }
    _db._conn.exec("BEGIN IMMEDIATE");
    _db._inWriteTxn = true;
}

void ObjectDatabase::TxnScope::commit() {
    _db._conn.exec("COMMIT");
    _done = true;
    _db._inWriteTxn = false;
}

ObjectDatabase::TxnScope::~TxnScope() {
    if (_done) return;
    // A failed COMMIT may already have ended the transaction.
    if (!sqlite3_get_autocommit(_db._conn.raw())) {
        sqlite3_exec(_db._conn.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    _db._inWriteTxn = false;
}

ObjectDatabase::ObjectDatabase(SqliteConnection conn, QString file)
    : _conn(std::move(conn)), _file(std::move(file)) {}

ObjectDatabase::~ObjectDatabase() {
    // Statements go before the connection.
    _localApps.reset();
    _tavrelGameDaos.reset();
    _windows3DMedias.reset();
}

QString ObjectDatabase::filePath(const QString& folder, const QString& name) {
    return folder + QLatin1Char('\\') + name + QStringLiteral(".sqlite");
}

void ObjectDatabase::createSchema(std::int64_t maxSizeBytes) {
    // Relaxed durability: a commit is atomic and survives a crash of the app, but is not
    // forced to the disk at once (it can be lost on a power cut). Persistent in the file.
    {
        auto mode = _conn.prepare("PRAGMA journal_mode=WAL");
        mode.step();
    }
    _conn.exec("PRAGMA synchronous=NORMAL");
    std::int64_t pageSize = 4096;
    {
        auto ps = _conn.prepare("PRAGMA page_size");
        if (ps.step()) pageSize = ps.columnInt64(0);
    }
    const std::string limit = "PRAGMA max_page_count=" +
                              std::to_string(std::max<std::int64_t>(1, maxSizeBytes / pageSize));
    {
        auto mpc = _conn.prepare(limit);
        mpc.step();
    }

    writeTxnSync([this] {
        createTable<LocalApp>(_conn);
        createTable<TavrelGameDao>(_conn);
        createTable<Windows3DMedia>(_conn);
    });
    _localApps.reset(new Collection<LocalApp>(*this));
    _tavrelGameDaos.reset(new Collection<TavrelGameDao>(*this));
    _windows3DMedias.reset(new Collection<Windows3DMedia>(*this));
}

std::unique_ptr<ObjectDatabase> ObjectDatabase::open(const QString& folder,
                                                     const ObjectDatabaseOptions& options) {
    const QString file = filePath(folder, options.name);
    const QString native = QString::fromUtf8(nativeFile(file));
    const char* vfs = options.vfs.empty() ? nullptr : options.vfs.c_str();
    auto conn = SqliteConnection::open(native, vfs);
    try {
        // Reading the schema is the first access to the file: a file that is no database,
        // or a damaged one, shows here.
        conn.exec("SELECT count(*) FROM sqlite_master");
    } catch (const DbError& e) {
        if (!isDamagedDatabaseError(e)) throw;
        const QString kept = moveAside(conn, file);
        TdLog::e(kTag,
                 QStringLiteral("database damaged, moved aside to ") + kept +
                     QStringLiteral(", starting with an empty one"),
                 LogError(QString::fromStdString(e.what())));
        conn = SqliteConnection::open(native, vfs);
        conn.exec("SELECT count(*) FROM sqlite_master");
    }
    std::unique_ptr<ObjectDatabase> db(new ObjectDatabase(std::move(conn), file));
    db->createSchema(options.maxSizeBytes);
    return db;
}

}  // namespace tavrel
