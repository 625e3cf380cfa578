// Catalogue loading through the whole chain against a loopback HTTPS backend.

#include <gtest/gtest.h>

#include <atomic>

#include "catalogue_chain_fixture.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

// ---- the URL-change rule ----

enum class Stored { none, same, other };
// How the URL request is answered: with /a.json, with /b.json, with an empty URL, with HTTP 500,
// or with a ret 0 head and no body.
enum class Backend { url, anotherUrl, empty, failure, noPayload };

// Each case sets the stored URL, the backend's answer, whether the catalogue parses and whether
// the mod file is locked. After one reload it checks the result, the uninstall, the record, the
// stored URL and the refresh time.
TEST(CatalogueLoading, UrlChangeRule) {
    struct Case {
        const char* name;
        Stored stored;
        Backend backend;
        bool parses;
        // When true, mod.dll cannot be opened, so the uninstall step fails and keeps both the file
        // and the record.
        bool lockedFile;
        // Whether mod.dll and its database record are expected to be gone after the reload.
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
    // A new Chain per case, so the preferences, the record, mod.dll and the backend's request log
    // start over each time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChainOptions o;
        // The stored URL needs the backend's base URL, whose port is known only once the Chain has
        // started the backend, hence a function of the base.
        o.stored = [&c](const std::string& base) -> std::string {
            if (c.stored == Stored::same) return storedUrlPrefs(base + "/a.json");
            if (c.stored == Stored::other) return storedUrlPrefs(base + "/old.json");
            return "{}";
        };
        Chain chain(o);
        const std::string doc = c.parses ? catalogueDoc({1, 2}) : "{not json";
        // Every catalogue path serves the same document, so which one was loaded shows only in the
        // request counts and in the stored URL.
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
            // The head says ret 0 but there is no body; the cases expect this to be treated like a
            // failed request, so the stored URL is used.
            chain.backend.answer("POST", kGameFileUrlPath, Answer{.body = R"({"head":{"ret":0}})"});
            break;
        }
        // The uninstall step opens mod.dll without sharing; failing every open whose path holds
        // mod.dll stands for a running game. useFiles flushes the preference store before the
        // swap.
        if (c.lockedFile) {
            chain.faulty.failOpenContaining = u"mod.dll";
            chain.useFiles(&chain.faulty);
        }
        // A distinct empty list, so a failed load can be recognised by the pointer still being
        // this very one.
        const auto before = std::make_shared<const TavrelList>();
        chain.repo->modList = before;

        const ModResultEnum result = runTask(chain.repo->reloadModList());

        // Compared through their printed forms, so a failure shows names rather than numbers.
        EXPECT_EQ(modResultPrinted(result).toStdString(), modResultPrinted(c.result).toStdString());
        // The step runs when an uninstall is due, and also in the locked case, where it runs and
        // fails.
        EXPECT_EQ(chain.steps->calls, c.uninstalled || c.lockedFile ? 1 : 0);
        EXPECT_EQ(chain.modFileThere(), !c.uninstalled);
        EXPECT_EQ(chain.records(), c.uninstalled ? 0u : 1u);
        // In the locked case the stored URL stays /old.json while the catalogue came from /a.json.
        // That is why the closing request count adds /a.json's requests only for that case: 0 + 1.
        EXPECT_EQ(chain.storedUrl().toStdString(), chain.urlText(c.storedAfter));
        if (c.result == ModResultEnum::success) {
            // nowUs gives kStartMs * 1000 + 999 microseconds, yet the stored time equals kStartMs,
            // so the fraction was dropped.
            EXPECT_EQ(chain.refreshTime(), kStartMs);
            ASSERT_NE(chain.repo->modList.value(), nullptr);
            EXPECT_EQ(chain.repo->modList.value()->games.size(), 2u);
        } else {
            // A failed load stores no refresh time; the preferences started without one, so it
            // reads 0.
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
    // Nothing is stored and the URL request gets 503, so the default URL is loaded and stored. No
    // uninstall happens, since there was no earlier URL.
    Chain chain;
    for (const char* path : {"/a.json", "/default.json"})
        chain.backend.answer("GET", path, Answer{.body = catalogueDoc({1})});
    chain.backend.answer("POST", kGameFileUrlPath, Answer{.status = 503});
    EXPECT_EQ(runTask(chain.repo->reloadModList()), ModResultEnum::success);
    EXPECT_EQ(chain.storedUrl().toStdString(), chain.urlText("/default.json"));
    EXPECT_EQ(chain.steps->calls, 0);

    // From here the URL request names /a.json; the stored default now counts as the old URL, so
    // the rule uninstalls.
    chain.answerUrl("/a.json");
    EXPECT_EQ(runTask(chain.repo->reloadModList()), ModResultEnum::success);
    EXPECT_EQ(chain.steps->calls, 1);
    EXPECT_FALSE(chain.modFileThere());
    EXPECT_EQ(chain.records(), 0u);
    EXPECT_EQ(chain.storedUrl().toStdString(), chain.urlText("/a.json"));
}

// A file in use keeps the old URL, so the next reload runs the rule again and finishes it.
TEST(CatalogueLoading, AFailedUninstallIsRetriedAtTheNextReload) {
    // Starts with /old.json stored, so naming /a.json sets off the uninstall rule.
    ChainOptions o;
    o.stored = [](const std::string& base) { return storedUrlPrefs(base + "/old.json"); };
    Chain chain(o);
    chain.backend.answer("GET", "/a.json", Answer{.body = catalogueDoc({1})});
    chain.answerUrl("/a.json");
    chain.faulty.failOpenContaining = u"mod.dll";
    chain.useFiles(&chain.faulty);
    // Captures from here, so only the warning of this reload's failed uninstall is counted.
    test::LogCapture log;
    runTask(chain.repo->reloadModList());
    // The locked mod.dll survives, and the stored URL stays old, so the rule fires again on the
    // next reload.
    EXPECT_TRUE(chain.modFileThere());
    EXPECT_EQ(chain.storedUrl().toStdString(), chain.urlText("/old.json"));
    EXPECT_EQ(log.messages(QStringLiteral("WARNING"), QStringLiteral("Windows3DModRepo"))
                  .filter(QStringLiteral("_checkServerValid, to delete mods"))
                  .size(),
              1);

    // Flushes pending preference writes, then puts back the machine's own file calls.
    chain.useFiles(nullptr);  // the game was closed
    runTask(chain.repo->reloadModList());
    // The second reload runs the rule again; this time the uninstall succeeds, the record goes and
    // /a.json is stored.
    EXPECT_EQ(chain.steps->calls, 2);
    EXPECT_FALSE(chain.modFileThere());
    EXPECT_EQ(chain.records(), 0u);
    EXPECT_EQ(chain.storedUrl().toStdString(), chain.urlText("/a.json"));
}

// For each server environment the first request is the URL POST, whose is_test is true only for
// beta. The names come from the device sources the Chain builds its environment from.
TEST(CatalogueLoading, RequestNamesTheDeviceMonitorsAndTestFlag) {
    for (ServerEnv env : {ServerEnv::test, ServerEnv::beta, ServerEnv::production}) {
        ChainOptions o;
        o.serverEnv = env;
        Chain chain(o);
        chain.backend.answer("GET", "/a.json", Answer{.body = catalogueDoc({1})});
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
        // Index 1 is the catalogue GET that follows the URL POST, two requests in all.
        EXPECT_EQ(requests[1].method, "GET");
        EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    }
}

// The numbers run from 0 to 4 in the table's order, and each prints as the type name, a dot and
// the value's name.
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

// ---- fetching and reading the catalogue ----

std::string padded(std::size_t size) {
    // resize pads with spaces up to the size; a size below the document's length would cut the
    // document instead.
    std::string doc = catalogueDoc({1});
    doc.resize(size, ' ');  // white space after the document is still JSON
    return doc;
}

// Each case answers GET /c.json in its own way. Because the URL request fails and nothing is
// stored, the default /c.json is what gets loaded.
TEST(CatalogueLoading, FetchAndReadFailures) {
    // Small enough for padded bodies to cross it: 4096 bytes loads, 4097 is refused, so the cap
    // includes its own value.
    static constexpr qint64 kCap = 4096;
    struct Case {
        const char* name;
        Answer answer;  // of GET /c.json
        std::function<void(ChainOptions&)> options;
        bool loads;
        const char* warning;  // a warning that must appear, "" for none
        // Counts requests other than the URL POST; it is 0 when the URL is refused before anything
        // goes out.
        std::size_t catalogueRequests;
    };
    const auto none = [](ChainOptions&) {};
    const auto capped = [](ChainOptions& o) { o.maxBody = kCap; };
    // 300 ms, so a held answer fails quickly and the warning names 300 ms.
    const auto quickReceive = [](ChainOptions& o) {
        o.receiveTimeout = std::chrono::milliseconds(300);
    };
    const auto notHttps = [](const char* url) {
        return [url](ChainOptions& o) {
            o.defaultUrl = [url](const QString& base) {
                QString u = QString::fromUtf8(url);
                return u.replace(QStringLiteral("BASE"), base.mid(8));  // host:port
            };
        };
    };
    // The catalogue with an ignored member nested `depth` levels deep.
    const auto deep = [](std::size_t depth) {
        // Drops the document's leading brace to put "extra" before its own members. 1,000 arrays
        // stay under the 1024-level limit the warning names, while 100,000 go over it.
        return "{\"extra\":" + std::string(depth, '[') + std::string(depth, ']') + "," +
               catalogueDoc({1}).substr(1);
    };
    const Case cases[] = {
        {"JSON content type", Answer{.body = catalogueDoc({1})}, none, true, "", 1},
        {"in small pieces", Answer{.body = catalogueDoc({1}), .tricklePiece = 16}, none, true, "",
         1},
        {"in small chunks, cut short",
         Answer{.body = catalogueDoc({1}), .tricklePiece = 16, .resetAfter = 64}, none, false,
         "_loadConfigJson error", 1},
        {"1,000 levels under an ignored key", Answer{.body = deep(1000)}, none, true, "", 1},
        {"100,000 levels under an ignored key", Answer{.body = deep(100000)}, none, false,
         "the body is not valid JSON: nested deeper than 1024 levels", 1},
        {"text content type", Answer{.contentType = "text/plain", .body = catalogueDoc({1})}, none,
         true, "", 1},
        {"an array", Answer{.body = "[1,2]"}, none, false, "_loadConfigJson error", 1},
        {"invalid JSON", Answer{.body = "{\"games\":"}, none, false, "_loadConfigJson error", 1},
        {"invalid JSON as text", Answer{.contentType = "text/plain", .body = "<html>"}, none, false,
         "_loadConfigJson error", 1},
        {"current format without update_time: the older reader fails too",
         Answer{.body = R"({"games":[]})"}, none, false, "_loadConfigJson error", 1},
        {"404", Answer{.status = 404, .body = "{}"}, none, false,
         "_loadConfigJson error, statusCode 404", 1},
        {"500", Answer{.status = 500, .body = "{}"}, none, false,
         "_loadConfigJson error, statusCode 500", 1},
        {"an answer held past the receive time-out",
         Answer{.body = catalogueDoc({1}), .hold = true}, quickReceive, false,
         "receive time-out after 300 ms", 1},
        {"a cut body", Answer{.body = padded(20000), .resetAfter = 100}, none, false,
         "_loadConfigJson error", 1},
        {"a body at the cap", Answer{.body = padded(kCap)}, capped, true, "", 1},
        {"over the cap with Content-Length", Answer{.body = padded(kCap + 1)}, capped, false,
         "exceeds the limit of 4096 bytes", 1},
        {"over the cap in chunks",
         Answer{.body = padded(kCap * 8), .tricklePiece = 1024, .chunked = true}, capped, false,
         "exceeds the limit of 4096 bytes", 1},
        {"an http URL", Answer{.body = catalogueDoc({1})}, notHttps("http://BASE/c.json"), false,
         "not an https URL: http://", 0},
        {"a file URL", Answer{.body = catalogueDoc({1})}, notHttps("file:///C:/c.json"), false,
         "not an https URL: file:", 0},
        {"a qrc URL", Answer{.body = catalogueDoc({1})}, notHttps("qrc:/c.json"), false,
         "not an https URL: qrc:", 0},
        {"a data URL", Answer{.body = catalogueDoc({1})}, notHttps("data:application/json,{}"),
         false, "not an https URL: data:", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChainOptions o;
        o.defaultUrl = [](const QString& base) { return base + QStringLiteral("/c.json"); };
        c.options(o);
        Chain chain(o);
        // The URL request fails, so the default URL is loaded.
        chain.backend.answer("POST", kGameFileUrlPath, Answer{.status = 500});  // the default
        chain.backend.answer("GET", "/c.json", c.answer);
        LogCapture log;
        // Kept so a failed load can be checked to leave the list pointer unchanged.
        const auto before = chain.repo->modList.value();

        const ModResultEnum result = runTask(chain.repo->reloadModList());

        EXPECT_EQ(result, c.loads ? ModResultEnum::success : ModResultEnum::jsonLoadFailed);
        EXPECT_EQ(chain.refreshTime(), c.loads ? kStartMs : 0);
        if (c.loads) {
            ASSERT_NE(chain.repo->modList.value(), nullptr);
            EXPECT_EQ(chain.repo->modList.value()->games.size(), 1u);
        } else {
            EXPECT_EQ(chain.repo->modList.value(), before);
        }
        EXPECT_EQ(chain.catalogueRequests(), c.catalogueRequests);
        // A warning's attached error follows on lines of its own.
        const QString all = log.lines().join(u'\n');
        // The joined lines must hold the expected warning, which may span lines with its error,
        // and a case expecting none must log no _loadConfigJson error. Afterwards no line may hold
        // 2100 '[' in a row, so even the 100,000-deep body is logged cut short.
        if (*c.warning) {
            EXPECT_TRUE(all.contains(QString::fromUtf8(c.warning))) << c.warning;
        } else {
            EXPECT_FALSE(all.contains(QStringLiteral("_loadConfigJson error")));
        }
        // The trace line shows the document cut short.
        for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(QString(2100, u'[')));
    }
}

TEST(CatalogueLoading, TheCapIsSixteenMebibytes) {
    // 16 MiB is 16,777,216 bytes; the default options also carry 5 s to connect, 10 s to receive
    // and the JSON content type.
    EXPECT_EQ(Windows3DModRepo::kMaxCatalogueBytes, 16 * 1024 * 1024);
    const net::HttpClientOptions o = catalogueHttpOptions();
    EXPECT_EQ(o.maxBodyBytes, Windows3DModRepo::kMaxCatalogueBytes);
    EXPECT_EQ(o.connectTimeout, std::chrono::seconds(5));
    EXPECT_EQ(o.receiveTimeout, std::chrono::seconds(10));
    EXPECT_EQ(o.contentType, "application/json");
}

// Safe redirects are followed, one to plain http is not.
TEST(CatalogueLoading, RedirectsStayOnHttps) {
    for (bool toHttp : {false, true}) {
        SCOPED_TRACE(toHttp ? "to http" : "to https");
        Chain chain;
        const std::string target = (toHttp ? "http://" : "https://") +
                                   chain.backend.baseUrl().mid(8).toStdString() + "/c.json";
        chain.backend.answer("GET", "/moved.json",
                             Answer{.status = 302, .body = "", .headers = {{"Location", target}}});
        chain.backend.answer("GET", "/c.json", Answer{.body = catalogueDoc({1})});
        chain.answerUrl("/moved.json");
        EXPECT_EQ(runTask(chain.repo->reloadModList()),
                  toHttp ? ModResultEnum::jsonLoadFailed : ModResultEnum::success);
        // The redirect to plain http is not followed, so /c.json is never requested.
        EXPECT_EQ(chain.requestsTo("/c.json"), toHttp ? 0u : 1u);
    }
}

TEST(CatalogueLoading, UntrustedOrUnreachableServers) {
    {
        SCOPED_TRACE("self-signed");
        ChainOptions o;
        // With a self-signed backend certificate, both the URL request and the default catalogue
        // fail, and the backend records no request. modList was never set, so it stays null.
        o.leaf = TestCa::Leaf::selfSigned;
        Chain chain(o);
        chain.backend.answer("GET", "/default.json", Answer{.body = catalogueDoc({1})});
        EXPECT_EQ(runTask(chain.repo->reloadModList()), ModResultEnum::jsonLoadFailed);
        EXPECT_EQ(chain.backend.requestCount(), 0u);
        EXPECT_EQ(chain.repo->modList.value(), nullptr);
    }
    {
        SCOPED_TRACE("parked connect");
        // Its connects are expected not to finish within 300 ms, so the warning names the connect
        // time-out.
        ParkedConnectListener parked;
        ChainOptions o;
        o.connectTimeout = std::chrono::milliseconds(300);
        o.defaultUrl = [&parked](const QString&) {
            return parked.baseUrl() + QStringLiteral("/c.json");
        };
        Chain chain(o);
        chain.backend.answer("POST", kGameFileUrlPath, Answer{.status = 500});
        LogCapture log;
        EXPECT_EQ(runTask(chain.repo->reloadModList()), ModResultEnum::jsonLoadFailed);
        EXPECT_FALSE(log.lines().filter(QStringLiteral("connect time-out after 300 ms")).isEmpty());
    }
}

// The real receive time-out: the load gives up after 10 s without data.
TEST(CatalogueLoading, TheRealReceiveTimeOut) {
    ChainOptions o;
    // Uses the production 10 s receive time-out; runTask gets 20 s, so the load ends by the
    // time-out and not by the wait.
    o.receiveTimeout = catalogueHttpOptions().receiveTimeout;
    Chain chain(o);
    chain.backend.answer("GET", "/default.json", Answer{.body = catalogueDoc({1}), .hold = true});
    chain.backend.answer("POST", kGameFileUrlPath, Answer{.status = 500});
    LogCapture log;
    EXPECT_EQ(runTask(chain.repo->reloadModList(), 20000), ModResultEnum::jsonLoadFailed);
    EXPECT_FALSE(log.lines().filter(QStringLiteral("receive time-out after 10000 ms")).isEmpty());
}

// ---- overlapping reloads ----

struct Started {
    bool done = false;
    ModResultEnum result = ModResultEnum::success;
};
// Runs one reload and records its result; done is what spinUntil waits on.
QCoro::Task<> startReload(Windows3DModRepo& repo, Started& out) {
    out.result = co_await repo.reloadModList();
    out.done = true;
}

// Reloads run one at a time: a reload asked for during a run (a user's, during the periodic
// one) waits for it and is then served by one more run, which sees what changed meanwhile.
// The uninstall rule runs once (the second run finds the URL already stored) and the list
// of the last run stays.
TEST(CatalogueLoading, OverlappingReloadsRunOneAfterTheOtherUninstallOnceAndTheLastRunStays) {
    ChainOptions o;
    o.stored = [](const std::string& base) { return storedUrlPrefs(base + "/old.json"); };
    Chain chain(o);
    chain.answerUrl("/a.json");
    // Counts the GETs of /a.json: the first is held, and later ones answer three games.
    std::atomic<int> gets{0};
    chain.backend.answerWith("GET", "/a.json", [&gets](const RecordedRequest&) {
        // The first load is held until released; by then the catalogue has grown.
        if (gets++ == 0) return Answer{.body = catalogueDoc({1}), .hold = true};
        return Answer{.body = catalogueDoc({1, 2, 3})};
    });
    // The first run's uninstall is held until the test lets it go.
    chain.steps->gate = std::make_shared<SharedCompletion>();
    LogCapture log;
    // Counts the DEBUG lines naming _checkServerValid, one per run of the URL rule.
    const auto ruleRuns = [&] {
        return log.messages(QStringLiteral("DEBUG"), QStringLiteral("Windows3DModRepo"))
            .filter(QStringLiteral("_checkServerValid"))
            .size();
    };
    Started periodic, user, another;
    // Both reloads start before either finishes; calls == 1 means the first run sits in its gated
    // uninstall.
    auto t1 = startReload(*chain.repo, periodic);
    auto t2 = startReload(*chain.repo, user);
    ASSERT_TRUE(spinUntil([&] { return chain.steps->calls == 1; }));
    // Lets queued work run, so a second run would have logged by now if it could start.
    drainEvents();
    EXPECT_EQ(ruleRuns(), 1) << "a second run may not interleave with the first";

    // Releases the uninstall; a held count of 1 then means the first run's GET is waiting at the
    // backend.
    chain.steps->gate->complete();
    ASSERT_TRUE(spinUntil([&] { return chain.backend.heldCount() == 1; }));
    auto t3 = startReload(*chain.repo, another);  // also during the first run
    drainEvents();
    EXPECT_EQ(ruleRuns(), 1);
    EXPECT_FALSE(periodic.done || user.done || another.done);

    // Lets the held GET answer; then one more run serves all three callers, with the three-game
    // catalogue.
    chain.backend.releaseHeld();
    ASSERT_TRUE(spinUntil([&] { return periodic.done && user.done && another.done; }));
    EXPECT_EQ(periodic.result, ModResultEnum::success);
    EXPECT_EQ(user.result, ModResultEnum::success);
    EXPECT_EQ(another.result, ModResultEnum::success);
    EXPECT_EQ(ruleRuns(), 2) << "the callers that waited share one more run";
    // Two GETs: one per run, not one per caller.
    EXPECT_EQ(gets.load(), 2);
    EXPECT_EQ(chain.backend.heldCount(), 0);
    // The later run saw the grown catalogue, and its list stays.
    EXPECT_EQ(chain.repo->modList.value()->games.size(), 3u);
    // The second run found /a.json already stored, so no second uninstall.
    EXPECT_EQ(chain.steps->calls, 1);
    EXPECT_FALSE(chain.modFileThere());
    EXPECT_EQ(chain.records(), 0u);
    EXPECT_EQ(chain.storedUrl().toStdString(), chain.urlText("/a.json"));
}

// A catalogue that trickles in for ever (a few bytes now and then, so the receive time never
// runs out) ends at the load's deadline: the reload that waited behind it (one runs at a
// time) then runs, instead of waiting with every later one.
TEST(CatalogueLoading, ATricklingCatalogueEndsAtTheDeadlineAndTheWaitingReloadRuns) {
    ChainOptions o;
    o.editDeps = [](Windows3DModRepo::Deps& d) {
        // 1.5 s for the whole load, however steadily data keeps coming.
        d.catalogueHttp.deadline = std::chrono::milliseconds(1500);
    };
    Chain chain(o);
    auto gets = std::make_shared<std::atomic<int>>(0);
    chain.backend.answerWith("GET", "/default.json", [gets](const RecordedRequest&) {
        // The first GET sends 1 MiB of spaces before the document, 16 bytes every 50 ms. That is
        // 65,536 pieces, about 55 minutes, and each gap is well under the 3 s receive time-out.
        // Later GETs answer two games at once.
        if (gets->fetch_add(1) > 0) return Answer{.body = catalogueDoc({1, 2})};
        return Answer{.body = std::string(1 << 20, ' ') + catalogueDoc({1}),
                      .tricklePiece = 16,
                      .trickleGap = std::chrono::milliseconds(50)};
    });
    chain.backend.answer("POST", kGameFileUrlPath, Answer{.status = 500});
    LogCapture log;
    Started first, second;
    auto t1 = startReload(*chain.repo, first);
    auto t2 = startReload(*chain.repo, second);
    // 30 s leaves room for the first load's 1.5 s deadline and the second run.
    ASSERT_TRUE(spinUntil([&] { return first.done && second.done; }, 30000));
    EXPECT_EQ(first.result, ModResultEnum::jsonLoadFailed);
    EXPECT_EQ(second.result, ModResultEnum::success);
    EXPECT_FALSE(log.lines().filter(QStringLiteral("deadline of 1500 ms passed")).isEmpty());
    // Two GETs: the trickling one and the waiting run's.
    EXPECT_EQ(gets->load(), 2);
    ASSERT_NE(chain.repo->modList.value(), nullptr);
    EXPECT_EQ(chain.repo->modList.value()->games.size(), 2u);
}

// A reload's game lists come from the catalogue's reader when nothing changed meanwhile:
// the UI thread publishes the reader's very lists (the supported games and the listed games
// the catalogue lacks), and they are what a recomputation of the same inputs gives.
TEST(CatalogueLoading, AReloadPublishesTheListsARecomputationGives) {
    Chain chain;
    chain.answerUrl("/a.json");
    chain.backend.answer("GET", "/a.json", Answer{.body = catalogueDoc({1, 2, 3})});
    // Steam id 999 matches none of the catalogue's games, whose ids are 100 + id (101 to 103), so
    // it belongs in the lacking list.
    auto lacking = std::make_shared<LocalApp>(QStringLiteral("999"), QStringLiteral("Other"),
                                              QStringLiteral("1"));
    lacking->platformType = 3;
    lacking->select = true;
    std::vector<LocalAppPtr> apps = *chain.selected.value();
    apps.push_back(lacking);
    chain.selected = std::make_shared<const std::vector<LocalAppPtr>>(std::move(apps));
    // Heard before the repository's own listeners: what the reader handed over.
    SharedList<GameVO> readerGames, readerLacking;
    // Registered before initObserver, so this listener runs first and reads the lists the reader
    // prepared.
    const auto heard = chain.repo->modList.listen([&](const auto&) {
        ASSERT_TRUE(peerOf(*chain.repo)._preparedSupport());
        readerGames = peerOf(*chain.repo)._preparedSupport()->games;
        readerLacking = peerOf(*chain.repo)._preparedSupport()->notSupport;
    });
    peerOf(*chain.repo).initObserver();
    LogCapture log;
    const auto lastDump = [&] {
        const QStringList lines =
            log.messages(QStringLiteral("WARNING"), QStringLiteral("Windows3DModRepo"));
        // The dump is taken as the last seven WARNING lines, and it starts with the header checked
        // below.
        return lines.mid(lines.size() - 7);
    };
    EXPECT_EQ(runTask(chain.repo->reloadModList()), ModResultEnum::success);
    const auto published = chain.repo->allSupportGames.value();
    ASSERT_EQ(published->size(), 3u);
    EXPECT_EQ(published, readerGames);
    const auto publishedLacking = chain.repo->notSupportLocalApps.value();
    ASSERT_TRUE(readerLacking);
    EXPECT_EQ(publishedLacking, readerLacking);
    ASSERT_FALSE(publishedLacking->empty());
    EXPECT_EQ(publishedLacking->back().gameName, QStringLiteral("Other"));
    const QStringList dump = lastDump();
    ASSERT_EQ(dump.value(0), QStringLiteral("======allSupportGameInfo========"));
    // Recomputing gives a new list, a different pointer equal in content, and logs the same seven
    // lines.
    peerOf(*chain.repo)._computeAllSupportGames();
    EXPECT_NE(chain.repo->allSupportGames.value(), published);
    EXPECT_EQ(*chain.repo->allSupportGames.value(), *published);
    EXPECT_EQ(lastDump(), dump);
    // Likewise for the lacking apps: a new pointer with equal content.
    peerOf(*chain.repo)._updateNotSupportLocalApp();
    EXPECT_NE(chain.repo->notSupportLocalApps.value(), publishedLacking);
    EXPECT_EQ(*chain.repo->notSupportLocalApps.value(), *publishedLacking);
}

// ---- the age test ----

TEST(CatalogueLoading, AgeTestReloadsWhenStrictlyOlderThanTheLimit) {
    struct Case {
        const char* name;
        bool productEnv;
        std::optional<std::int64_t> ageMs;  // none: nothing stored
        bool reloads;
    };
    // Production allows a day (86,400,000 ms) and test 15 min (900,000 ms). An age equal to the
    // limit keeps the catalogue, and one millisecond more reloads it. A refresh time 1000 ms ahead
    // of now also reloads.
    const Case cases[] = {
        {"production, exactly a day", true, 86'400'000, false},
        {"production, a day and 1 ms", true, 86'400'001, true},
        {"test, exactly 15 min", false, 900'000, false},
        {"test, 15 min and 1 ms", false, 900'001, true},
        {"test, 5 min", false, 300'000, false},
        {"nothing stored", true, std::nullopt, true},
        {"stored 0", true, -kStartMs, true},  // now - 0
        {"a refresh time in the future", true, -1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChainOptions o;
        o.productEnv = c.productEnv;
        // Stores kStartMs - ageMs as the refresh time, so the age at kStartMs is ageMs; with no
        // age, nothing is stored.
        if (c.ageMs)
            o.stored = [&c](const std::string&) {
                return R"({"tavrel::mod_last_update_key":)" + std::to_string(kStartMs - *c.ageMs) +
                       "}";
            };
        Chain chain(o);
        chain.backend.answer("GET", "/default.json", Answer{.body = catalogueDoc({1})});
        chain.backend.answer("POST", kGameFileUrlPath, Answer{.status = 500});
        LogCapture log;
        // Runs the age test directly, with no scheduling; because the URL request fails, a reload
        // takes the default catalogue.
        runTask(peerOf(*chain.repo)._autoCheckAndUpdateModsInternal());
        EXPECT_EQ(chain.catalogueRequests(), c.reloads ? 1u : 0u);
        // Without a reload the stored time stays as it was, or 0 when none was stored.
        EXPECT_EQ(chain.refreshTime(), c.reloads ? kStartMs : (c.ageMs ? kStartMs - *c.ageMs : 0));
        const QStringList lines =
            log.messages(QStringLiteral("DEBUG"), QStringLiteral("Windows3DModRepo"));
        // Each run logs exactly one of the two DEBUG verdicts.
        EXPECT_EQ(lines.filter(QStringLiteral(", need update")).size(), c.reloads ? 1 : 0);
        EXPECT_EQ(lines.filter(QStringLiteral(", need not update")).size(), c.reloads ? 0 : 1);
    }
}

// The age test waits for the backend client, then runs on its own.
TEST(CatalogueLoading, AutoCheckIsScheduledAfterTheBackendClientIsReady) {
    Chain chain;
    chain.backend.answer("GET", "/default.json", Answer{.body = catalogueDoc({1})});
    chain.backend.answer("POST", kGameFileUrlPath, Answer{.status = 500});
    // Returns before the check runs, so no catalogue request has gone out yet.
    runTask(chain.repo->autoCheckAndUpdateMods());  // completes at once
    EXPECT_EQ(chain.catalogueRequests(), 0u);
    // The failed backend call's stack is symbolised on a worker first, which on a loaded
    // machine takes seconds.
    ASSERT_TRUE(spinUntil([&] { return chain.refreshTime() == kStartMs; }, 30000));
    // The scheduled check found no stored time and made exactly one catalogue request.
    EXPECT_EQ(chain.catalogueRequests(), 1u);
}

TEST(CatalogueLoading, TimeTextIsLocalWithMilliseconds) {
    // QTimeZone(3600) is a fixed offset one hour ahead of UTC, so the hour moves by one. The
    // milliseconds always take three digits, and 0 prints as .000.
    const std::int64_t ms = 1797365045123;  // 2026-12-15 20:04:05.123 UTC
    EXPECT_EQ(catalogueTimeText(ms, QTimeZone(3600)).toStdString(), "2026-12-15 21:04:05.123");
    EXPECT_EQ(catalogueTimeText(0, QTimeZone(0)).toStdString(), "1970-01-01 00:00:00.000");
}

}  // namespace
