// Catalogue loading through the whole chain: the backend client, the environment, the stored
// preferences and the repository over a real database, against a loopback HTTPS backend.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimeZone>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../database/db_fixture.h"
#include "manager/business/business.h"
#include "manager/business/environment.h"
#include "manager/database/database_mgr.h"
#include "manager/database/sp.h"
#include "manager/locale/language_region_repo.h"
#include "manager/mod/mod_catalogue_loader.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "platform/seam/files.h"
#include "support/app_preferences_fixture.h"
#include "support/log_capture.h"
#include "support/loopback_backend.h"
#include "support/qt_test_util.h"

using namespace tavrel;
using test::Answer;
using test::LoopbackBackend;
using test::runTask;
using test::spinUntil;
using test::TestCa;

namespace {

using Json = nlohmann::ordered_json;

const std::string kGameFileUrlPath = "/api/3dh/handheld3d/GetGameFileUrl";
constexpr std::int64_t kStartMs = 1'800'000'000'123;

Json catalogueGame(int id) {
    return Json{
        {"id", id},
        {"name", "Game " + std::to_string(id)},
        {"platforms", Json::array({1})},
        {"game_type", 1},
        {"game_source", 1},
        {"use_config_file", false},
        {"mod_file", {{"version", 1}, {"md5", "0123"}, {"url", "https://d.example/m.zip"}}},
        {"steam_config", {{"steam_id", std::to_string(100 + id)}, {"mod_relative_path", "bin"}}}};
}

// A current-format catalogue of the given game ids.
std::string catalogue(std::vector<int> ids) {
    Json games = Json::array();
    for (int id : ids) games.push_back(catalogueGame(id));
    return Json{{"games", games}, {"update_time", 1700000000}}.dump();
}

std::string urlAnswer(const std::string& url) {
    return R"({"head":{"ret":0},"body":{"ret":0,"game_file_url_info":{"url":")" + url +
           R"(","model_name":"M1","match_type":1}}})";
}

// Stands in for the mod-files uninstall: a listed game's mod file is removed unless it is in
// use (it cannot be opened exclusively); records are deleted only when every file went.
class UninstallingSteps : public CatalogueSteps {
public:
    explicit UninstallingSteps(Observable<SharedList<LocalAppPtr>>* apps, DatabaseManager* db)
        : _apps(apps), _db(db) {}

    int calls = 0;

    static QString modFileOf(const LocalApp& app) {
        return *app.installPath + QStringLiteral("\\mod.dll");
    }

    QCoro::Task<> deleteMods(Windows3DModRepo& repo,
                             std::vector<TavrelGameDaoPtr> records) override {
        ++calls;
        bool failed = false;
        auto& files = platform::filesApi();
        for (const auto& r : records) {
            for (const auto& app : *_apps->value()) {
                if (!r->platformGameId || app->appId != *r->platformGameId || !app->installPath)
                    continue;
                const std::u16string path = modFileOf(*app).toStdU16String();
                const auto h = files.createFileW(path.c_str(), 0x80000000u | 0x00010000u, 0, 3, 0);
                if (h == platform::kINVALID_FILE_HANDLE) {
                    failed = true;
                    continue;
                }
                files.closeHandle(h);
                if (!files.deleteFileW(path.c_str())) failed = true;
            }
        }
        if (!failed) {
            std::vector<std::int64_t> ids;
            for (const auto& r : records) ids.push_back(r->id);
            auto& db = _db->database();
            co_await db.writeTxn([&] { db.tavrelGameDaos().deleteAll(ids); });
        }
        co_await repo._loadSupportGamesFromDb();
    }

private:
    Observable<SharedList<LocalAppPtr>>* _apps;
    DatabaseManager* _db;
};

