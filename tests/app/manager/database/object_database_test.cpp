/*
 * Exercises ObjectDatabase through its three collections: field-for-field round trips, persistence
 * across reopen, replacing unique keys, id allocation, deletion counts, the select filter,
 * transaction rules, the size limit, migration of older files, decoding of odd stored values, and
 * value binding. Each test gets a fresh database folder from DbFixture. Writes go through writeTxn
 * and reads through findAll, and both are driven to completion by runTask. Several tests use
 * rawExec to change the file underneath an open database, which shows how values written by other
 * code or older versions are read back.
 */
#include "manager/database/object_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <limits>
#include <stdexcept>

#include "../task_fixture.h"
#include "db_fixture.h"
#include "support/qt_test_util.h"

using namespace tavrel;
using tavrel::test::failsWith;
using tavrel::test::runTask;

namespace {

// A record that has never been stored has this id. Integer columns with no stored value also read
// back as this value (see platformType and gameType below).
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();

// Every optional field is set, and the name includes non-ASCII characters, so a round trip shows
// that each column is written and read back with its value intact.
std::shared_ptr<LocalApp> fullLocalApp() {
    auto a = std::make_shared<LocalApp>(QStringLiteral("570"), QStringLiteral("Dota ✓ 日本"),
                                        QStringLiteral("1.2.3"));
    a->select = true;
    a->newInstalled = false;
    // A zero must come back as zero, not be taken for an absent value.
    a->installTimeMillis = 0;
    a->addTimeMillis = 1700000000123;
    a->platformType = 3;
    a->imageUri = QStringLiteral("C:\\steam\\img.jpg");
    a->configurationImageUri = QStringLiteral("https://x/tile.png");
    a->bgImageUri = QStringLiteral("C:\\steam\\bg.jpg");
    a->configurationBackgroundUri = QStringLiteral("https://x/bg.png");
    a->headerImageUri = QStringLiteral("C:\\steam\\header.jpg");
    a->iconPath = QStringLiteral("");  // present but empty is not absent
    a->smallIcon = true;
    a->installPath = QStringLiteral("D:\\Games\\Dota 2");
    a->launchCmd = QStringLiteral("steam://rungameid/570");
    a->launchParams = QStringLiteral("-novid");
    a->uninstallCmd = QStringLiteral("steam://uninstall/570");
    a->exeBaseName = QStringLiteral("dota2.exe");
    a->use3D = false;
    a->exeDesc = QStringLiteral("desc");
    a->exeProduceName = QStringLiteral("product");
    a->exeCopyright = QStringLiteral("(c)");
    a->exeOriginName = QStringLiteral("orig.exe");
    return a;
}

std::shared_ptr<TavrelGameDao> fullGameDao() {
    auto g = std::make_shared<TavrelGameDao>(42, QStringLiteral("Game"), 1, 2, 1);
    g->platformGameId = QStringLiteral("570");
    g->platformGameSubId = QStringLiteral("sub");
    g->modRelativePath = QStringLiteral("bin\\win64");
    g->useConfigFile = true;
    g->configPathType = 2;
    g->configUrl = QStringLiteral("https://x/c.ini");
    g->configRelativePath = QStringLiteral("cfg\\c.ini");
    g->configStateCode = -1;
    // The largest int64 here, the negative configStateCode above, and the large media size below
    // check that 64-bit signed values are stored without truncation.
    g->modVersion = std::numeric_limits<std::int64_t>::max();
    g->configVersion = 7;
    g->tutorialUrl = QStringLiteral("https://x/t");
    g->backgroundImageUrl = QStringLiteral("https://x/b");
    g->coverImageUrl = QStringLiteral("https://x/c");
    g->prefer3D = false;
    g->showTag = 3;
    return g;
}

std::shared_ptr<Windows3DMedia> fullMedia() {
    auto m = std::make_shared<Windows3DMedia>(
        QStringLiteral("a.mp4"), QStringLiteral("E:\\v\\a.mp4"), 123456789012, 1700000000000);
    m->is3D = true;
    m->videoLength = 3600;
    m->videoThumbnailPath = QStringLiteral("E:\\t\\a.jpg");
    m->videoWidth = 3840;
    m->videoHeight = 1080;
    m->spliceType = Win3dMediaSplice::full;
    m->encodeFormat = QStringLiteral("h264");
    return m;
}

// Stores the records in one transaction and expects them back field for field, in id
// order, with the ids written into the caller's objects.
template <class T>
void expectRoundTrip(ObjectDatabase& db, Collection<T>& c,
                     const std::vector<std::shared_ptr<T>>& records) {
    // The records must start unstored, so the ids checked after the put can only come from putAll.
    for (const auto& r : records) EXPECT_EQ(r->id, kMin64);
    // putAll returns one id per record in input order and also writes each id into its record.
    const auto ids = runTask(db.writeTxn([&] { return c.putAll(records); }));
    ASSERT_EQ(ids.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i]->id, ids[i]);
        EXPECT_NE(ids[i], kMin64);
    }
    // findAll returns records in id order. Because the batch got ascending ids, stored[i] pairs
    // with records[i].
    const auto stored = runTask(c.findAll());
    ASSERT_EQ(stored.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        // The comparison covers every field, so a column that is dropped or altered on the way
        // fails here.
        EXPECT_EQ(*stored[i], *records[i]) << "record " << i;
        EXPECT_NE(stored[i].get(), records[i].get());  // fresh objects owned by the caller
    }
}

