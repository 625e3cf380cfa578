/*
 * Tests two things. First, a launcher scan sends one art request naming every launcher game,
 * stores the returned tile and background URIs in the database rows, and handles empty, missing
 * and failed answers. Second, store links open the launcher client when it is installed, otherwise
 * the web store, and malformed ids open nothing. The GameArt fixture joins a LocalAppsRepo to a
 * database, two list sources (platform types 3 and 4) and a BackendGameConfigImageHelper. Its art
 * API can hold an answer until release(), so a test can finish an older fetch after a newer one.
 * StoreLinks records every shell call through a seam override so each opened link can be checked.
 */
#include <gtest/gtest.h>

#include <coroutine>

#include "../../utils/device_fakes_fixture.h"
#include "../database/db_fixture.h"
#include "../task_fixture.h"
#include "backend_game_config_image_helper_test_peer.h"
#include "manager/local_apps/backend_game_config_image_helper.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/local_apps/platform_game_launcher.h"
#include "manager/local_apps/windows_default_games.h"
#include "platform/seam/seam_override.h"
#include "scanner_machine_fixture.h"
#include "support/log_capture.h"
#include "support/qt_test_util.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

// Reports the given platform type and answers each scan with shared copies of whatever `apps`
// holds at that moment, so a test can change the list between scans.
class ListSource : public WindowsAppsInterface {
public:
    explicit ListSource(std::int64_t type) : _type(type) {}
    std::vector<LocalApp> apps;
    std::int64_t platformType() const override { return _type; }
    QCoro::Task<ScanResult> scanLocalApps() override {
        ScanResult r;
        for (const auto& a : apps) r.apps.push_back(std::make_shared<LocalApp>(a));
        co_return r;
    }

private:
    std::int64_t _type;
};

// Answers each call with `answer`, or holds it until release() when `hold` is set.
class FakeArtApi : public CustomAppInfoApi {
public:
    // The default succeeds with no data map; tests set `data` to choose the art for each
    // "launcher|id" key.
    CustomAppInfoAnswer answer{true, QStringLiteral("Success"), std::nullopt};
    // Every request is kept, held ones included, so tests can count calls and read the ids that
    // were sent.
    std::vector<GetCustomAppInfoByIdReq> requests;
    bool hold = false;

    QCoro::Task<CustomAppInfoAnswer> getCustomAppInfoById(GetCustomAppInfoByIdReq req) override {
        requests.push_back(req);
        // A held call parks its handle in _waiter and resumes only from release(). It then returns
        // `answer` as it stands at resume time, not at call time, which is why a test can change
        // the answer before releasing.
        if (hold) {
            Waiter w{this};
            co_await w;
        }
        co_return answer;
    }
    void release() {
        hold = false;
        // std::exchange empties _waiter before resuming, so a second release() finds no handle and
        // only clears `hold`.
        if (auto h = std::exchange(_waiter, {})) h.resume();
    }

private:
    // Always suspends and hands the caller's handle to the API, so the held request stays open
    // until release().
    struct Waiter {
        FakeArtApi* api;
        bool await_ready() const { return false; }
        void await_suspend(std::coroutine_handle<> h) { api->_waiter = h; }
        void await_resume() const {}
    };
    std::coroutine_handle<> _waiter;
};

// An environment manager whose init finishes at once, so the repo never waits on it.
class Ready : public BaseAsyncMgr {
public:
    QString className() const override { return QStringLiteral("Environment"); }

protected:
    QCoro::Task<> initInternal() override { co_return; }
};

LocalApp game(const QString& id, std::int64_t type) {
    LocalApp a(id, QStringLiteral("G") + id, QStringLiteral("v"));
    a.platformType = type;
    a.select = true;
    a.installPath = QStringLiteral("C:\\G\\") + id;
    a.launchCmd = QStringLiteral("x://") + id;
    return a;
}

class GameArt : public DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        dbMgr =
            std::make_unique<DatabaseManager>([] { return std::optional<QString>(winFolder()); });
        // The helper factory keeps a raw pointer in `helper` so tests can read its last-result
        // fields. The clock lambda returning 99 is the value later seen in
        // _lastLoadConfigGameImageTimestamp.
        repo = std::make_unique<LocalAppsRepo>(LocalAppsRepo::Deps{
            dbMgr.get(),
            &env,
            {&WindowsDefaultGames::getInstance(), &steam, &epic},
            [] { return std::int64_t{5}; },
            [this](LocalAppsRepo& r) -> std::unique_ptr<WindowsGameConfigImageHelper> {
                auto h = std::make_unique<BackendGameConfigImageHelper>(
                    r, api, [] { return std::int64_t{99}; });
                helper = h.get();
                return h;
            }});
        runTask(dbMgr->init());
        // Two Steam games and one Epic game. Requests list ids in this order, and the types must
        // match the ListSource types set up below.
        steam.apps = {game(QStringLiteral("570"), 3), game(QStringLiteral("10"), 3)};
        epic.apps = {game(QStringLiteral("artE"), 4)};
    }
    void TearDown() override {
        // Releases a held fetch so no suspended coroutine outlives the fixture.
        if (api.hold) api.release();
        drainEvents();
    }
    // A scan whose art fetch ran to its end.
    void scanAndFetch() {
        runTask(repo->loadingAll());
        // loadingAll() returns before the art fetch finishes; draining events lets the fetch
        // complete and merge into the rows.
        drainEvents();
    }
    // Reads the stored rows afresh on each call and returns nullptr when no row has the id.
    LocalAppPtr row(const QString& id) {
        for (const auto& r : dbMgr->database().localApps().findAllNow())
            if (r->appId == id) return r;
        return nullptr;
    }
    static CustomAppInfo art(const char* tile, const char* bg) {
        return {QString::fromUtf8(tile), QString::fromUtf8(bg), std::nullopt};
    }

    Ready env;
    ListSource steam{3}, epic{4};
    FakeArtApi api;
    std::unique_ptr<DatabaseManager> dbMgr;
    std::unique_ptr<LocalAppsRepo> repo;
    BackendGameConfigImageHelper* helper = nullptr;
    LogCapture log;
};