struct ChainOptions {
    // The preference file, given the backend's base URL.
    std::function<std::string(const std::string& base)> stored = [](const std::string&) {
        return std::string("{}");
    };
    std::string defaultUrlPath = "/default.json";
    std::optional<QString> defaultUrl;  // instead of the backend's default path
    std::chrono::milliseconds receiveTimeout{3000};
    std::chrono::milliseconds connectTimeout{3000};
    ServerEnv serverEnv = ServerEnv::production;
    TestCa::Leaf leaf = TestCa::Leaf::trusted;
};

// The whole chain on a test machine: one listed game with an installed mod and its record.
struct Chain {
    explicit Chain(ChainOptions o = {}) : backend(o.leaf) {
        savedLocale = LanguageRegionRepo::getInstance().appLocale;
        LanguageRegionRepo::getInstance().appLocale = AppLocale{"en", "", "US"};
        std::filesystem::create_directories(machine.driveC() + "/db");
        test::writeStoredPreferences(machine, o.stored(backend.baseUrl().toStdString()));
        runTask(sp.init());

        Environment::Sources s;
        s.executableVersion = [] {
            return Pair<std::int64_t, QString>{1020304, QStringLiteral("1.2.3.4")};
        };
        s.windowsVersionText = [] { return QStringLiteral("Windows 11 Pro 23H2"); };
        s.manufacture = [] { return QStringLiteral("ACME"); };
        s.productName = [] { return QStringLiteral("Box 1"); };
        s.motherBoardSn = [] { return QStringLiteral("B1"); };
        s.mcuUuid = [] { return QString(); };
        s.monitors = [] {
            return QList<MonitorInfo>{
                MonitorInfo(QStringLiteral("VKN"), QStringLiteral("Z27"), QStringLiteral("S1"))};
        };
        s.lastModUrl = [this] { return sp.getString(QStringLiteral("_last_mod_url"), QString()); };
        const QString defaultUrl = o.defaultUrl ? *o.defaultUrl : url(o.defaultUrlPath);
        s.defaultModJsonUrl = [defaultUrl] { return defaultUrl; };
        environment = std::make_unique<Environment>(std::move(s));
        runTask(environment->init());

        BusinessOptions b;
        b.baseUrl = backend.baseUrl() + QStringLiteral("/api");
        b.tls = TestCa::shared().clientTls();
        b.nowMs = [] { return kStartMs; };
        b.environment = environment.get();
        business = std::make_unique<Business>(std::move(b));
        runTask(business->init());

        dbMgr = std::make_unique<DatabaseManager>(
            [] { return std::optional<QString>(QStringLiteral("C:\\db")); });
        runTask(dbMgr->init());

        machine.file("games/g1/mod.dll", "mod");
        auto a = std::make_shared<LocalApp>(QStringLiteral("101"), QStringLiteral("Game 1"),
                                            QStringLiteral("1"));
        a->platformType = 3;
        a->select = true;
        a->installPath = QStringLiteral("C:\\games\\g1");
        selected = std::make_shared<const std::vector<LocalAppPtr>>(std::vector<LocalAppPtr>{a});
        TavrelGameDao record(1, QStringLiteral("Game 1"), 1, 1, 1);
        record.platformGameId = QStringLiteral("101");
        auto& db = dbMgr->database();
        db.writeTxnSync([&] { db.tavrelGameDaos().put(record); });

        Windows3DModRepo::Deps d;
        d.databaseManager = dbMgr.get();
        d.selectedApps = &selected;
        auto st = std::make_unique<UninstallingSteps>(&selected, dbMgr.get());
        steps = st.get();
        d.steps = std::move(st);
        d.environment = environment.get();
        d.business = business.get();
        d.spUtil = &sp;
        d.serverEnv = o.serverEnv;
        d.nowUs = [this] { return nowMs * 1000 + 999; };  // the fraction is dropped
        d.catalogueHttp.tls = TestCa::shared().clientTls();
        d.catalogueHttp.connectTimeout = o.connectTimeout;
        d.catalogueHttp.receiveTimeout = o.receiveTimeout;
        repo = std::make_unique<Windows3DModRepo>(std::move(d));
        runTask(repo->_loadSupportGamesFromDb());
    }
    ~Chain() {
        // The clients' connections close before the backend stops, which would otherwise
        // wait for them.
        repo.reset();
        business.reset();
        test::drainEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        platform::setFilesApiForTest(nullptr);
        LanguageRegionRepo::getInstance().appLocale = savedLocale;
    }