using ObjectDatabaseTest = tavrel::test::DbFixture;

TEST_F(ObjectDatabaseTest, FirstOpenCreatesEmptyCollections) {
    auto db = openDb();
    EXPECT_TRUE(runTask(db->localApps().findAll()).empty());
    EXPECT_TRUE(runTask(db->tavrelGameDaos().findAll()).empty());
    EXPECT_TRUE(runTask(db->windows3DMedias().findAll()).empty());
    EXPECT_TRUE(QFile::exists(dbFile()));
}

// The short constructors leave every optional field unset, and those fields must come back unset
// rather than filled with defaults.
TEST_F(ObjectDatabaseTest, EveryFieldRoundTripsPresentAndAbsent) {
    auto db = openDb();
    expectRoundTrip(
        *db, db->localApps(),
        {fullLocalApp(),
         std::make_shared<LocalApp>(QStringLiteral("b"), QStringLiteral(""), QStringLiteral(""))});
    expectRoundTrip(
        *db, db->tavrelGameDaos(),
        {fullGameDao(), std::make_shared<TavrelGameDao>(43, QStringLiteral(""), 0, 0, 0)});
    auto half = std::make_shared<Windows3DMedia>(QStringLiteral("b"), QStringLiteral("p"), 0, 0);
    half->spliceType = Win3dMediaSplice::half;
    expectRoundTrip(
        *db, db->windows3DMedias(),
        {fullMedia(), half,
         std::make_shared<Windows3DMedia>(QStringLiteral(""), QStringLiteral(""), 0, 0)});
}

// The inner block destroys the first ObjectDatabase before the second open, so the record must
// come from the file on disk.
TEST_F(ObjectDatabaseTest, DataSurvivesReopen) {
    auto app = fullLocalApp();
    {
        auto db = openDb();
        runTask(db->writeTxn([&] { return db->localApps().put(*app); }));
    }
    auto db = openDb();
    const auto stored = runTask(db->localApps().findAll());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(*stored[0], *app);
}

// A put whose unique key equals a stored record's replaces that record.
struct KeyCase {
    const char* name;
    QString first;
    QString second;
    std::size_t rowsAfter;
};

TEST_F(ObjectDatabaseTest, AppIdIsAReplacingCaseSensitiveKey) {
    const KeyCase cases[] = {
        {"same key", QStringLiteral("570"), QStringLiteral("570"), 1},
        {"letter case differs", QStringLiteral("abc"), QStringLiteral("ABC"), 2},
        {"empty text is a key", QStringLiteral(""), QStringLiteral(""), 1},
        {"different keys", QStringLiteral("1"), QStringLiteral("2"), 2},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case opens its own subfolder, so earlier cases leave no rows behind. The native
        // folder is created first because open fails on a folder that does not exist.
        const QString caseFolder = winFolder() + QStringLiteral("\\") + QString::fromLatin1(k.name);
        std::filesystem::create_directories(folder().toStdString() + "/" + k.name);
        auto db = ObjectDatabase::open(caseFolder);
        auto& c = db->localApps();
        auto a = std::make_shared<LocalApp>(k.first, QStringLiteral("first"), QStringLiteral(""));
        auto b = std::make_shared<LocalApp>(k.second, QStringLiteral("second"), QStringLiteral(""));
        runTask(db->writeTxn([&] { return c.put(*a); }));
        runTask(db->writeTxn([&] { return c.put(*b); }));
        const auto stored = runTask(c.findAll());
        ASSERT_EQ(stored.size(), k.rowsAfter);
        // The second put always has the highest id, so it is last in id order whether it replaced
        // the first record or was added beside it.
        EXPECT_EQ(stored.back()->appName, QStringLiteral("second"));
        EXPECT_EQ(stored.back()->id, b->id);
        if (k.rowsAfter == 1) {
            // Replacing removes the old row and stores the new one under a fresh id instead of
            // overwriting the old row in place.
            EXPECT_GT(b->id, a->id);  // the new record got a new id
        }
    }
}

