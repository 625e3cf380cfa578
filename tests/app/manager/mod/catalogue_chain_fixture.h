#pragma once

// The whole catalogue chain on a test machine: the backend client, the environment, the
// stored preferences and the mod repository over a real database, against a loopback HTTPS
// backend; one listed game with an installed mod and its record.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimeZone>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../business/device_sources_fixture.h"
#include "manager/business/business.h"
#include "manager/business/environment.h"
#include "manager/database/database_mgr.h"
#include "manager/database/sp.h"
#include "manager/locale/language_region_repo.h"
#include "manager/mod/mod_catalogue_loader.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "manager/ota/shared_completion.h"
#include "platform/seam/files.h"
#include "support/app_preferences_fixture.h"
#include "support/log_capture.h"
#include "support/loopback_backend.h"
#include "support/machine_fixture.h"
#include "support/qt_test_util.h"
#include "windows_3d_mod_repo_test_peer.h"

namespace tavrel::test {

using Json = nlohmann::ordered_json;

inline const std::string kGameFileUrlPath = "/api/3dh/handheld3d/GetGameFileUrl";
constexpr std::int64_t kStartMs = 1'800'000'000'123;

inline Json catalogueGame(int id) {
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
inline std::string catalogueDoc(std::vector<int> ids) {
    Json games = Json::array();
    for (int id : ids) games.push_back(catalogueGame(id));
    return Json{{"games", games}, {"update_time", 1700000000}}.dump();
}

inline std::string urlAnswer(const std::string& url) {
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
    // When set, each uninstall waits for it first.
    std::shared_ptr<SharedCompletion> gate;

    static QString modFileOf(const LocalApp& app) {
        return *app.installPath + QStringLiteral("\\mod.dll");
    }

    QCoro::Task<> deleteMods(Windows3DModRepo& repo,
                             std::vector<TavrelGameDaoPtr> records) override {
        ++calls;
        if (gate) co_await SharedCompletion::wait(gate);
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
        Windows3DModRepoTestPeer peer(repo);
        co_await peer._loadSupportGamesFromDb();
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
    // The edition's default catalogue URL, given the backend's base URL.
    std::function<QString(const QString& base)> defaultUrl = [](const QString& base) {
        return base + QStringLiteral("/default.json");
    };
    std::optional<qint64> maxBody = Windows3DModRepo::kMaxCatalogueBytes;
    bool productEnv = true;
    std::chrono::milliseconds receiveTimeout{3000};
    std::chrono::milliseconds connectTimeout{3000};
    ServerEnv serverEnv = ServerEnv::production;
    TestCa::Leaf leaf = TestCa::Leaf::trusted;
    // Last changes to the repository's dependencies.
    std::function<void(Windows3DModRepo::Deps&)> editDeps = {};
};

// The whole chain on a test machine: one listed game with an installed mod and its record.
struct Chain {
    explicit Chain(ChainOptions o = {}) : backend(o.leaf) {
        savedLocale = LanguageRegionRepo::getInstance().appLocale;
        LanguageRegionRepo::getInstance().appLocale =
            AppLocale{QStringLiteral("en"), QStringLiteral(""), QStringLiteral("US")};
        std::filesystem::create_directories(machine.driveC() + "/db");
        writeStoredPreferences(machine, o.stored(backend.baseUrl().toStdString()));
        runTask(sp.init());

        Environment::Sources s = deviceSources();
        s.lastModUrl = [this] { return sp.getString(QStringLiteral("_last_mod_url"), QString()); };
        const QString defaultUrl = o.defaultUrl(backend.baseUrl());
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
        d.productEnv = o.productEnv;
        d.catalogueHttp.maxBodyBytes = o.maxBody;
        d.nowUs = [this] { return nowMs * 1000 + 999; };  // the fraction is dropped
        d.catalogueHttp.tls = TestCa::shared().clientTls();
        d.catalogueHttp.connectTimeout = o.connectTimeout;
        d.catalogueHttp.receiveTimeout = o.receiveTimeout;
        if (o.editDeps) o.editDeps(d);
        repo = std::make_unique<Windows3DModRepo>(std::move(d));
        runTask(peerOf(*repo)._loadSupportGamesFromDb());
    }
    ~Chain() {
        // The clients' connections close before the backend stops, which would otherwise
        // wait for them.
        repo.reset();
        business.reset();
        drainEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        useFiles(nullptr);
        LanguageRegionRepo::getInstance().appLocale = savedLocale;
    }

    // Puts `api` in place of the file calls (nullptr: the machine's own). The preference
    // store writes on a worker through whatever seam is in place when it gets there, so its
    // writes of the changes made so far end first: none of them goes through a seam that is
    // gone (`faulty` lives no longer than this chain) or through the next one.
    void useFiles(platform::FilesApi* api) {
        PreferenceStore::flushAll();
        platform::setFilesApiForTest(api);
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
    MachineBuilder machine;
    LoopbackBackend backend;
    SpUtil sp;
    std::unique_ptr<Environment> environment;
    std::unique_ptr<Business> business;
    std::unique_ptr<DatabaseManager> dbMgr;
    Observable<SharedList<LocalAppPtr>> selected{
        std::make_shared<const std::vector<LocalAppPtr>>()};
    FaultyFiles faulty;
    UninstallingSteps* steps = nullptr;
    std::int64_t nowMs = kStartMs;
    std::unique_ptr<Windows3DModRepo> repo;
};

inline std::string storedUrlPrefs(const std::string& url) {
    return R"({"tavrel::_last_mod_url":")" + url + R"("})";
}

}  // namespace tavrel::test
