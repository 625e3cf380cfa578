// Storing and reading a large game table: the object database against the same rows
// written and read with plain prepared SQLite statements.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "manager/database/object_database.h"
#include "platform/linux/machine.h"

using namespace tavrel;

namespace {

// Rows per table in every benchmark below.
constexpr int kRows = 10000;

// Builds 10,000 records with distinct appIds (100000 upward), names, versions, paths and add
// times, every one selected and every second one marked newly installed; these are the fields the
// narrow raw table holds.
Collection<LocalApp>::List makeApps() {
    Collection<LocalApp>::List apps;
    apps.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        auto a = std::make_shared<LocalApp>(QString::number(100000 + i),
                                            QStringLiteral("Game number %1").arg(i),
                                            QStringLiteral("1.0.%1").arg(i));
        a->select = true;
        a->newInstalled = (i % 2) == 0;
        a->addTimeMillis = 1700000000000 + i;
        a->platformType = 3;
        a->installPath = QStringLiteral("D:\\SteamLibrary\\steamapps\\common\\Game %1").arg(i);
        a->launchCmd = QStringLiteral("steam://rungameid/%1").arg(100000 + i);
        a->exeBaseName = QStringLiteral("game%1.exe").arg(i);
        a->imageUri =
            QStringLiteral("C:\\Steam\\appcache\\librarycache\\%1_library_600x900.jpg").arg(i);
        apps.push_back(std::move(a));
    }
    return apps;
}

using BenchFolder = bench::MachineFolder;
// Each call gives a new, empty folder, so every put starts on an empty database file.
BenchFolder freshFolder() { return bench::freshMachineFolder(); }

// The same records are put again in every round, and earlier puts have set their ids (the raw
// inserts write theirs back too); each object-database put starts from new-record ids.
void resetIds(const Collection<LocalApp>::List& apps) {
    for (auto& a : apps) a->id = kNewRecordId;
}

// ---- the object database ----

void BM_ObjectDb_PutAll(benchmark::State& state) {
    // Built once, outside the timing; only the put itself is measured.
    const auto apps = makeApps();
    for (auto _ : state) {
        state.PauseTiming();
        auto db = ObjectDatabase::open(freshFolder().windows);
        resetIds(apps);
        state.ResumeTiming();
        // All 10,000 rows in one write transaction.
        db->writeTxnSync([&] { return db->localApps().putAll(apps); });
        // Closing checkpoints the WAL file into the database: not part of the put, and
        // outside the timing as the plain SQLite close is.
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ObjectDb_PutAll)->Unit(benchmark::kMillisecond);

void BM_ObjectDb_FindAll(benchmark::State& state) {
    // The table is filled once before the loop; each iteration reads all 10,000 rows back, and a
    // wrong count marks the run as failed.
    auto db = ObjectDatabase::open(freshFolder().windows);
    {
        const auto apps = makeApps();
        db->writeTxnSync([&] { return db->localApps().putAll(apps); });
    }
    for (auto _ : state) {
        auto all = db->localApps().findAllNow();
        benchmark::DoNotOptimize(all.data());
        if (all.size() != kRows) state.SkipWithError("wrong row count");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ObjectDb_FindAll)->Unit(benchmark::kMillisecond);

// ---- plain SQLite: the same table, pragmas and rows ----

const char* kCreate =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
    "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, appId TEXT, appName TEXT, version TEXT,"
    " sel INTEGER, newInstalled INTEGER, addTimeMillis INTEGER, platformType INTEGER, installPath "
    "TEXT,"
    " launchCmd TEXT, exeBaseName TEXT, imageUri TEXT);"
    "CREATE UNIQUE INDEX t_appId ON t (appId);";

// The bytes stay alive until the row is stepped, so the text is bound without a copy
// (SQLITE_STATIC), as the object database binds it.
struct Held {
    // One UTF-8 copy per bound text of the current row. Callers reserve more slots than a row
    // binds (8 for 7 texts, 32 for 18) before binding.
    std::vector<QByteArray> bytes;
};
// The explicit byte length means no terminating zero is needed; the bytes must outlive the
// sqlite3_step of this row.
void bindText(sqlite3_stmt* s, int i, const QString& v, Held& held) {
    held.bytes.push_back(v.toUtf8());
    const QByteArray& u = held.bytes.back();
    sqlite3_bind_text(s, i, u.constData(), u.size(), SQLITE_STATIC);
}

// Reads the column as UTF-8 using its byte count; a NULL column gives an empty string.
QString text(sqlite3_stmt* s, int c) {
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, c)),
                             sqlite3_column_bytes(s, c));
}