    QString url(const std::string& path) const {
        return backend.baseUrl() + QString::fromStdString(path);
    }
    void answerUrl(const std::string& path) {
        backend.answer("POST", kGameFileUrlPath, Answer{.body = urlAnswer(urlText(path))});
    }
    std::string urlText(const std::string& path) const { return url(path).toStdString(); }
    QString storedUrl() const { return sp.getString(QStringLiteral("_last_mod_url"), QString()); }
    std::int64_t refreshTime() const { return sp.getInt(QStringLiteral("mod_last_update_key")); }
    bool modFileThere() const {
        return std::filesystem::exists(machine.driveC() + "/games/g1/mod.dll");
    }
    std::size_t records() const { return repo->supportGamesFromDb.value()->size(); }
    std::size_t requestsTo(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : backend.requests()) n += r.path == path ? 1 : 0;
        return n;
    }
    std::size_t catalogueRequests() const {
        std::size_t n = 0;
        for (const auto& r : backend.requests()) n += r.path != kGameFileUrlPath ? 1 : 0;
        return n;
    }

    std::optional<AppLocale> savedLocale;
    test::MachineBuilder machine;
    LoopbackBackend backend;
    SpUtil sp;
    std::unique_ptr<Environment> environment;
    std::unique_ptr<Business> business;
    std::unique_ptr<DatabaseManager> dbMgr;
    Observable<SharedList<LocalAppPtr>> selected{
        std::make_shared<const std::vector<LocalAppPtr>>()};
    test::FaultyFiles faulty;
    UninstallingSteps* steps = nullptr;
    std::int64_t nowMs = kStartMs;
    std::unique_ptr<Windows3DModRepo> repo;
};

std::string storedUrlPrefs(const std::string& url) {
    return R"({"tavrel::_last_mod_url":")" + url + R"("})";
}

// ---- the URL-change rule ----

enum class Stored { none, same, other };
enum class Backend { url, anotherUrl, empty, failure, noPayload };

