#include <gtest/gtest.h>

#include <functional>

#include "../database/db_fixture.h"
#include "../task_fixture.h"
#include "manager/local_apps/app_assets.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/local_apps/windows_default_games.h"
#include "manager/local_apps/windows_epic_games.h"
#include "manager/local_apps/windows_plorix_games.h"
#include "manager/local_apps/windows_steam_games.h"
#include "platform/seam/registry.h"
#include "platform/seam/seam_override.h"
#include "scanner_machine_fixture.h"
#include "support/guarded_registry.h"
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

    GuardedRegistry guarded;
    platform::ScopedSeamOverride<platform::RegistryApi> registrySeam{
        &platform::setRegistryApiForTest, guarded};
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
    const QStringList all = {QStringLiteral("10"),   QStringLiteral("1234"), QStringLiteral("1942"),
                             QStringLiteral("570"),  QStringLiteral("700"),  QStringLiteral("77"),
                             QStringLiteral("900"),  QStringLiteral("artA"), QStringLiteral("artB"),
                             QStringLiteral("artE"), QStringLiteral("artT1")};
    EXPECT_EQ(rowIds(), all);
    EXPECT_EQ(repo->allApps.value()->size(), static_cast<std::size_t>(all.size()));
    EXPECT_TRUE(log.messages(QStringLiteral("DEBUG"), QStringLiteral("LocalAppsRepo"))
                    .contains(QStringLiteral("loadFromDB all size 11, select size 11")));

    EXPECT_FALSE(runTask(repo->loadingAll()));
    EXPECT_TRUE(
        log.messages(QStringLiteral("DEBUG"), QStringLiteral("LocalAppsRepo"))
            .contains(QStringLiteral(
                "loaded windows platform games info not changed, skip database operation")));

    // D:'s library loses its steamapps: its game is kept, as its library could not be read.
    std::filesystem::remove_all(layout.driveD() + "/SteamLibrary/steamapps");
    runTask(repo->loadingAll());
    EXPECT_EQ(rowIds(), all);
    // A Plorix game uninstalled: that scan finished, so its row goes.
    std::filesystem::remove_all(machine.driveC() + "/Games/Ember");
    EXPECT_TRUE(runTask(repo->loadingAll()));
    QStringList rest = all;
    rest.removeAll(QStringLiteral("900"));
    EXPECT_EQ(rowIds(), rest);
}

// Steam's library list as today's clients write it, every library present: a game the user
// uninstalled in Steam (its manifest and folder gone) leaves the table at the next scan.
TEST_F(ScannersEndToEnd, SteamUninstallRemovesTheRowWhenTheLibraryListIsWhole) {
    layout.libraryList(ScannerMachine::realisticVdf(false));
    EXPECT_TRUE(runTask(repo->loadingAll()));
    ASSERT_TRUE(rowIds().contains(QStringLiteral("570")));
    const std::string apps = layout.steamRoot() + "/steamapps";
    std::filesystem::remove(apps + "/appmanifest_570.acf");
    std::filesystem::remove_all(apps + "/common/arena beta");
    EXPECT_TRUE(runTask(repo->loadingAll()));
    EXPECT_FALSE(rowIds().contains(QStringLiteral("570")));
    EXPECT_TRUE(rowIds().contains(QStringLiteral("1942")));
    EXPECT_TRUE(rowIds().contains(QStringLiteral("10")));
}