// A put of an object that already holds a stored id updates that row and keeps the id. A different
// object with the same gameId 7 replaces the row and gets a new, higher id.
TEST_F(ObjectDatabaseTest, GameIdReplacesAndPutWithStoredIdUpdatesInPlace) {
    auto db = openDb();
    auto& c = db->tavrelGameDaos();
    auto a = std::make_shared<TavrelGameDao>(7, QStringLiteral("old"), 1, 1, 1);
    runTask(db->writeTxn([&] { return c.put(*a); }));
    const auto firstId = a->id;

    a->gameName = QStringLiteral("renamed");
    runTask(db->writeTxn([&] { return c.put(*a); }));
    EXPECT_EQ(a->id, firstId);

    auto fresh = std::make_shared<TavrelGameDao>(7, QStringLiteral("fresh"), 1, 1, 1);
    runTask(db->writeTxn([&] { return c.put(*fresh); }));
    const auto stored = runTask(c.findAll());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->gameName, QStringLiteral("fresh"));
    EXPECT_GT(stored[0]->id, firstId);
}

TEST_F(ObjectDatabaseTest, PutAllLaterDuplicateWinsAndIdsAreNeverReused) {
    auto db = openDb();
    auto& c = db->localApps();
    Collection<LocalApp>::List batch = {
        std::make_shared<LocalApp>(QStringLiteral("x"), QStringLiteral("one"), QStringLiteral("")),
        std::make_shared<LocalApp>(QStringLiteral("y"), QStringLiteral("two"), QStringLiteral("")),
        std::make_shared<LocalApp>(QStringLiteral("x"), QStringLiteral("three"),
                                   QStringLiteral("")),
    };
    // Three ids come back even though only two rows remain.
    const auto ids = runTask(db->writeTxn([&] { return c.putAll(batch); }));
    ASSERT_EQ(ids.size(), 3u);
    auto stored = runTask(c.findAll());
    ASSERT_EQ(stored.size(), 2u);
    // The third record, key "x", replaced the first within the same batch and got an id after "y",
    // so the order is "two", then "three".
    EXPECT_EQ(stored[0]->appName, QStringLiteral("two"));
    EXPECT_EQ(stored[1]->appName, QStringLiteral("three"));

    // Delete the record with the highest id: a new record still gets a higher one.
    const auto highest = stored[1]->id;
    // Ids are never reused: after the highest id is deleted, the next record still gets a higher
    // id, not the freed one.
    EXPECT_TRUE(runTask(db->writeTxn([&] { return c.deleteById(highest); })));
    auto next =
        std::make_shared<LocalApp>(QStringLiteral("z"), QStringLiteral(""), QStringLiteral(""));
    runTask(db->writeTxn([&] { return c.put(*next); }));
    EXPECT_GT(next->id, highest);
}

TEST_F(ObjectDatabaseTest, DeleteCountsOnlyStoredRecords) {
    auto db = openDb();
    auto& c = db->windows3DMedias();
    auto a = fullMedia();
    auto b = fullMedia();
    runTask(db->writeTxn([&] { return c.putAll({a, b}); }));
    // Deleting an id that is not stored returns false.
    EXPECT_FALSE(runTask(db->writeTxn([&] { return c.deleteById(b->id + 100); })));
    // Of a->id, a->id again and a missing id, only the first removes a row. The duplicate and the
    // missing id add nothing, so the count is 1.
    EXPECT_EQ(runTask(db->writeTxn([&] { return c.deleteAll({a->id, a->id, b->id + 100}); })), 1);
    const auto stored = runTask(c.findAll());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->id, b->id);
}

