#include "manager/database/object_database.h"

#include "db_fixture.h"
#include "support/qt_test_util.h"
#include "../task_fixture.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>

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
        v.xOpen = [](sqlite3_vfs* self, const char* name, sqlite3_file* file, int flags, int* outFlags) {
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
    auto a = std::make_shared<LocalApp>(QStringLiteral("a"), QString(""), QString(""));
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
             locker->exec("BEGIN EXCLUSIVE; INSERT INTO \"LocalApp\" (\"appId\") VALUES ('locked');");
         },
         {},
         SQLITE_BUSY},
        {"read-only file", [] {}, readOnly, SQLITE_READONLY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dbFile());
        rawExec("CREATE TABLE \"LocalApp\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"appId\" TEXT);"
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

        for (const auto& name : filesInFolder()) EXPECT_FALSE(name.contains(QLatin1String("damaged")));
        EXPECT_EQ(readAll(dbFile()), before);
    }
}

TEST_F(DbRecoveryTest, FolderThatCannotHoldTheFileFailsWithoutCreatingAnything) {
    const QString missing = QDir(folder()).filePath(QStringLiteral("no/such/folder"));
    EXPECT_THROW(ObjectDatabase::open(missing), DbError);
    EXPECT_TRUE(filesInFolder().isEmpty());
}

}  // namespace