TEST(CatalogueLoading, UrlChangeRule) {
    struct Case {
        const char* name;
        Stored stored;
        Backend backend;
        bool parses;
        bool lockedFile;
        bool uninstalled;
        const char* storedAfter;  // path on the backend
        ModResultEnum result;
    };
    // The backend answers /a.json ("a URL") or /b.json ("another URL"); "same" stores /a.json
    // and "other" stores /old.json. Every catalogue path serves the same document.
    const Case cases[] = {
        {"first run takes the URL, removes nothing", Stored::none, Backend::url, true, false, false,
         "/a.json", ModResultEnum::success},
        {"same URL again", Stored::same, Backend::url, true, false, false, "/a.json",
         ModResultEnum::success},
        {"another URL uninstalls first", Stored::other, Backend::url, true, false, true, "/a.json",
         ModResultEnum::success},
        {"another URL uninstalls even when its load fails", Stored::other, Backend::url, false,
         false, true, "/a.json", ModResultEnum::jsonLoadFailed},
        {"the same URL failing to load removes nothing", Stored::same, Backend::url, false, false,
         false, "/a.json", ModResultEnum::jsonLoadFailed},
        {"answer of another URL than stored", Stored::same, Backend::anotherUrl, true, false, true,
         "/b.json", ModResultEnum::success},
        {"backend fails with a stored URL: it is used again", Stored::other, Backend::failure, true,
         false, false, "/old.json", ModResultEnum::success},
        {"backend fails on the first run: the default", Stored::none, Backend::failure, true, false,
         false, "/default.json", ModResultEnum::success},
        {"backend fails and the stored URL fails to load", Stored::other, Backend::failure, false,
         false, false, "/old.json", ModResultEnum::jsonLoadFailed},
        {"an empty URL counts as none", Stored::other, Backend::empty, true, false, false,
         "/old.json", ModResultEnum::success},
        {"an empty URL on the first run: the default", Stored::none, Backend::empty, true, false,
         false, "/default.json", ModResultEnum::success},
        {"a success without payload is a failure", Stored::other, Backend::noPayload, true, false,
         false, "/old.json", ModResultEnum::success},
        {"a file in use keeps the old URL and every record", Stored::other, Backend::url, true,
         true, false, "/old.json", ModResultEnum::success},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChainOptions o;
        o.stored = [&c](const std::string& base) -> std::string {
            if (c.stored == Stored::same) return storedUrlPrefs(base + "/a.json");
            if (c.stored == Stored::other) return storedUrlPrefs(base + "/old.json");
            return "{}";
        };
        Chain chain(o);
        const std::string doc = c.parses ? catalogue({1, 2}) : "{not json";
        for (const char* path : {"/a.json", "/b.json", "/old.json", "/default.json"})
            chain.backend.answer("GET", path, Answer{.body = doc});
        switch (c.backend) {
        case Backend::url:
            chain.answerUrl("/a.json");
            break;
        case Backend::anotherUrl:
            chain.answerUrl("/b.json");
            break;
        case Backend::empty:
            chain.backend.answer("POST", kGameFileUrlPath, Answer{.body = urlAnswer("")});
            break;
        case Backend::failure:
            chain.backend.answer("POST", kGameFileUrlPath, Answer{.status = 500});
            break;
        case Backend::noPayload:
            chain.backend.answer("POST", kGameFileUrlPath, Answer{.body = R"({"head":{"ret":0}})"});
            break;
        }
        if (c.lockedFile) {
            chain.faulty.failOpenContaining = u"mod.dll";
            platform::setFilesApiForTest(&chain.faulty);
        }
        const auto before = std::make_shared<const TavrelList>();
        chain.repo->modList = before;

        const ModResultEnum result = runTask(chain.repo->reloadModList());

        EXPECT_EQ(modResultPrinted(result).toStdString(), modResultPrinted(c.result).toStdString());
        EXPECT_EQ(chain.steps->calls, c.uninstalled || c.lockedFile ? 1 : 0);
        EXPECT_EQ(chain.modFileThere(), !c.uninstalled);
        EXPECT_EQ(chain.records(), c.uninstalled ? 0u : 1u);
        EXPECT_EQ(chain.storedUrl().toStdString(), chain.urlText(c.storedAfter));
        if (c.result == ModResultEnum::success) {
            EXPECT_EQ(chain.refreshTime(), kStartMs);
            ASSERT_NE(chain.repo->modList.value(), nullptr);
            EXPECT_EQ(chain.repo->modList.value()->games.size(), 2u);
        } else {
            EXPECT_EQ(chain.refreshTime(), 0);
            EXPECT_EQ(chain.repo->modList.value(), before);  // kept
        }
        // Always loads the URL the rule compared.
        EXPECT_EQ(
            chain.requestsTo(c.storedAfter) + (c.lockedFile ? chain.requestsTo("/a.json") : 0), 1u);
    }
}