TEST_F(ObjectDatabaseTest, SelectFilterMatchesOnlyTrueInIdOrder) {
    auto db = openDb();
    auto& c = db->localApps();
    Collection<LocalApp>::List apps;
    // Records 0 to 3 get true, false, absent and true. The raw update below turns record 1's false
    // into 2.
    const std::optional<bool> selects[] = {true, false, std::nullopt, true};
    for (int i = 0; i < 4; ++i) {
        apps.push_back(
            std::make_shared<LocalApp>(QString::number(i), QStringLiteral(""), QStringLiteral("")));
        apps.back()->select = selects[i];
    }
    runTask(db->writeTxn([&] { return c.putAll(apps); }));
    // A stored value other than 0 or 1 reads as absent and must not match either.
    rawExec("UPDATE \"LocalApp\" SET \"select\" = 2 WHERE \"appId\" = '1'");

    // Only the records whose stored value is exactly 1 match, which gives ids "0" and "3" in that
    // order.
    const auto selected = runTask(c.filter().selectEqualTo(true).findAll());
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_EQ(selected[0]->appId, QStringLiteral("0"));
    EXPECT_EQ(selected[1]->appId, QStringLiteral("3"));
    // No record holds false any more: record 1 now holds 2 and record 2 holds nothing, so the
    // false filter finds nothing.
    EXPECT_TRUE(runTask(c.filter().selectEqualTo(false).findAll()).empty());
}

TEST_F(ObjectDatabaseTest, ChangesOutsideATransactionAreRefused) {
    auto db = openDb();
    auto& c = db->localApps();
    LocalApp a(QStringLiteral("a"), QStringLiteral(""), QStringLiteral(""));
    // Each write throws at the call itself, and the id of a stays unset.
    EXPECT_THROW(c.put(a), DbError);
    EXPECT_THROW(c.putAll({std::make_shared<LocalApp>(a)}), DbError);
    EXPECT_THROW(c.deleteById(1), DbError);
    EXPECT_THROW(c.deleteAll({1}), DbError);
    EXPECT_EQ(a.id, kMin64);
    EXPECT_TRUE(runTask(c.findAll()).empty());
}

TEST_F(ObjectDatabaseTest, FailedTransactionRollsBackAndReachesTheCaller) {
    auto db = openDb();
    auto& c = db->localApps();
    auto kept =
        std::make_shared<LocalApp>(QStringLiteral("kept"), QStringLiteral(""), QStringLiteral(""));
    runTask(db->writeTxn([&] { return c.put(*kept); }));

    // An error thrown by the body after a put.
    EXPECT_TRUE(failsWith<std::runtime_error>(db->writeTxn([&] {
        LocalApp a(QStringLiteral("lost"), QStringLiteral(""), QStringLiteral(""));
        c.put(a);
        c.deleteById(kept->id);
        throw std::runtime_error("body failed");
    })));

    // A transaction started inside another's body.
    bool innerRefused = false;
    EXPECT_TRUE(failsWith<DbError>(db->writeTxn([&] {
        LocalApp a(QStringLiteral("lost too"), QStringLiteral(""), QStringLiteral(""));
        c.put(a);
        try {
            // A nested transaction throws DbError. The body rethrows it, so the outer transaction
            // fails and rolls back "lost too" as well.
            db->writeTxnSync([] {});
        } catch (const DbError&) {
            innerRefused = true;
            throw;
        }
    })));
    EXPECT_TRUE(innerRefused);

    const auto stored = runTask(c.findAll());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->appId, QStringLiteral("kept"));
    // No transaction is left open after either failure, so the next writeTxn below runs and
    // returns its value.
    EXPECT_FALSE(db->inWriteTxn());
    // The database takes transactions again afterwards.
    EXPECT_EQ(runTask(db->writeTxn([] { return 5; })), 5);
}

TEST_F(ObjectDatabaseTest, SizeLimitFailsTheWholeBatch) {
    ObjectDatabaseOptions small;
    // The limit is 64 KiB. The batch below holds 200 names of 1000 characters each, about 200 KB,
    // so it cannot fit.
    small.maxSizeBytes = 64 * 1024;
    auto db = openDb(small);
    auto& c = db->localApps();
    auto kept =
        std::make_shared<LocalApp>(QStringLiteral("kept"), QStringLiteral(""), QStringLiteral(""));
    runTask(db->writeTxn([&] { return c.put(*kept); }));

    Collection<LocalApp>::List big;
    for (int i = 0; i < 200; ++i) {
        big.push_back(std::make_shared<LocalApp>(QString::number(i), QString(1000, u'n'),
                                                 QStringLiteral("")));
    }
    const auto failure = tavrel::test::failureOf(db->writeTxn([&] { return c.putAll(big); }));
    ASSERT_TRUE(failure) << "a batch beyond the size limit was stored";
    try {
        std::rethrow_exception(failure);
    } catch (const DbError& e) {
        // The limit surfaces as SQLITE_FULL. No part of the batch remains, and only the earlier
        // record is left.
        EXPECT_EQ(e.code(), SQLITE_FULL) << e.what();
    }
    const auto stored = runTask(c.findAll());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->appId, QStringLiteral("kept"));
}