// The user's own choices live in the rows: a launcher file that is damaged for a while (or a
// presence test that fails) must not delete them, or the games come back as new rows, shown
// again and marked newly installed.
TEST_F(ScannersEndToEnd, DamagedLauncherFilesKeepTheUsersChoices) {
    const std::string steamList = layout.steamRoot() + "/steamapps/libraryfolders.vdf";
    struct Case {
        const char* name;
        QString hidden;  // a game of the damaged launcher, hidden by the user
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"Steam's list of 0 bytes", QStringLiteral("570"), [&] { writeNative(steamList, ""); }},
        {"Steam's list without a library", QStringLiteral("570"),
         [&] { writeNative(steamList, "\"libraryfolders\"\n{\n}\n"); }},
        {"Steam's list missing", QStringLiteral("570"),
         [&] { std::filesystem::remove(steamList); }},
        {"a half-written manifest", QStringLiteral("570"),
         [&] {
             writeNative(layout.steamRoot() + "/steamapps/appmanifest_570.acf",
                         "\"AppState\"\n{\n\t\"appid\"\t\"570\"\n");
         }},
        {"Epic's list of 0 bytes", QStringLiteral("artB"),
         [&] { writeNative(layout.installedDat(), ""); }},
        {"the launchers' keys refused", QStringLiteral("artB"),
         [&] {
             guarded.refused = {QStringLiteral("SOFTWARE\\Valve\\Steam"),
                                QStringLiteral("SOFTWARE\\Epic Games\\EpicGamesLauncher"),
                                QStringLiteral("SOFTWARE\\Epic Games\\EOS")};
         }},
    };
    const std::string saved = layout.steamRoot() + "/steamapps.saved";
    std::filesystem::copy(layout.steamRoot() + "/steamapps", saved,
                          std::filesystem::copy_options::recursive);
    const std::string savedDat = layout.installedDat() + ".saved";
    std::filesystem::copy_file(layout.installedDat(), savedDat);
    EXPECT_TRUE(runTask(repo->loadingAll()));
    const QStringList all = rowIds();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The user hides the game; the table holds its choice and its first-seen time.
        std::optional<std::int64_t> added;
        dbMgr->database().writeTxnSync([&] {
            for (const auto& r : dbMgr->database().localApps().findAllNow()) {
                if (r->appId != c.hidden) continue;
                r->select = false;
                r->newInstalled = false;
                added = r->addTimeMillis;
                dbMgr->database().localApps().put(*r);
            }
        });
        ASSERT_TRUE(added.has_value());
        c.damage();
        runTask(repo->loadingAll());
        EXPECT_EQ(rowIds(), all);
        // Whole again: the same rows, the game still hidden, not new, first seen as before.
        guarded.refused.clear();
        std::filesystem::remove_all(layout.steamRoot() + "/steamapps");
        std::filesystem::copy(saved, layout.steamRoot() + "/steamapps",
                              std::filesystem::copy_options::recursive);
        std::filesystem::copy_file(savedDat, layout.installedDat(),
                                   std::filesystem::copy_options::overwrite_existing);
        runTask(repo->loadingAll());
        EXPECT_EQ(rowIds(), all);
        for (const auto& r : dbMgr->database().localApps().findAllNow()) {
            if (r->appId != c.hidden) continue;
            EXPECT_EQ(r->select, false);
            EXPECT_EQ(r->newInstalled, false);
            EXPECT_EQ(r->addTimeMillis, added);
        }
    }
}

// A Steam library on a drive that is away hides only its own games: a game uninstalled
// from another library leaves the table, the away library's games stay.
TEST_F(ScannersEndToEnd, AnAwayLibraryKeepsOnlyItsOwnRows) {
    layout.libraryList(ScannerMachine::realisticVdf(false));
    EXPECT_TRUE(runTask(repo->loadingAll()));
    ASSERT_TRUE(rowIds().contains(QStringLiteral("10")));  // on D:\SteamLibrary
    ASSERT_TRUE(rowIds().contains(QStringLiteral("570")));
    // D: is unplugged, and the game 570 is uninstalled from the Steam folder's library.
    std::filesystem::rename(layout.driveD() + "/SteamLibrary", layout.driveD() + "/Away");
    const std::string apps = layout.steamRoot() + "/steamapps";
    std::filesystem::remove(apps + "/appmanifest_570.acf");
    std::filesystem::remove_all(apps + "/common/arena beta");
    EXPECT_TRUE(runTask(repo->loadingAll()));
    EXPECT_TRUE(rowIds().contains(QStringLiteral("10")));
    EXPECT_FALSE(rowIds().contains(QStringLiteral("570")));
    EXPECT_TRUE(rowIds().contains(QStringLiteral("1942")));
    // The drive is back: nothing changes for its game.
    std::filesystem::rename(layout.driveD() + "/Away", layout.driveD() + "/SteamLibrary");
    runTask(repo->loadingAll());
    EXPECT_TRUE(rowIds().contains(QStringLiteral("10")));
}

}  // namespace
