#include <gtest/gtest.h>

#include "../database/db_fixture.h"
#include "../task_fixture.h"
#include "manager/local_apps/app_assets.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/local_apps/windows_default_games.h"
#include "manager/local_apps/windows_epic_games.h"
#include "manager/local_apps/windows_plorix_games.h"
#include "manager/local_apps/windows_steam_games.h"
#include "scanner_machine_fixture.h"
#include "support/log_capture.h"
#include "support/qt_test_util.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

class Ready : public BaseAsyncMgr {
public:
    QString className() const override { return QStringLiteral("Environment"); }

protected:
    QCoro::Task<> initInternal() override { co_return; }
};

class ScannersEndToEnd : public DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        layout.steamGames().epicGames().plorixGames();
        AppAssets::setFolder(QString());
        dbMgr =
            std::make_unique<DatabaseManager>([] { return std::optional<QString>(winFolder()); });
        repo = std::make_unique<LocalAppsRepo>(
            LocalAppsRepo::Deps{dbMgr.get(),
                                &env,
                                {&WindowsDefaultGames::getInstance(), &steam, &epic, &plorix},
                                [] { return std::int64_t{3}; },
                                {}});
        runTask(dbMgr->init());
    }
    void TearDown() override { drainEvents(); }
    QStringList rowIds() {
        QStringList out;
        for (const auto& r : dbMgr->database().localApps().findAllNow()) out << r->appId;
        out.sort();
        return out;
    }

    ScannerMachine layout{machine};
    Ready env;
    WindowsSteamGames steam;
    WindowsEpicGames epic;
    WindowsPlorixGames plorix;
    std::unique_ptr<DatabaseManager> dbMgr;
    std::unique_ptr<LocalAppsRepo> repo;
    LogCapture log;
};

TEST_F(ScannersEndToEnd, ThreeLaunchersReachTheTableAndARepeatWritesNothing) {
    EXPECT_TRUE(runTask(repo->loadingAll()));
    const QStringList all = {"10",  "1234", "1942", "570",  "700",  "77",
                             "900", "artA", "artB", "artE", "artT1"};
    EXPECT_EQ(rowIds(), all);
    EXPECT_EQ(repo->allApps.value()->size(), static_cast<std::size_t>(all.size()));
    EXPECT_TRUE(
        log.messages("DEBUG", "LocalAppsRepo").contains("loadFromDB all size 11, select size 11"));

    EXPECT_FALSE(runTask(repo->loadingAll()));
    EXPECT_TRUE(
        log.messages("DEBUG", "LocalAppsRepo")
            .contains("loaded windows platform games info not changed, skip database operation"));

    // D:'s library loses its steamapps: its game is kept, as the scan did not finish.
    std::filesystem::remove_all(layout.driveD() + "/SteamLibrary/steamapps");
    runTask(repo->loadingAll());
    EXPECT_EQ(rowIds(), all);
    // A Plorix game uninstalled: that scan finished, so its row goes.
    std::filesystem::remove_all(machine.driveC() + "/Games/Ember");
    EXPECT_TRUE(runTask(repo->loadingAll()));
    QStringList rest = all;
    rest.removeAll("900");
    EXPECT_EQ(rowIds(), rest);
}

// Steam's library list as today's clients write it, every library present: a game the user
// uninstalled in Steam (its manifest and folder gone) leaves the table at the next scan.
TEST_F(ScannersEndToEnd, SteamUninstallRemovesTheRowWhenTheLibraryListIsWhole) {
    layout.libraryList(ScannerMachine::realisticVdf(false));
    EXPECT_TRUE(runTask(repo->loadingAll()));
    ASSERT_TRUE(rowIds().contains("570"));
    const std::string apps = layout.steamRoot() + "/steamapps";
    std::filesystem::remove(apps + "/appmanifest_570.acf");
    std::filesystem::remove_all(apps + "/common/arena beta");
    EXPECT_TRUE(runTask(repo->loadingAll()));
    EXPECT_FALSE(rowIds().contains("570"));
    EXPECT_TRUE(rowIds().contains("1942"));
    EXPECT_TRUE(rowIds().contains("10"));
}

}  // namespace