TEST_F(ObjectDatabaseTest, OldFileGainsNewColumnsAndOldRowsReadDefaults) {
    // A file from a version whose LocalApp had only a few properties.
    rawExec(
        "CREATE TABLE \"LocalApp\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"appId\" TEXT, "
        "\"appName\" TEXT, \"select\" INTEGER);"
        "INSERT INTO \"LocalApp\" (\"appId\", \"appName\", \"select\") VALUES ('570', 'Old', 1);");
    auto db = openDb();
    auto stored = runTask(db->localApps().findAll());
    ASSERT_EQ(stored.size(), 1u);
    const auto& old = *stored[0];
    EXPECT_EQ(old.appId, QStringLiteral("570"));
    EXPECT_EQ(old.appName, QStringLiteral("Old"));
    EXPECT_EQ(old.select, std::optional<bool>(true));
    // A missing text column reads as an empty string, not a null one. A missing integer reads as
    // kMin64, and a missing optional reads as absent.
    EXPECT_TRUE(old.version.isEmpty());
    EXPECT_FALSE(old.version.isNull());
    EXPECT_EQ(old.platformType, kMin64);
    EXPECT_FALSE(old.use3D.has_value());
    EXPECT_FALSE(old.launchCmd.has_value());

    // The added columns take new data; the old row, without a launcher, is another game.
    auto fresh = fullLocalApp();
    // fresh has platformType 3, while the old row has none. Their keys differ, so fresh gets a
    // second row even though both use appId 570.
    runTask(db->writeTxn([&] { return db->localApps().put(*fresh); }));
    stored = runTask(db->localApps().findAll());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]->appName, QStringLiteral("Old"));
    EXPECT_EQ(*stored[1], *fresh);
    runTask(db->writeTxn([&] { return db->localApps().put(*fullLocalApp()); }));
    stored = runTask(db->localApps().findAll());
    // Putting an equal record again matches fresh on appId and platformType, so it replaces that
    // row under a higher id.
    ASSERT_EQ(stored.size(), 2u);  // the same game replaces its row
    EXPECT_GT(stored[1]->id, fresh->id);
}

// A file whose LocalApp key was the launcher's id alone: at open the key becomes the id on
// its launcher, the rows stay, and a game of another launcher with the same id gets a row.
TEST_F(ObjectDatabaseTest, OldAppIdKeyBecomesIdAndLauncher) {
    // Before migration, the unique index covers appId alone, so a second game with id 570 on
    // another launcher could not be stored.
    rawExec(
        "CREATE TABLE \"LocalApp\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"appId\" TEXT, "
        "\"appName\" TEXT, \"platformType\" INTEGER);"
        "CREATE UNIQUE INDEX \"appId\" ON \"LocalApp\" (\"appId\" COLLATE BINARY);"
        "INSERT INTO \"LocalApp\" (\"appId\", \"appName\", \"platformType\") VALUES "
        "('570', 'Steam game', 3), ('abc', 'Epic game', 4);");
    for (int open = 0; open < 2; ++open) {  // the second open finds the file migrated
        SCOPED_TRACE(open);
        auto db = openDb();
        auto& c = db->localApps();
        auto stored = runTask(c.findAll());
        // The first open finds the two old rows. The second finds those plus the platformType 5
        // record added on the first pass.
        ASSERT_EQ(stored.size(), static_cast<std::size_t>(2 + open));
        if (open == 0) {
            EXPECT_EQ(stored[0]->appName, QStringLiteral("Steam game"));
            EXPECT_EQ(stored[1]->appName, QStringLiteral("Epic game"));
            LocalApp plorix(QStringLiteral("570"), QStringLiteral("Plorix game"), QString());
            plorix.platformType = 5;
            runTask(db->writeTxn([&] { return c.put(plorix); }));
        }
        LocalApp steam(QStringLiteral("570"), QStringLiteral("Steam game"), QString());
        steam.platformType = 3;
        // The Steam record matches only the row with appId 570 and platformType 3. That row gets a
        // new id and moves to the end, and the platformType 5 row is left alone.
        runTask(db->writeTxn([&] { return c.put(steam); }));  // replaces its own row only
        stored = runTask(c.findAll());
        ASSERT_EQ(stored.size(), 3u);
        EXPECT_EQ(stored[0]->appName, QStringLiteral("Epic game"));
        EXPECT_EQ(stored[1]->platformType, 5);
        EXPECT_EQ(stored[2]->id, steam.id);
    }
    auto conn = SqliteConnection::open(dbFile());
    // After the database is closed, a raw connection checks that the old single-column index was
    // dropped and only the combined one remains.
    auto indexes = conn.prepare(
        "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'LocalApp'");
    QStringList names;
    while (indexes.step()) names << indexes.columnText(0);
    EXPECT_EQ(names, QStringList{QStringLiteral("appId_platformType")});
}

