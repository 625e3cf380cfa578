// The backend stand-in against the app's own clients and readers: the machine trusts it
// through its certs/ folder alone (as scripts/run sets it up), every call the app makes
// decodes, and the catalogue it names is the sample machine's games in both formats.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <filesystem>
#include <memory>
#include <mutex>

#include "device_sources_fixture.h"
#include "edition/dimension.h"
#include "edition/flavors.h"
#include "facility/net/http_client.h"
#include "manager/business/business.h"
#include "manager/business/business_api.h"
#include "manager/business/environment.h"
#include "manager/database/database_mgr.h"
#include "manager/database/sp.h"
#include "manager/locale/language_region_repo.h"
#include "manager/mod/game_vo.h"
#include "manager/mod/tavrel_list.h"
#include "manager/mod/windows_3d_mod_list.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "standins/backend/backend_server.h"
#include "standins/backend/ca_store.h"
#include "support/app_preferences_fixture.h"
#include "support/machine_fixture.h"
#include "support/machine_tls.h"
#include "support/qt_test_util.h"

namespace tavrel::test {
namespace {

using standin::BackendServer;
using standin::SampleGame;
using standin::sampleGames;
using standin::SamplePlatform;

// A short helper for the many std::string to QString conversions below.
QString q(const std::string& s) { return QString::fromStdString(s); }

// Each test gets its own machine, CA, running server, preferences, environment and Business
// client; the repository and database manager are built only by the test that needs them.
class BackendStandin : public ::testing::Test {
protected:
    void SetUp() override {
        // The app locale is a process-wide singleton, so it is saved here and put back in
        // TearDown, keeping other tests unaffected by the en-US set next.
        savedLocale = LanguageRegionRepo::getInstance().appLocale;
        LanguageRegionRepo::getInstance().appLocale =
            AppLocale{QStringLiteral("en"), QStringLiteral(""), QStringLiteral("US")};
        // The CA is made in a data folder of its own and only its PEM reaches the machine.
        const auto ca = standin::StoredCa::openOrCreate(machine.root() + "/standin-data", "Test");
        writeNative(machine.root() + "/certs/standin.pem", ca.pem());
        auto leaf = ca.issueLoopbackLeaf(1);
        cert = std::move(leaf.first);
        key = std::move(leaf.second);
        // The log callback runs on the server's threads, so every write to lines goes through
        // linesLock.
        server =
            std::make_unique<BackendServer>(cert.get(), key.get(), [this](const std::string& l) {
                std::lock_guard lock(linesLock);
                lines.push_back(l);
            });
        std::string error;
        ASSERT_TRUE(server->start(0, &error, nullptr)) << error;
        base = q(server->baseUrl());

        // The database folder must exist on drive C before the catalogue test opens C:\db.
        std::filesystem::create_directories(machine.driveC() + "/db");
        // Preferences start empty and are written before sp.init(), so _last_mod_url begins unset.
        writeStoredPreferences(machine, "{}");
        runTask(sp.init());
        Environment::Sources s = deviceSources();
        // lastModUrl reads from the same SpUtil that the repository writes to, which lets the
        // catalogue test see the URL it stored.
        s.lastModUrl = [this] { return sp.getString(QStringLiteral("_last_mod_url"), QString()); };
        s.defaultModJsonUrl = [this] { return base + QStringLiteral("/nothing-here.json"); };
        environment = std::make_unique<Environment>(std::move(s));
        runTask(environment->init());
        BusinessOptions b;
        b.tls = machineTls();  // the roots the app trusts: the machine's certs/ among them
        // All API calls go under /api, which is the prefix counted in the server log at the end of
        // the decode test.
        b.baseUrl = base + QStringLiteral("/api");
        b.environment = environment.get();
        business = std::make_unique<Business>(std::move(b));
        runTask(business->init());
    }
    void TearDown() override {
        // The repository holds raw pointers to business, sp and the environment, so it is
        // destroyed first; the posted deletes then run while the server is still up, and the
        // server is stopped last.
        repo.reset();
        business.reset();
        drainEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // server is null only when SetUp stopped before creating it.
        if (server) server->stop();
        LanguageRegionRepo::getInstance().appLocale = savedLocale;
    }