// The backend fails on the first run, then names another URL: that one uninstalls.
TEST(CatalogueLoading, DefaultFirstThenANewUrlUninstalls) {
    Chain chain;
    for (const char* path : {"/a.json", "/default.json"})
        chain.backend.answer("GET", path, Answer{.body = catalogue({1})});
    chain.backend.answer("POST", kGameFileUrlPath, Answer{.status = 503});
    EXPECT_EQ(runTask(chain.repo->reloadModList()), ModResultEnum::success);
    EXPECT_EQ(chain.storedUrl().toStdString(), chain.urlText("/default.json"));
    EXPECT_EQ(chain.steps->calls, 0);

    chain.answerUrl("/a.json");
    EXPECT_EQ(runTask(chain.repo->reloadModList()), ModResultEnum::success);
    EXPECT_EQ(chain.steps->calls, 1);
    EXPECT_FALSE(chain.modFileThere());
    EXPECT_EQ(chain.records(), 0u);
    EXPECT_EQ(chain.storedUrl().toStdString(), chain.urlText("/a.json"));
}

// A file in use keeps the old URL, so the next reload runs the rule again and finishes it.
TEST(CatalogueLoading, AFailedUninstallIsRetriedAtTheNextReload) {
    ChainOptions o;
    o.stored = [](const std::string& base) { return storedUrlPrefs(base + "/old.json"); };
    Chain chain(o);
    chain.backend.answer("GET", "/a.json", Answer{.body = catalogue({1})});
    chain.answerUrl("/a.json");
    chain.faulty.failOpenContaining = u"mod.dll";
    platform::setFilesApiForTest(&chain.faulty);
    test::LogCapture log;
    runTask(chain.repo->reloadModList());
    EXPECT_TRUE(chain.modFileThere());
    EXPECT_EQ(chain.storedUrl().toStdString(), chain.urlText("/old.json"));
    EXPECT_EQ(log.messages("WARNING", "Windows3DModRepo")
                  .filter(QStringLiteral("_checkServerValid, to delete mods"))
                  .size(),
              1);

    platform::setFilesApiForTest(nullptr);  // the game was closed
    runTask(chain.repo->reloadModList());
    EXPECT_EQ(chain.steps->calls, 2);
    EXPECT_FALSE(chain.modFileThere());
    EXPECT_EQ(chain.records(), 0u);
    EXPECT_EQ(chain.storedUrl().toStdString(), chain.urlText("/a.json"));
}

TEST(CatalogueLoading, RequestNamesTheDeviceMonitorsAndTestFlag) {
    for (ServerEnv env : {ServerEnv::test, ServerEnv::beta, ServerEnv::production}) {
        ChainOptions o;
        o.serverEnv = env;
        Chain chain(o);
        chain.backend.answer("GET", "/a.json", Answer{.body = catalogue({1})});
        chain.answerUrl("/a.json");
        runTask(chain.repo->reloadModList());
        const auto requests = chain.backend.requests();
        ASSERT_FALSE(requests.empty());
        const Json body = Json::parse(requests[0].body)["body"];
        EXPECT_EQ(body["is_test"], env == ServerEnv::beta);
        EXPECT_EQ(body["device_bind_info"]["device_name"], "Box 1");
        EXPECT_EQ(body["device_bind_info"]["device_manufacturer"], "ACME");
        EXPECT_EQ(body["monitor_bind_info"][0]["monitor_name"], "Z27");
        EXPECT_EQ(body["monitor_bind_info"][0]["monitor_manufacturer"], "VKN");
        // The catalogue GET carries the JSON content type.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].method, "GET");
        EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    }
}

TEST(CatalogueLoading, ModResultNumbersAndPrintedForm) {
    const std::pair<ModResultEnum, const char*> table[] = {
        {ModResultEnum::success, "ModResultEnum.success"},
        {ModResultEnum::jsonLoadFailed, "ModResultEnum.jsonLoadFailed"},
        {ModResultEnum::modDownloadFailed, "ModResultEnum.modDownloadFailed"},
        {ModResultEnum::modInstallFailed, "ModResultEnum.modInstallFailed"},
        {ModResultEnum::networkError, "ModResultEnum.networkError"},
    };
    int number = 0;
    for (const auto& [value, printed] : table) {
        EXPECT_EQ(static_cast<int>(value), number++);
        EXPECT_EQ(modResultPrinted(value).toStdString(), printed);
    }
}

}  // namespace