// Opens raw.sqlite in the folder and runs the whole creation script at once: WAL and NORMAL sync,
// the twelve-column table and a unique index on appId.
sqlite3* openRaw(const QString& folder) {
    sqlite3* db = nullptr;
    sqlite3_open((folder + QStringLiteral("/raw.sqlite")).toUtf8().constData(), &db);
    sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
    return db;
}

// One prepared statement reused for every row inside one immediate transaction; the NULL id lets
// SQLite assign the rowid, and OR REPLACE makes a repeated appId replace its row.
void rawInsert(sqlite3* db, const Collection<LocalApp>::List& apps) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT OR REPLACE INTO t (id, appId, appName, version, sel, newInstalled, addTimeMillis,"
        " platformType, installPath, launchCmd, exeBaseName, imageUri)"
        " VALUES (NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        -1, &s, nullptr);
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    Held held;
    for (const auto& a : apps) {
        // The previous row's bytes are released only here, after its step and reset.
        held.bytes.clear();
        held.bytes.reserve(8);
        bindText(s, 1, a->appId, held);
        bindText(s, 2, a->appName, held);
        bindText(s, 3, a->version, held);
        sqlite3_bind_int64(s, 4, *a->select ? 1 : 0);
        sqlite3_bind_int64(s, 5, *a->newInstalled ? 1 : 0);
        sqlite3_bind_int64(s, 6, *a->addTimeMillis);
        sqlite3_bind_int64(s, 7, a->platformType);
        bindText(s, 8, *a->installPath, held);
        bindText(s, 9, *a->launchCmd, held);
        bindText(s, 10, *a->exeBaseName, held);
        bindText(s, 11, *a->imageUri, held);
        sqlite3_step(s);
        sqlite3_reset(s);
        // The assigned rowid is written back into the record, as a put does.
        a->id = sqlite3_last_insert_rowid(db);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(s);
}

void BM_RawSqlite_PreparedInsert(benchmark::State& state) {
    const auto apps = makeApps();
    for (auto _ : state) {
        state.PauseTiming();
        // Opening and creating the table stay outside the timing, as the object database's open
        // does.
        sqlite3* db = openRaw(freshFolder().native);
        state.ResumeTiming();
        rawInsert(db, apps);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RawSqlite_PreparedInsert)->Unit(benchmark::kMillisecond);

// Plain SQLite writing the object database's own table (every column of the record,
// absent values as NULL), with the same pragmas and binding: what a put-all of the full
// record costs without the object database. The database is made, opened and its statement
// prepared before the clock starts, and closed after it stops, as for the object database.
struct RawPutAll {
    // Seconds covers the transaction only; width is the bound parameters plus the id column; error
    // stays empty on success.
    double seconds = 0;
    int width = 0;
    std::string error;
};
// Builds an INSERT over the object database's LocalApp table: six fixed columns, 15 optional texts
// and 4 optional flags, 25 parameters in all. Column names are quoted because one of them, select,
// is an SQL keyword.
RawPutAll rawPutAllColumnsOfTheRecord(const Collection<LocalApp>::List& apps) {
    struct Text {
        const char* column;
        std::optional<QString> LocalApp::*field;
    };
    struct Flag {
        const char* column;
        std::optional<bool> LocalApp::*field;
    };
    // Each column paired with a member pointer to its optional field, so binding walks one table
    // instead of naming every field.
    static const Text texts[] = {
        {"imageUri", &LocalApp::imageUri},
        {"configurationImageUri", &LocalApp::configurationImageUri},
        {"bgImageUri", &LocalApp::bgImageUri},
        {"configurationBackgroundUri", &LocalApp::configurationBackgroundUri},
        {"headerImageUri", &LocalApp::headerImageUri},
        {"iconPath", &LocalApp::iconPath},
        {"installPath", &LocalApp::installPath},
        {"launchCmd", &LocalApp::launchCmd},
        {"launchParams", &LocalApp::launchParams},
        {"uninstallCmd", &LocalApp::uninstallCmd},
        {"exeBaseName", &LocalApp::exeBaseName},
        {"exeDesc", &LocalApp::exeDesc},
        {"exeProduceName", &LocalApp::exeProduceName},
        {"exeCopyright", &LocalApp::exeCopyright},
        {"exeOriginName", &LocalApp::exeOriginName}};
    static const Flag flags[] = {{"select", &LocalApp::select},
                                 {"newInstalled", &LocalApp::newInstalled},
                                 {"smallIcon", &LocalApp::smallIcon},
                                 {"use3D", &LocalApp::use3D}};
    std::string columns = "appId, appName, version, platformType, installTimeMillis, addTimeMillis";
    for (const auto& t : texts) columns += std::string(", \"") + t.column + "\"";
    for (const auto& f : flags) columns += std::string(", \"") + f.column + "\"";
    // 6 + 15 + 4 = 25 placeholders after the NULL id.
    const int count = 6 + static_cast<int>(std::size(texts) + std::size(flags));
    std::string marks = "?";
    for (int i = 1; i < count; ++i) marks += ", ?";
    const std::string insert =
        "INSERT INTO LocalApp (id, " + columns + ") VALUES (NULL, " + marks + ")";
    RawPutAll out;
    const BenchFolder folder = freshFolder();
    // Opening and closing the object database creates default.sqlite and its LocalApp table in the
    // folder, which the raw connection then writes into.
    ObjectDatabase::open(folder.windows).reset();  // the table, as the app makes it
    sqlite3* db = nullptr;
    sqlite3_open((folder.native + QStringLiteral("/default.sqlite")).toUtf8().constData(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* s = nullptr;
    // A table whose columns differ from this list fails here; the message goes back to the caller,
    // which skips the benchmark.
    if (sqlite3_prepare_v2(db, insert.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        out.error = sqlite3_errmsg(db);
        sqlite3_close(db);
        return out;
    }
    // 25 parameters plus id gives 26.
    out.width = sqlite3_bind_parameter_count(s) + 1;
    // The clock covers BEGIN through COMMIT, not the open, prepare, finalize or close.
    const auto start = std::chrono::steady_clock::now();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    Held held;
    for (const auto& a : apps) {
        held.bytes.clear();
        held.bytes.reserve(32);
        bindText(s, 1, a->appId, held);
        bindText(s, 2, a->appName, held);
        bindText(s, 3, a->version, held);
        sqlite3_bind_int64(s, 4, a->platformType);
        int i = 5;
        // Parameters 5 and 6: the install and add times, NULL where the record has none.
        for (const auto& v : {a->installTimeMillis, a->addTimeMillis}) {
            if (v)
                sqlite3_bind_int64(s, i, *v);
            else
                sqlite3_bind_null(s, i);
            ++i;
        }
        for (const auto& t : texts) {
            // An absent field is bound as NULL, matching the table's absent values.
            if (const auto& v = (*a).*t.field)
                bindText(s, i, *v, held);
            else
                sqlite3_bind_null(s, i);
            ++i;
        }
        for (const auto& f : flags) {
            if (const auto& v = (*a).*f.field)
                sqlite3_bind_int64(s, i, *v ? 1 : 0);
            else
                sqlite3_bind_null(s, i);
            ++i;
        }
        // Only the first failing step's message is kept; the loop carries on with the remaining
        // rows.
        if (sqlite3_step(s) != SQLITE_DONE && out.error.empty()) out.error = sqlite3_errmsg(db);
        sqlite3_reset(s);
        a->id = sqlite3_last_insert_rowid(db);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

// The object database's put-all of the same records into a fresh file, timed alike.
double objectDbPutAll(const Collection<LocalApp>::List& apps) {
    auto db = ObjectDatabase::open(freshFolder().windows);
    resetIds(apps);
    const auto start = std::chrono::steady_clock::now();
    db->writeTxnSync([&] { return db->localApps().putAll(apps); });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    db.reset();  // the checkpoint on close is not part of the put
    return seconds;
}

void BM_RawSqlite_PreparedInsertAllColumnsOfTheRecord(benchmark::State& state) {
    const auto apps = makeApps();
    int width = 0;
    for (auto _ : state) {
        const RawPutAll raw = rawPutAllColumnsOfTheRecord(apps);
        if (!raw.error.empty()) {
            state.SkipWithError(raw.error.c_str());
            return;
        }
        // Manual time: each iteration reports only the transaction's seconds, so folder creation
        // and closing are not counted.
        state.SetIterationTime(raw.seconds);
        width = raw.width;
    }
    // The parameter count plus the id, 26 for the table the statement was built on.
    state.counters["columns"] = width;
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RawSqlite_PreparedInsertAllColumnsOfTheRecord)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The put-all and its raw baseline side by side, the order alternating pair by pair, so the
// shared machine's drifting load falls on both alike; the ratio (ours over raw, lower is
// better) is the median of the pairs' ratios, with the pairs' min and max beside it.
void BM_PutAll_ObjectDbAgainstRawSqlite(benchmark::State& state) {
    const auto apps = makeApps();
    std::vector<double> ratios, ours, raws;
    for (auto _ : state) {
        // Nine pairs; odd pairs run raw first, even pairs run the object database first (five such
        // pairs against four), so neither side always runs on a warm or a cold machine.
        for (int pair = 0; pair < 9; ++pair) {
            double o = 0;
            RawPutAll r;
            if (pair % 2) {
                r = rawPutAllColumnsOfTheRecord(apps);
                o = objectDbPutAll(apps);
            } else {
                o = objectDbPutAll(apps);
                r = rawPutAllColumnsOfTheRecord(apps);
            }
            if (!r.error.empty()) {
                state.SkipWithError(r.error.c_str());
                return;
            }
            ours.push_back(o * 1e3);
            raws.push_back(r.seconds * 1e3);
            // Per-pair ratio: 60 ms ours against 40 ms raw gives 1.5. With a single iteration
            // there are nine ratios, and the reported median is the fifth in sorted order.
            ratios.push_back(o / r.seconds);
        }
    }
    bench::report(state, "ratio", bench::spreadOf(ratios));
    bench::report(state, "ours_ms", bench::spreadOf(ours));
    bench::report(state, "raw_ms", bench::spreadOf(raws));
    state.counters["load"] = bench::loadNow();
}
BENCHMARK(BM_PutAll_ObjectDbAgainstRawSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RawSqlite_SelectAll(benchmark::State& state) {
    // Filled once with the narrow raw table; the statement is prepared once, then stepped to its
    // end and reset in every iteration.
    sqlite3* db = openRaw(freshFolder().native);
    rawInsert(db, makeApps());
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(
        db,
        "SELECT id, appId, appName, version, sel, newInstalled, addTimeMillis, platformType,"
        " installPath, launchCmd, exeBaseName, imageUri FROM t ORDER BY id",
        -1, &s, nullptr);
    for (auto _ : state) {
        Collection<LocalApp>::List all;
        while (sqlite3_step(s) == SQLITE_ROW) {
            auto a = std::make_shared<LocalApp>(text(s, 1), text(s, 2), text(s, 3));
            a->id = sqlite3_column_int64(s, 0);
            // Stored as 1 and 0; anything other than 1 reads as false.
            a->select = sqlite3_column_int64(s, 4) == 1;
            a->newInstalled = sqlite3_column_int64(s, 5) == 1;
            a->addTimeMillis = sqlite3_column_int64(s, 6);
            a->platformType = sqlite3_column_int64(s, 7);
            a->installPath = text(s, 8);
            a->launchCmd = text(s, 9);
            a->exeBaseName = text(s, 10);
            a->imageUri = text(s, 11);
            all.push_back(std::move(a));
        }
        sqlite3_reset(s);
        benchmark::DoNotOptimize(all.data());
        if (all.size() != kRows) state.SkipWithError("wrong row count");
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RawSqlite_SelectAll)->Unit(benchmark::kMillisecond);

// Plain SQLite reading the object database's own table: every column of the record, absent
// values as NULL, into the same records. Beside the narrow table above, this shows what the
// object database itself adds to a read of the full record.
void BM_RawSqlite_SelectAllColumnsOfTheRecord(benchmark::State& state) {
    // The object database writes the rows, then plain SQLite reads its default.sqlite file
    // directly.
    const BenchFolder folder = freshFolder();
    {
        auto db = ObjectDatabase::open(folder.windows);
        const auto apps = makeApps();
        db->writeTxnSync([&] { return db->localApps().putAll(apps); });
    }
    sqlite3* db = nullptr;
    sqlite3_open((folder.native + QStringLiteral("/default.sqlite")).toUtf8().constData(), &db);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM LocalApp ORDER BY id", -1, &s, nullptr);
    std::map<std::string, int> at;
    // Columns are found by name from the prepared statement, so the order of the table's columns
    // does not matter; a name the table lacks gives -1.
    for (int c = 0; c < sqlite3_column_count(s); ++c) at[sqlite3_column_name(s, c)] = c;
    const auto col = [&](const char* name) {
        const auto it = at.find(name);
        return it == at.end() ? -1 : it->second;
    };
    struct Text {
        int c;
        std::optional<QString> LocalApp::*field;
    };
    struct Flag {
        int c;
        std::optional<bool> LocalApp::*field;
    };
    const Text texts[] = {
        {col("imageUri"), &LocalApp::imageUri},
        {col("configurationImageUri"), &LocalApp::configurationImageUri},
        {col("bgImageUri"), &LocalApp::bgImageUri},
        {col("configurationBackgroundUri"), &LocalApp::configurationBackgroundUri},
        {col("headerImageUri"), &LocalApp::headerImageUri},
        {col("iconPath"), &LocalApp::iconPath},
        {col("installPath"), &LocalApp::installPath},
        {col("launchCmd"), &LocalApp::launchCmd},
        {col("launchParams"), &LocalApp::launchParams},
        {col("uninstallCmd"), &LocalApp::uninstallCmd},
        {col("exeBaseName"), &LocalApp::exeBaseName},
        {col("exeDesc"), &LocalApp::exeDesc},
        {col("exeProduceName"), &LocalApp::exeProduceName},
        {col("exeCopyright"), &LocalApp::exeCopyright},
        {col("exeOriginName"), &LocalApp::exeOriginName}};
    const Flag flags[] = {{col("select"), &LocalApp::select},
                          {col("newInstalled"), &LocalApp::newInstalled},
                          {col("smallIcon"), &LocalApp::smallIcon},
                          {col("use3D"), &LocalApp::use3D}};
    const int cId = col("id"), cAppId = col("appId"), cName = col("appName"),
              cVersion = col("version"), cInstall = col("installTimeMillis"),
              cAdd = col("addTimeMillis"), cPlatform = col("platformType");
    // Without these five columns no record can be built, so the benchmark is skipped.
    if (cId < 0 || cAppId < 0 || cName < 0 || cVersion < 0 || cPlatform < 0) {
        state.SkipWithError("unexpected table shape");
        return;
    }
    for (auto _ : state) {
        Collection<LocalApp>::List all;
        while (sqlite3_step(s) == SQLITE_ROW) {
            auto a = std::make_shared<LocalApp>(text(s, cAppId), text(s, cName), text(s, cVersion));
            a->id = sqlite3_column_int64(s, cId);
            a->platformType = sqlite3_column_int64(s, cPlatform);
            // A time column that is absent or NULL leaves the record's field unset.
            for (const int c : {cInstall, cAdd}) {
                if (c < 0 || sqlite3_column_type(s, c) == SQLITE_NULL) continue;
                (c == cInstall ? a->installTimeMillis : a->addTimeMillis) =
                    sqlite3_column_int64(s, c);
            }
            for (const auto& t : texts)
                if (t.c >= 0 && sqlite3_column_type(s, t.c) != SQLITE_NULL)
                    (*a).*t.field = text(s, t.c);
            for (const auto& f : flags) {
                if (f.c < 0 || sqlite3_column_type(s, f.c) == SQLITE_NULL) continue;
                const auto v = sqlite3_column_int64(s, f.c);
                // Only 0 and 1 are taken as a flag; any other value leaves the field unset.
                if (v == 0 || v == 1) (*a).*f.field = v == 1;
            }
            all.push_back(std::move(a));
        }
        sqlite3_reset(s);
        benchmark::DoNotOptimize(all.data());
        if (all.size() != kRows) state.SkipWithError("wrong row count");
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RawSqlite_SelectAllColumnsOfTheRecord)->Unit(benchmark::kMillisecond);

}  // namespace

// No Qt application here; the first freshMachineFolder call sets up the shared machine root for
// the whole run.
BENCHMARK_MAIN();
