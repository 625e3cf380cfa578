#include "manager/database/database_mgr.h"

#include <gtest/gtest.h>

#include <QFile>

#include "../task_fixture.h"
#include "support/log_capture.h"
#include "support/machine_fixture.h"
#include "support/qt_test_util.h"

using namespace tavrel;
using tavrel::test::runTask;

namespace {

TEST(DatabaseManager, OpensInItsFolderOnceReady) {
    test::MachineBuilder machine;
    machine.folder("data");
    DatabaseManager mgr([] { return std::optional<QString>(QStringLiteral("C:\\data")); });
    EXPECT_FALSE(mgr.hasDatabase());
    EXPECT_THROW(mgr.database(), UninitializedFieldError);  // read before the open

    test::LogCapture log;
    EXPECT_TRUE(runTask(mgr.init()));
    EXPECT_TRUE(mgr.dataReady.value());
    EXPECT_EQ(log.messages("DEBUG", "DatabaseManager"), (QStringList{"init", "init end"}));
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
    for (const auto& folder : folders) {
        DatabaseManager mgr(folder);
        test::LogCapture log;
        EXPECT_TRUE(runTask(mgr.init()));  // the base logs the failure
        EXPECT_EQ(log.messages("DEBUG", "DatabaseManager"), QStringList{"init"});  // no "init end"
        EXPECT_EQ(log.messages("WARNING", "DatabaseManager").size(), 2);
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

TEST(DatabaseManager, GetInstanceIsOneManager) {
    EXPECT_EQ(&DatabaseManager::getInstance(), &DatabaseManager::getInstance());
    EXPECT_EQ(DatabaseManager::getInstance().className(), "DatabaseManager");
}

}  // namespace