// The map has entries only for 570 and artE, so game 10 shows what a missing entry does. The
// platform sent is "3d", and the success flag and the timestamp of 99 come from the factory's
// clock.
TEST_F(GameArt, RequestNamesEveryLauncherGameAndTheMapFillsTheRows) {
    api.answer.data =
        std::map<QString, CustomAppInfo>{{QStringLiteral("steam|570"), art("t570", "b570")},
                                         {QStringLiteral("epic|artE"), art("tE", "bE")}};
    scanAndFetch();
    ASSERT_EQ(api.requests.size(), 1u);
    EXPECT_EQ(QStringList(api.requests[0].ids.begin(), api.requests[0].ids.end())
                  .join(QStringLiteral(",")),
              QStringLiteral("steam|570,steam|10,epic|artE"));
    EXPECT_EQ(api.requests[0].platform, QStringLiteral("3d"));
    EXPECT_EQ(row(QStringLiteral("570"))->configurationImageUri, QStringLiteral("t570"));
    EXPECT_EQ(row(QStringLiteral("570"))->configurationBackgroundUri, QStringLiteral("b570"));
    EXPECT_EQ(row(QStringLiteral("artE"))->configurationImageUri, QStringLiteral("tE"));
    EXPECT_FALSE(
        row(QStringLiteral("10"))->configurationImageUri.has_value());  // no entry: cleared
    EXPECT_TRUE(helper->_lastLoadConfigGameImageSuccess);
    EXPECT_EQ(helper->_lastLoadConfigGameImageTimestamp, 99);
}