TEST_F(ObjectDatabaseTest, OutOfRangeStoredValuesReadAsAbsent) {
    auto db = openDb();
    auto m = fullMedia();
    auto g = fullGameDao();
    runTask(db->writeTxn([&] {
        db->windows3DMedias().put(*m);
        db->tavrelGameDaos().put(*g);
    }));
    rawExec(
        "UPDATE \"Windows3DMedia\" SET \"is3D\" = 3, \"spliceType\" = 2;"
        "UPDATE \"TavrelGameDao\" SET \"prefer3D\" = -1, \"useConfigFile\" = 1, \"gameName\" = "
        "NULL, "
        "\"gameType\" = NULL;");
    const auto media = runTask(db->windows3DMedias().findAll());
    ASSERT_EQ(media.size(), 1u);
    EXPECT_FALSE(media[0]->is3D.has_value());
    EXPECT_FALSE(media[0]->spliceType.has_value());
    // One bad column does not spoil the row: other fields still read their stored values.
    EXPECT_EQ(media[0]->videoWidth, 3840);
    const auto games = runTask(db->tavrelGameDaos().findAll());
    ASSERT_EQ(games.size(), 1u);
    EXPECT_FALSE(games[0]->prefer3D.has_value());
    EXPECT_EQ(games[0]->useConfigFile, std::optional<bool>(true));
    // A null in a plain text field reads as empty, and a null in a plain integer field reads as
    // kMin64.
    EXPECT_EQ(games[0]->gameName, QStringLiteral(""));
    EXPECT_EQ(games[0]->gameType, kMin64);
}

TEST_F(ObjectDatabaseTest, MalformedStoredTextIsAnErrorNotReplaced) {
    struct Case {
        const char* hex;
        bool valid;
        const char16_t* text;
    };
    const Case cases[] = {
        {"41FF42", false, nullptr},         // a byte that never occurs in UTF-8
        {"C0AF", false, nullptr},           // overlong "/"
        {"EDA080", false, nullptr},         // a UTF-16 surrogate
        {"F4908080", false, nullptr},       // beyond U+10FFFF
        {"41E282", false, nullptr},         // cut short
        {"E282AC", true, u"\u20ac"},        // euro sign
        {"F09F9880", true, u"\U0001F600"},  // outside the BMP
    };
    auto db = openDb();
    auto a =
        std::make_shared<LocalApp>(QStringLiteral("a"), QStringLiteral(""), QStringLiteral(""));
    runTask(db->writeTxn([&] { return db->localApps().put(*a); }));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        const std::string sql =
            std::string("UPDATE \"LocalApp\" SET \"appName\" = CAST(X'") + c.hex + "' AS TEXT)";
        rawExec(sql.c_str());
        if (c.valid) {
            const auto stored = runTask(db->localApps().findAll());
            ASSERT_EQ(stored.size(), 1u);
            EXPECT_EQ(stored[0]->appName, QString::fromUtf16(c.text));
        } else {
            // Invalid bytes make the read fail with DbError instead of coming back with
            // replacement characters.
            EXPECT_TRUE(failsWith<DbError>(db->localApps().findAll()));
        }
    }
}

TEST_F(ObjectDatabaseTest, ValuesNeverChangeTheSql) {
    auto db = openDb();
    auto& c = db->localApps();
    // If values were spliced into the SQL text, these quotes would end the literal and run the
    // DROP or DELETE. Reading back the one intact record shows that they were stored only as data.
    const QString hostile = QStringLiteral("x'); DROP TABLE \"LocalApp\"; --");
    auto a = std::make_shared<LocalApp>(hostile, hostile,
                                        QStringLiteral("\"; DELETE FROM \"LocalApp\""));
    runTask(db->writeTxn([&] { return c.put(*a); }));
    const auto stored = runTask(c.findAll());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(*stored[0], *a);
}

}  // namespace
