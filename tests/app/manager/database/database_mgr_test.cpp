#include "manager/database/database_mgr.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>
#include <QThread>
#include <atomic>
#include <mutex>
#include <set>

#include "../task_fixture.h"
#include "support/log_capture.h"
#include "support/machine_fixture.h"
#include "support/qt_test_util.h"

using namespace tavrel;
using tavrel::test::runTask;

namespace {

// The threads that opened files through the file layer below, and how many files.
struct OpenThreads {
    std::mutex lock;
    std::set<QThread*> threads;
    std::atomic<int> opens{0};

    static OpenThreads& get() {
        static OpenThreads t;
        return t;
    }
    void reset() {
        std::lock_guard g(lock);
        threads.clear();
        opens = 0;
    }
    std::set<QThread*> seen() {
        std::lock_guard g(lock);
        return threads;
    }
};

// SQLite's own file layer, noting each open's thread.
const char* threadNotingVfs() {
    static sqlite3_vfs vfs = [] {
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        sqlite3_vfs v = *base;
        v.zName = "tavrel-test-open-threads";
        v.pAppData = base;
        v.xOpen = [](sqlite3_vfs* self, const char* name, sqlite3_file* file, int flags,
                     int* outFlags) {
            auto& t = OpenThreads::get();
            {
                std::lock_guard g(t.lock);
                t.threads.insert(QThread::currentThread());
            }
            ++t.opens;
            auto* b = static_cast<sqlite3_vfs*>(self->pAppData);
            return b->xOpen(b, name, file, flags, outFlags);
        };
        return v;
    }();
    static const int registered = sqlite3_vfs_register(&vfs, 0);
    (void)registered;
    return vfs.zName;
}

TEST(DatabaseManager, OpensInItsFolderOnceReady) {
    test::MachineBuilder machine;
    machine.folder("data");
    DatabaseManager mgr([] { return std::optional<QString>(QStringLiteral("C:\\data")); });
    EXPECT_FALSE(mgr.hasDatabase());
    EXPECT_THROW(mgr.database(), UninitializedFieldError);  // read before the open

    test::LogCapture log;
    EXPECT_TRUE(runTask(mgr.init()));
    EXPECT_TRUE(mgr.dataReady.value());
    EXPECT_EQ(log.messages(QStringLiteral("DEBUG"), QStringLiteral("DatabaseManager")),
              (QStringList{QStringLiteral("init"), QStringLiteral("init end")}));
    ASSERT_TRUE(mgr.hasDatabase());
    auto& db = mgr.database();
    EXPECT_EQ(&db, &mgr.database());
    EXPECT_TRUE(runTask(db.localApps().findAll()).empty());
    EXPECT_EQ(db.file(), ObjectDatabase::filePath(QStringLiteral("C:\\data")));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(machine.driveC() + "/data/default.sqlite")));

    EXPECT_FALSE(runTask(mgr.init()));  // already ready: the handle is kept
    EXPECT_EQ(&db, &mgr.database());
}

TEST(DatabaseManager, FailedOpenIsReadyWithAnUnsetHandleThatFailsClearly) {
    test::MachineBuilder machine;
    const std::function<std::optional<QString>()> folders[] = {
        [] { return std::optional<QString>(); },  // no application-support folder
        [] { return std::optional<QString>(QStringLiteral("C:\\missing\\deeper")); },
    };
    // Opened by init itself, or started early by the start-up sequence: the failure reaches
    // init either way and is logged there.
    for (const bool early : {false, true})
        for (const auto& folder : folders) {
            SCOPED_TRACE(early ? "open started early" : "opened by init");
            DatabaseManager mgr(folder);
            test::LogCapture log;
            if (early) mgr.startOpening();
            EXPECT_TRUE(runTask(mgr.init()));  // the base logs the failure
            EXPECT_EQ(log.messages(QStringLiteral("DEBUG"), QStringLiteral("DatabaseManager")),
                      QStringList{QStringLiteral("init")});  // no "init end"
            EXPECT_EQ(
                log.messages(QStringLiteral("WARNING"), QStringLiteral("DatabaseManager")).size(),
                2);
            EXPECT_TRUE(mgr.dataReady.value());
            EXPECT_FALSE(mgr.hasDatabase());
            try {
                mgr.database();
                ADD_FAILURE() << "an unset handle was handed out";
            } catch (const UninitializedFieldError& e) {
                EXPECT_STREQ(e.what(), "DatabaseManager.database has not been initialized");
            }
        }
}

// The start-up sequence starts the open before the first page; init takes it later. The
// file is opened on a worker, never on the UI thread, and the database it gives holds what
// was stored, as one opened by init does.
TEST(DatabaseManager, OpenStartedEarlyRunsOnAWorkerAndGivesTheStoredRecords) {
    test::MachineBuilder machine;
    machine.folder("data");
    const auto folder = [] { return std::optional<QString>(QStringLiteral("C:\\data")); };
    ObjectDatabaseOptions options;
    options.vfs = threadNotingVfs();
    {
        DatabaseManager first(folder, options);
        ASSERT_TRUE(runTask(first.init()));
        auto& db = first.database();
        for (const char* name : {"alpha", "beta"}) {
            LocalApp app(QString::fromLatin1(name), QStringLiteral(""), QStringLiteral(""));
            runTask(db.writeTxn([&] { return db.localApps().put(app); }));
        }
    }

    OpenThreads::get().reset();
    DatabaseManager mgr(folder, options);
    mgr.startOpening();
    mgr.startOpening();               // a second call starts nothing more
    EXPECT_FALSE(mgr.hasDatabase());  // not handed out before init takes it
    ASSERT_TRUE(test::spinUntil([] { return OpenThreads::get().opens > 0; }, 5000));
    test::LogCapture log;
    EXPECT_TRUE(runTask(mgr.init()));
    EXPECT_EQ(log.messages(QStringLiteral("DEBUG"), QStringLiteral("DatabaseManager")),
              (QStringList{QStringLiteral("init"), QStringLiteral("init end")}));
    ASSERT_TRUE(mgr.hasDatabase());
    const auto threads = OpenThreads::get().seen();
    ASSERT_FALSE(threads.empty());
    EXPECT_EQ(threads.count(QThread::currentThread()), 0u) << "a file was opened on the UI thread";
    QStringList names;
    for (const auto& app : runTask(mgr.database().localApps().findAll())) names << app->appId;
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("alpha"), QStringLiteral("beta")}));

    // Once init has the database, nothing opens it again.
    const int opens = OpenThreads::get().opens;
    ObjectDatabase* db = &mgr.database();
    mgr.startOpening();
    EXPECT_FALSE(runTask(mgr.init()));
    test::drainEvents();
    EXPECT_EQ(OpenThreads::get().opens, opens);
    EXPECT_EQ(&mgr.database(), db);
}

TEST(DatabaseManager, GetInstanceIsOneManager) {
    EXPECT_EQ(&DatabaseManager::getInstance(), &DatabaseManager::getInstance());
    EXPECT_EQ(DatabaseManager::getInstance().className(), QStringLiteral("DatabaseManager"));
}

}  // namespace