// Each case first stores "old" through a successful answer, then rescans with the case's answer.
// An empty map and an absent map both clear the tile and count as success. A failure keeps "old",
// records success as false and logs a warning.
TEST_F(GameArt, OutcomesOfTheCall) {
    struct Case {
        const char* name;
        CustomAppInfoAnswer answer;
        std::optional<QString> tile570;  // after a first merge stored "old"
        bool success;
    };
    const std::vector<Case> cases = {
        {"empty map",
         {true, QStringLiteral("Success"), std::map<QString, CustomAppInfo>{}},
         std::nullopt,
         true},
        {"no data", {true, QStringLiteral("Success"), std::nullopt}, std::nullopt, true},
        {"failure",
         {false, QStringLiteral("NetworkError"), std::nullopt},
         QStringLiteral("old"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api.answer = {
            true, QStringLiteral("Success"),
            std::map<QString, CustomAppInfo>{{QStringLiteral("steam|570"), art("old", "old")}}};
        steam.apps[0].appName = QString::fromUtf8(c.name);  // a changed scan
        scanAndFetch();
        ASSERT_EQ(row(QStringLiteral("570"))->configurationImageUri, QStringLiteral("old"));
        api.answer = c.answer;
        // Renaming again makes the second scan differ from the first, so the art is fetched a
        // second time.
        steam.apps[0].appName += QStringLiteral(" again");
        scanAndFetch();
        EXPECT_EQ(row(QStringLiteral("570"))->configurationImageUri, c.tile570);
        EXPECT_EQ(helper->_lastLoadConfigGameImageSuccess, c.success);
    }
    // Only the failure case logs, so across the three cases exactly one warning matches.
    EXPECT_EQ(log.messages(QStringLiteral("WARNING"), QStringLiteral("LocalAppsRepo"))
                  .filter(QStringLiteral("GetCustomAppInfoById error, NetworkError"))
                  .size(),
              1);
}

// The first fetch is held while a second scan with a renamed game merges "new". When the older
// fetch finishes afterwards, neither its art nor its stale app list may overwrite the newer rows.
TEST_F(GameArt, AnswerForAReplacedListIsNotMerged) {
    api.answer.data =
        std::map<QString, CustomAppInfo>{{QStringLiteral("steam|570"), art("late", "late")}};
    api.hold = true;
    runTask(repo->loadingAll());  // the first fetch is held
    api.hold = false;
    api.answer.data =
        std::map<QString, CustomAppInfo>{{QStringLiteral("steam|570"), art("new", "new")}};
    steam.apps[0].appName = QStringLiteral("Renamed");
    runTask(repo->loadingAll());
    drainEvents();
    EXPECT_EQ(row(QStringLiteral("570"))->configurationImageUri, QStringLiteral("new"));
    // The held call returns the answer current at resume time, so setting "late" here is what the
    // stale fetch would deliver.
    api.answer.data =
        std::map<QString, CustomAppInfo>{{QStringLiteral("steam|570"), art("late", "late")}};
    api.release();  // the older fetch ends now
    drainEvents();
    EXPECT_EQ(row(QStringLiteral("570"))->configurationImageUri, QStringLiteral("new"));
    EXPECT_EQ(row(QStringLiteral("570"))->appName, QStringLiteral("Renamed"));
}

// Only a platform type 1 game is scanned. The backend step, reached through the test peer, still
// returns true but sends no request.
TEST_F(GameArt, NoLauncherGamesMakesNoRequest) {
    steam.apps.clear();
    epic.apps.clear();
    LocalApp own = game(QStringLiteral("own"), 1);
    BackendGameConfigImageHelper h(*repo, api);
    ScannedGames scan;
    scan.apps = std::make_shared<const std::vector<LocalAppPtr>>(
        std::vector<LocalAppPtr>{std::make_shared<LocalApp>(own)});
    EXPECT_TRUE(QCoro::waitFor(BackendGameConfigImageHelperTestPeer(h)._loadConfigGameImage(scan)));
    EXPECT_TRUE(api.requests.empty());
}

// ---- store links ----

class StoreLinks : public ::testing::Test {
protected:
    MachineBuilder machine;
    ScannerMachine layout{machine};
    RecordingShellApi shell;
    // Routes shell calls to `shell` for the fixture's lifetime.
    platform::ScopedSeamOverride<platform::ShellApi> guard{platform::setShellApiForTest, shell};
    LogCapture log;
};

// Each case opens once before its launcher is installed and once after. Both calls succeed, and
// the shell sees the web URL first, then the client URI.
TEST_F(StoreLinks, ClientWhenInstalledElseTheWebStore) {
    struct Case {
        const char* name;
        std::function<QCoro::Task<bool>()> open;
        QString web, client;
        std::function<void()> install;
    };
    const std::vector<Case> cases = {
        {"steam", [] { return PlatformGameLauncher::launchSteamShop(QStringLiteral("570")); },
         PlatformGameLauncher::steamWebStore() + QStringLiteral("/app/570"),
         QStringLiteral("steam://store/570"), [this] { layout.steamInstalled(); }},
        {"epic", [] { return PlatformGameLauncher::launchEpicShop(QStringLiteral("dark-reborn")); },
         PlatformGameLauncher::epicWebStore() + QStringLiteral("/store/product/dark-reborn"),
         QStringLiteral("com.epicgames.launcher://store/product/dark-reborn"),
         [this] { layout.epicInstalled(); }},
        {"plorix", [] { return PlatformGameLauncher::launchPlorixShop(QStringLiteral("1234")); },
         PlatformGameLauncher::plorixWebStore() + QStringLiteral("/store/1234"),
         QStringLiteral("plorix://action=StartFor&game_id=1234"),
         [this] { layout.plorixInstalled(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `shell` is shared across the cases, so its calls are cleared to keep each case's two
        // calls at indices 0 and 1.
        shell.calls.clear();
        EXPECT_TRUE(QCoro::waitFor(c.open()));
        c.install();
        EXPECT_TRUE(QCoro::waitFor(c.open()));
        ASSERT_EQ(shell.calls.size(), 2u);
        EXPECT_EQ(QString::fromStdU16String(shell.calls[0].file), c.web);
        EXPECT_EQ(QString::fromStdU16String(shell.calls[1].file), c.client);
        EXPECT_TRUE(c.web.startsWith(QStringLiteral("https://")));
    }
}

// Steam is installed, so a refusal comes from the id check, not from a missing client. Each
// refusal logs one warning: four ids times the Steam and Plorix calls plus five Epic slugs gives
// 13.
TEST_F(StoreLinks, MalformedIdsOpenNothing) {
    layout.steamInstalled();
    for (const QString& bad :
         std::vector<QString>{QStringLiteral(""), QStringLiteral("570/../x"),
                              QStringLiteral("57 0"), QStringLiteral("570&x=1")}) {
        EXPECT_FALSE(QCoro::waitFor(PlatformGameLauncher::launchSteamShop(bad)));
        EXPECT_FALSE(QCoro::waitFor(PlatformGameLauncher::launchPlorixShop(bad)));
    }
    for (const QString& bad :
         std::vector<QString>{QStringLiteral(""), QStringLiteral("Dark"), QStringLiteral("a/b"),
                              QStringLiteral("a?b"), QStringLiteral("a%20b")})
        EXPECT_FALSE(QCoro::waitFor(PlatformGameLauncher::launchEpicShop(bad)));
    EXPECT_TRUE(shell.calls.empty());
    EXPECT_EQ(
        log.messages(QStringLiteral("WARNING"), QStringLiteral("PlatformGameLauncher")).size(), 13);
}

}  // namespace
