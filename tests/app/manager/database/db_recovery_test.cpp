#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include "../task_fixture.h"
#include "db_fixture.h"
#include "manager/database/object_database.h"
#include "platform/seam/seam_override.h"
#include "support/qt_test_util.h"

using namespace tavrel;
using tavrel::test::failsWith;
using tavrel::test::runTask;

namespace {

// A VFS that opens every file read-only, as a file the user may not write would be.
// (The tests run as root, so file permissions cannot show this.)
sqlite3_vfs* readOnlyVfs() {
    static sqlite3_vfs vfs = [] {
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        sqlite3_vfs v = *base;
        v.zName = "tavrel-test-readonly";
        v.pAppData = base;
        v.xOpen = [](sqlite3_vfs* self, const char* name, sqlite3_file* file, int flags,
                     int* outFlags) {
            auto* b = static_cast<sqlite3_vfs*>(self->pAppData);
            flags &= ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            flags |= SQLITE_OPEN_READONLY;
            return b->xOpen(b, name, file, flags, outFlags);
        };
        return v;
    }();
    static const int registered = sqlite3_vfs_register(&vfs, 0);
    (void)registered;
    return &vfs;
}

using DbRecoveryTest = tavrel::test::DbFixture;

TEST_F(DbRecoveryTest, DamagedFileIsMovedAsideWithItsCompanionsAndReplaced) {
    const QByteArray garbage(8192, '\x5a');
    for (const char* tail : {"", "-wal", "-shm"}) {
        QFile f(dbFile() + QLatin1String(tail));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }

    auto db = openDb();
    EXPECT_TRUE(runTask(db->localApps().findAll()).empty());
    auto a =
        std::make_shared<LocalApp>(QStringLiteral("a"), QStringLiteral(""), QStringLiteral(""));
    runTask(db->writeTxn([&] { return db->localApps().put(*a); }));

    // The three damaged files are kept under one time-stamped name, byte for byte.
    QStringList kept;
    for (const auto& name : filesInFolder()) {
        if (name.contains(QLatin1String(".damaged-"))) kept << name;
    }
    ASSERT_EQ(kept.size(), 3) << kept.join(u' ').toStdString();
    for (const auto& name : kept) {
        EXPECT_TRUE(name.startsWith(QLatin1String("default.damaged-")));
        // The -shm file is only SQLite's index of the -wal file and may have been rebuilt.
        if (!name.endsWith(QLatin1String("-shm"))) {
            EXPECT_EQ(readAll(QDir(folder()).filePath(name)), garbage) << name.toStdString();
        }
    }
    EXPECT_NE(readAll(dbFile()), garbage);
}

// The failure codes SQLite reports come with extended codes switched on: every refinement
// of a damage code starts the recovery, and no refinement of another code does.
TEST(DbDamageCodes, ExtendedCodesCountByTheirPrimaryCode) {
    const struct {
        int code;
        bool damage;
    } cases[] = {
        {SQLITE_CORRUPT, true},
        {SQLITE_CORRUPT_VTAB, true},
        {SQLITE_CORRUPT_SEQUENCE, true},
        {SQLITE_CORRUPT_INDEX, true},
        {SQLITE_NOTADB, true},
        {SQLITE_IOERR, false},
        {SQLITE_IOERR_READ, false},
        {SQLITE_IOERR_SHORT_READ, false},
        {SQLITE_IOERR_CORRUPTFS, false},  // the file system's fault, not the file's
        {SQLITE_BUSY, false},
        {SQLITE_BUSY_RECOVERY, false},
        {SQLITE_BUSY_SNAPSHOT, false},
        {SQLITE_READONLY, false},
        {SQLITE_READONLY_RECOVERY, false},
        {SQLITE_CANTOPEN, false},
        {SQLITE_CANTOPEN_ISDIR, false},
        {SQLITE_FULL, false},
        {SQLITE_LOCKED_SHAREDCACHE, false},
        {SQLITE_PERM, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sqlite3_errstr(c.code));
        SCOPED_TRACE(c.code);
        EXPECT_EQ(isDamagedDatabaseError(DbError(c.code, "x")), c.damage);
    }
}

// A copy or move that fails while a damaged file is put aside fails the open and leaves
// every byte of the damaged files readable (in place or in a kept copy); the next open
// puts them aside.
TEST_F(DbRecoveryTest, FailedMoveAsideLosesNothing) {
    const QByteArray garbage(8192, '\x5a');
    const struct {
        const char* name;
        bool test::FaultyFiles::*fault;
    } cases[] = {
        {"copy of a companion fails", &test::FaultyFiles::failCopy},
        {"move of the main file fails", &test::FaultyFiles::failMove},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& name : filesInFolder()) QFile::remove(QDir(folder()).filePath(name));
        for (const char* tail : {"", "-wal", "-shm"}) {
            QFile f(dbFile() + QLatin1String(tail));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(garbage);
        }
        // Where the bytes of a file of the set are now: in place or in a kept copy.
        const auto readable = [&](const char* tail) {
            QStringList places;
            for (const auto& name : filesInFolder()) {
                const bool isOf = name == QStringLiteral("default.sqlite") + QLatin1String(tail) ||
                                  (name.startsWith(QLatin1String("default.damaged-")) &&
                                   name.endsWith(QStringLiteral(".sqlite") + QLatin1String(tail)));
                if (isOf && readAll(QDir(folder()).filePath(name)) == garbage) places << name;
            }
            return places;
        };
        {
            test::FaultyFiles files;
            files.*(c.fault) = true;
            platform::ScopedSeamOverride<platform::FilesApi> seam(&platform::setFilesApiForTest,
                                                                  files);
            try {
                openDb();
                ADD_FAILURE() << "opened";
            } catch (const DbError& e) {
                EXPECT_EQ(e.code(), SQLITE_CANTOPEN) << e.what();
                EXPECT_NE(std::string(e.what()).find("error 5"), std::string::npos) << e.what();
            }
        }
        EXPECT_EQ(readAll(dbFile()), garbage);
        EXPECT_FALSE(readable("-wal").isEmpty()) << filesInFolder().join(u' ').toStdString();

        auto db = openDb();  // the file layer works again
        EXPECT_TRUE(runTask(db->localApps().findAll()).empty());
        EXPECT_EQ(readable("").size(), 1);
        EXPECT_EQ(readable("").value(0).startsWith(QLatin1String("default.damaged-")), true);
        EXPECT_FALSE(readable("-wal").isEmpty());
    }
}