    // The edition decides which catalogue path and module the server's answers must name.
    bool full() const { return Dimension::getInstance().isFullEdition(); }
    const BusinessApi& api() const { return business->api(); }

    // The bytes of a GET, with the TLS settings the app's clients use (the machine's roots).
    std::string fetch(const std::string& path) {
        QNetworkAccessManager nam;
        QNetworkRequest request(QUrl(base + q(path)));
        request.setSslConfiguration(machineTls());
        QNetworkReply* reply = nam.get(request);
        EXPECT_TRUE(spinUntil([reply] { return reply->isFinished(); }, 10000)) << path;
        const QByteArray bytes =
            reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
        reply->deleteLater();
        return bytes.toStdString();
    }

    std::optional<AppLocale> savedLocale;
    MachineBuilder machine;
    standin::Cert cert;
    standin::Key key;
    // Lines logged by the server, read by the decode test under linesLock.
    std::mutex linesLock;  // the server logs on its own threads
    std::vector<std::string> lines;
    std::unique_ptr<BackendServer> server;
    QString base;
    SpUtil sp;
    std::unique_ptr<Environment> environment;
    std::unique_ptr<Business> business;
    // dbMgr, selected and repo are used only by the catalogue test; selected starts as an empty
    // list of apps.
    std::unique_ptr<DatabaseManager> dbMgr;
    Observable<SharedList<LocalAppPtr>> selected{
        std::make_shared<const std::vector<LocalAppPtr>>()};
    std::unique_ptr<Windows3DModRepo> repo;
};

// Started again at once after it served a kept-alive connection and stopped, the stand-in
// gets its port back (the connections it closed wait in TIME_WAIT); a second one beside a
// running one is told the port is in use.
TEST_F(BackendStandin, PortIsFreeAgainAfterStopAndInUseWhileServing) {
    // The port is kept so that the same number can be asked for again after stop().
    const int port = server->port();
    {
        QNetworkAccessManager nam;  // keeps the connection open until the server ends it
        QNetworkRequest request(QUrl(base + QStringLiteral("/catalogue/lite.json")));
        request.setSslConfiguration(machineTls());
        QNetworkReply* reply = nam.get(request);
        ASSERT_TRUE(spinUntil([reply] { return reply->isFinished(); }, 10000));
        EXPECT_EQ(reply->error(), QNetworkReply::NoError);
        // The server is stopped while the client still holds its connection open, so it is the
        // server that closes it.
        server->stop();
        drainEvents();
        reply->deleteLater();
    }
    std::string error;
    bool inUse = true;
    BackendServer again(cert.get(), key.get(), nullptr);
    // inUse starts true, so the EXPECT_FALSE below proves start() actually cleared it on success.
    EXPECT_TRUE(again.start(port, &error, &inUse)) << error;
    EXPECT_FALSE(inUse);

    BackendServer beside(cert.get(), key.get(), nullptr);
    error.clear();
    // This second server asks for the port that again still holds, so start() fails and sets inUse
    // to true.
    EXPECT_FALSE(beside.start(port, &error, &inUse));
    EXPECT_TRUE(inUse) << error;
    again.stop();
}

// Returns the first sample game with the given platform and installed flag, and throws if there is
// none.
const SampleGame& gameOf(SamplePlatform p, bool installed) {
    for (const SampleGame& g : sampleGames())
        if (g.platform == p && g.installed == installed) return g;
    throw std::runtime_error("no such sample game");
}

TEST_F(BackendStandin, EveryCallDecodesWithTheAppsReaders) {
    const SampleGame& steam = gameOf(SamplePlatform::steam, true);
    const SampleGame& epic = gameOf(SamplePlatform::epic, true);
    const SampleGame& plorix = gameOf(SamplePlatform::plorix, true);
    struct Row {
        const char* call;
        // decoded makes the call and reduces its payload to one string; on a failed call it
        // returns the result's text instead, so the mismatch message shows why.
        std::function<QString()> decoded;
        QString expected;
    };
    const std::vector<Row> rows = {
        {"GetGameFileUrl: this edition's catalogue, bound to the first monitor",
         [&] {
             GetGameFileUrlReq r;
             r.deviceBindInfo = {QStringLiteral("Box 1"), QStringLiteral("ACME")};
             r.monitorBindInfo = {MonitorBindInfo{QStringLiteral("Z27"), QStringLiteral("VKN")}};
             const auto res = runTask(api().getGameFileUrl(r));
             if (!res.isSuccess()) return res.toString();
             const auto d = *res.payload();
             return d.url + u' ' + d.monitorBindInfo->monitorName.value_or(QString()) + u' ' +
                    d.modelName.value_or(QString()) + u' ' +
                    QString::number(static_cast<int>(*d.matchType));
         },
         base + q(standin::BackendContent::cataloguePath(full())) + QStringLiteral(" Z27 Box 1 2")},
        {"GetCustomAppInfoById: art for the sample games it knows, nothing for others",
         [&] {
             GetCustomAppInfoByIdReq r;
             // Three ids are sample games and "steam|570" is not; the expected text below has no
             // entry for that fourth id.
             r.ids = {q("steam|" + steam.platformId), q("epic|" + epic.platformId),
                      q("plorix|" + plorix.platformId), QStringLiteral("steam|570")};
             const auto res = runTask(api().getCustomAppInfoById(r));
             if (!res.isSuccess()) return res.toString();
             QStringList out;
             const CustomAppInfoMap art = *res.payload();
             for (const auto& [id, info] : art)
                 out << id + u'=' + info.tileUrl.value_or(QString()) + u',' +
                            info.backgroundUrl.value_or(QString());
             return out.join(u' ');
         },
         [&] {
             QStringList out;
             // The expected entries run epic, plorix, steam, which is the order the decoded map
             // must iterate in for the joined strings to be equal.
             for (const SampleGame* g : {&epic, &plorix, &steam}) {
                 const char* word = g == &epic ? "epic|" : g == &plorix ? "plorix|" : "steam|";
                 out << q(word + g->platformId) + u'=' + q(server->content().artUrl(*g, "tile")) +
                            u',' + q(server->content().artUrl(*g, "background"));
             }
             return out.join(u' ');
         }()},
        {"QuerySupportOtaModule: the edition's own module",
         [&] {
             QuerySupportOtaModuleReq r;
             r.deviceBindInfo = {QStringLiteral("Box 1"), QStringLiteral("ACME")};
             const auto res = runTask(api().querySupportOtaModule(r));
             if (!res.isSuccess()) return res.toString();
             QStringList out;
             const std::vector<ModuleType> modules = *res.payload();
             for (ModuleType t : modules) out << QString::number(static_cast<int>(t));
             return out.join(u',');
         },
         full() ? QStringLiteral("11") : QStringLiteral("12")},
        {"QueryOTA: the asked version is the newest, with a file of its size and MD5",
         [&] {
             QueryOTARequest r;
             r.otaQueryInfos = {QueryOTAInfo{ModuleType::tavrel, QStringLiteral("1.2.3.4")}};
             const auto res = runTask(api().queryOTA(r));
             if (!res.isSuccess()) return res.toString();
             const OTAInfo i = res.payload()->at(0);
             // Only the path of the offered URL is used, so the file is fetched from this server
             // through fetch().
             const std::string file = fetch(QUrl(i.url).path().toStdString());
             const QString md5 = QString::fromLatin1(
                 QCryptographicHash::hash(QByteArray::fromStdString(file), QCryptographicHash::Md5)
                     .toHex());
             // The text combines the module type, the version, whether the fetched file's MD5
             // matches the offered one, the offered size against the fetched size, the force flag
             // and the file name.
             return QString::number(static_cast<int>(*i.moduleType)) + u' ' + i.version + u' ' +
                    (md5 == i.md5 ? QStringLiteral("md5 ok") : QStringLiteral("md5 differs")) +
                    u' ' + QString::number(i.size) + u'/' + QString::number(file.size()) + u' ' +
                    (i.isForce ? QStringLiteral("forced") : QStringLiteral("normal")) + u' ' +
                    i.fileName;
         },
         QStringLiteral("11 1.2.3.4 md5 ok 2048/2048 normal module11_1.2.3.4.exe")},
        {"older-format catalogue: every sample game, read and converted",
         [&] {
             const auto doc = nlohmann::ordered_json::parse(
                 fetch(standin::BackendContent::olderCataloguePath(full())));
             const auto bean = Windows3dModListBean::fromJson(doc);
             // If the parse fails, the returned text is the parser's error, which then shows up in
             // the mismatch message.
             if (!bean.ok()) return bean.error;
             const TavrelList list = Windows3dModListBeanExt::toTavrelList(*bean.value);
             QStringList out;
             for (const auto& g : list.games)
                 out << g->name + u'/' + TavrelGameBeanExt::gamePlatformInfo(*g)->platformGameId;
             return out.join(u',');
         },
         [] {
             QStringList out;
             for (const SampleGame& g : sampleGames()) out << q(g.name) + u'/' + q(g.platformId);
             return out.join(u',');
         }()},
    };
    // Each row runs on its own, so a failing call does not hide the results of the others.
    for (const Row& row : rows) EXPECT_EQ(row.decoded(), row.expected) << row.call;
    // One log line per call, with the edition that asked.
    std::size_t apiLines = 0;
    std::lock_guard lock(linesLock);
    // rfind with position 0 matches only at the start of the line, so this counts the lines that
    // begin with "POST /api/"; the GETs made through fetch() are not counted.
    for (const std::string& l : lines) apiLines += l.rfind("POST /api/", 0) == 0 ? 1 : 0;
    // Four rows call the API; the older-format row only fetches a file.
    EXPECT_EQ(apiLines, 4u);
}

// The road at start-up: the backend names the catalogue, the repository loads it, and the
// sample machine's three games are in it with their mod archives' real MD5s.
TEST_F(BackendStandin, CatalogueLoadNamesTheSampleGamesWithTheirMods) {
    // C:\db maps to the db folder that SetUp created on drive C.
    dbMgr = std::make_unique<DatabaseManager>(
        [] { return std::optional<QString>(QStringLiteral("C:\\db")); });
    runTask(dbMgr->init());
    Windows3DModRepo::Deps d;
    d.databaseManager = dbMgr.get();
    d.selectedApps = &selected;
    d.environment = environment.get();
    d.business = business.get();
    d.spUtil = &sp;
    d.catalogueHttp.tls = machineTls();
    repo = std::make_unique<Windows3DModRepo>(std::move(d));
    // A success here means the catalogue was loaded through the URL that the backend named.
    ASSERT_EQ(runTask(repo->reloadModList()), ModResultEnum::success);
    // The repository stores that URL under _last_mod_url, which is exactly what the environment's
    // lastModUrl reads back.
    EXPECT_EQ(sp.getString(QStringLiteral("_last_mod_url"), QString()),
              base + q(standin::BackendContent::cataloguePath(full())));
    const auto list = repo->modList.value();
    ASSERT_TRUE(list);
    // The games are compared by index below, so the catalogue must keep the sample games' order as
    // well as their count.
    ASSERT_EQ(list->games.size(), sampleGames().size());
    for (std::size_t i = 0; i < sampleGames().size(); ++i) {
        const SampleGame& g = sampleGames()[i];
        const TavrelGameBean& bean = *list->games[i];
        SCOPED_TRACE(g.name);
        EXPECT_EQ(bean.id, g.catalogueId);
        EXPECT_EQ(bean.name, q(g.name));
        const auto info = TavrelGameBeanExt::gamePlatformInfo(bean);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->platformGameId, q(g.platformId));
        // Shown in this edition's game list.
        GameVO vo;
        // The GameVO carries only the fields supportGameShow reads, namely platform, game type and
        // show tag, taken from the catalogue entry.
        vo.platform = TavrelGameBeanExt::gamePlatform(bean);
        vo.gameType = bean.gameType;
        vo.showTag = info->showTag;
        EXPECT_TRUE(F::supportGameShow(vo));
        ASSERT_TRUE(bean.modFile);
        const std::string archive = fetch(QUrl(bean.modFile->url).path().toStdString());
        ASSERT_FALSE(archive.empty());
        // The MD5 in the catalogue must be that of the archive actually served at its URL.
        EXPECT_EQ(bean.modFile->md5,
                  QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(archive),
                                                               QCryptographicHash::Md5)
                                          .toHex()));
        // The config file is present only for the sample games marked withConfigFile.
        EXPECT_EQ(bean.configFile.has_value(), g.withConfigFile);
    }
}

}  // namespace
}  // namespace tavrel::test