TEST_F(DbRecoveryTest, HealthyFileIsNeverMovedOnOtherFailures) {
    struct Case {
        const char* name;
        std::function<void()> arrange;  // may hold a resource until the open
        ObjectDatabaseOptions options;
        int expectedCode;
    };
    ObjectDatabaseOptions readOnly;
    readOnly.vfs = readOnlyVfs()->zName;

    // Each case starts from a healthy file with one game in a rollback-journal file (so
    // a lock of another connection blocks the schema read).
    std::unique_ptr<SqliteConnection> locker;
    const Case cases[] = {
        {"busy: another connection holds the file locked",
         [&] {
             locker = std::make_unique<SqliteConnection>(SqliteConnection::open(dbFile()));
             locker->exec(
                 "BEGIN EXCLUSIVE; INSERT INTO \"LocalApp\" (\"appId\") VALUES ('locked');");
         },
         {},
         SQLITE_BUSY},
        {"read-only file", [] {}, readOnly, SQLITE_READONLY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dbFile());
        rawExec(
            "CREATE TABLE \"LocalApp\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"appId\" TEXT);"
            "INSERT INTO \"LocalApp\" (\"appId\") VALUES ('570');");
        const QByteArray before = readAll(dbFile());
        c.arrange();

        try {
            openDb(c.options);
            ADD_FAILURE() << "opened";
        } catch (const DbError& e) {
            EXPECT_EQ(e.code(), c.expectedCode) << e.what();
        }
        locker.reset();

        for (const auto& name : filesInFolder())
            EXPECT_FALSE(name.contains(QLatin1String("damaged")));
        EXPECT_EQ(readAll(dbFile()), before);
    }
}

TEST_F(DbRecoveryTest, FolderThatCannotHoldTheFileFailsWithoutCreatingAnything) {
    const QString missing = winFolder() + QStringLiteral("\\no\\such\\folder");
    EXPECT_THROW(ObjectDatabase::open(missing), DbError);
    EXPECT_TRUE(filesInFolder().isEmpty());
}

}  // namespace
