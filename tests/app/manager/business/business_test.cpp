/*
 * Runs the Business REST layer against a local HTTPS backend and checks how each answer is
 * classified as Success, ServerFailure, BusinessFailure, TransportFailure or UnknownFailure.
 * BusinessFixture starts the backend, an Environment and a Business whose base URL points at that
 * backend. Each test registers a canned answer for a POST path, makes one call and compares the
 * result. LocaleGuard sets the shared app locale for one scope, and LogLines captures console log
 * lines so log output can be counted. outcomeOf turns a result into kind, code, message and
 * payload text, so table cases compare with plain EXPECT_EQ.
 */
#include "manager/business/business.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <variant>

#include "device_sources_fixture.h"
#include "edition/flavors.h"
#include "manager/business/environment.h"
#include "manager/local_apps/custom_app_info_api.h"
#include "manager/locale/language_region_repo.h"
#include "support/fresh_process.h"
#include "support/loopback_backend.h"
#include "support/qt_test_util.h"
#include "utils/log/xlog.h"
#include "utils/outside_json.h"
#include "utils/stack_text.h"

using namespace tavrel;
using test::Answer;
using test::LoopbackBackend;
using test::runTask;
using test::TestCa;

namespace {

// Fixed clock in milliseconds, given to Business as nowMs; it shows up as
// "timestamp":1700000000123 in the request head test.
constexpr std::int64_t kNow = 1700000000123;

// Device sources with an empty monitor list, so Environment init does not depend on the screens of
// the machine running the tests.
Environment::Sources fakeSources() {
    Environment::Sources s = test::deviceSources();
    s.monitors = [] { return QList<MonitorInfo>{}; };
    return s;
}

// A backend on 127.0.0.1, a ready Environment and a Business that talks to the backend.
class BusinessFixture {
public:
    // Members are built in declaration order (backend, environment, business) and destroyed in
    // reverse, so the Environment pointer given to Business stays valid for Business's whole life.
    // With initEnvironment false, Environment init is skipped; a call then fails with
    // "Environment.buildNumber has not been initialized" before anything is sent. The leaf picks
    // which certificate the backend presents.
    explicit BusinessFixture(TestCa::Leaf leaf = TestCa::Leaf::trusted, bool initEnvironment = true)
        : backend(leaf), environment(fakeSources()) {
        if (initEnvironment) runTask(environment.init());
        BusinessOptions o;
        // Every endpoint sits under "/api", so tests register backend answers at "/api" plus the
        // client's path constant.
        o.baseUrl = backend.baseUrl() + QStringLiteral("/api");
        o.connectTimeout = std::chrono::milliseconds(3000);
        o.receiveTimeout = std::chrono::milliseconds(3000);
        // The client trusts only the shared test CA, so only the trusted leaf gets a request
        // through; the other leaves fail as badCertificate.
        o.tls = TestCa::shared().clientTls();
        o.nowMs = [] { return kNow; };
        o.environment = &environment;
        business = std::make_unique<Business>(std::move(o));
        // runTask blocks until Business init finishes, so the fixture is ready to use once the
        // constructor returns.
        runTask(business->init());
    }

    const BusinessApi& api() const { return business->api(); }

    // Declared before environment and business on purpose: the backend is built first and
    // destroyed last.
    LoopbackBackend backend;
    Environment environment;
    std::unique_ptr<Business> business;
};

// Swaps the singleton app locale for the guard's lifetime and restores the saved value in the
// destructor. Passing nullopt leaves the repo with no locale, which makes any call fail with a
// TransportFailure before sending.
class LocaleGuard {
public:
    explicit LocaleGuard(std::optional<AppLocale> locale)
        : _saved(LanguageRegionRepo::getInstance().appLocale) {
        LanguageRegionRepo::getInstance().appLocale = std::move(locale);
    }
    ~LocaleGuard() { LanguageRegionRepo::getInstance().appLocale = _saved; }

private:
    std::optional<AppLocale> _saved;
};

// Routes console log output into lines while the object exists, and resets the sink to an empty
// function on destruction. The sink captures this, so the object must stay in place while it is
// live.
class LogLines {
public:
    LogLines() {
        log_testing::setConsoleSink([this](const QString& l) { lines << l; });
    }
    ~LogLines() { log_testing::setConsoleSink({}); }
    // Counts lines that contain text, not occurrences: a line holding text twice still counts
    // once.
    int count(const QString& text) const {
        int n = 0;
        for (const QString& l : lines) n += l.contains(text) ? 1 : 0;
        return n;
    }
    QStringList lines;
};

// Checks the four named kinds in turn; a result that matches none of them is reported as
// "UnknownFailure".
template <typename T>
std::string kindName(const ApiResult<T>& r) {
    if (r.isSuccess()) return "Success";
    if (r.isServerFailure()) return "ServerFailure";
    if (r.isBusinessFailure()) return "BusinessFailure";
    if (r.isTransportFailure()) return "TransportFailure";
    return "UnknownFailure";
}

// The result of one call as comparable texts.
struct Outcome {
    std::string kind;
    // Set only when the result carries a Failure; it stays nullopt for Success and for kinds with
    // no failure record.
    std::optional<std::int64_t> code;
    std::optional<QString> message;
    QString payload;  // payloadText, or "null"
};

template <typename T>
Outcome outcomeOf(const ApiResult<T>& r) {
    // Defaults the payload to the literal "null", so a missing payload compares as that text.
    Outcome o{kindName(r), std::nullopt, std::nullopt, QStringLiteral("null")};
    if (const Failure* f = r.failure()) {
        o.code = f->errorCode;
        o.message = f->errorMessage;
    }
    // A payload is read whatever the kind, which is how a BusinessFailure is shown to keep its
    // decoded list.
    if (const auto p = r.payload()) o.payload = payloadText(*p);
    return o;
}

// The four calls driven by the table tests, each mapped to a fixed request by call and to its REST
// path by pathOf.
enum class Op { queryOTA, querySupportOtaModule, getGameFileUrl, getCustomAppInfoById };

// Runs one operation to completion and flattens its result. The final return is reached only for
// an Op outside the enum, and gives an empty kind that matches no expected case.
Outcome call(const BusinessApi& api, Op op) {
    switch (op) {
    case Op::queryOTA:
        return outcomeOf(runTask(api.queryOTA(
            QueryOTARequest{{QueryOTAInfo{ModuleType::tavrel, QStringLiteral("1.0.0.1")}}})));
    case Op::querySupportOtaModule:
        return outcomeOf(runTask(api.querySupportOtaModule(QuerySupportOtaModuleReq{})));
    case Op::getGameFileUrl:
        return outcomeOf(runTask(api.getGameFileUrl(GetGameFileUrlReq{})));
    case Op::getCustomAppInfoById:
        return outcomeOf(runTask(
            api.getCustomAppInfoById(GetCustomAppInfoByIdReq{{QStringLiteral("steam|570")}})));
    }
    return {};
}

// Maps each Op to its RestClient path constant; together with "/api" this gives the path the
// backend answer is registered under.
const char* pathOf(Op op) {
    switch (op) {
    case Op::queryOTA:
        return RestClient::kQueryOTAPath;
    case Op::querySupportOtaModule:
        return RestClient::kQuerySupportOtaModulePath;
    case Op::getGameFileUrl:
        return RestClient::kGetGameFileUrlPath;
    case Op::getCustomAppInfoById:
        return RestClient::kGetCustomAppInfoByIdPath;
    }
    return "";
}

// One OTA item in compact wire key order. It is embedded in answers, compared as payload text, and
// compared with otaInfoToJson's output, so its exact bytes matter.
const std::string kOta =
    R"({"module_type":11,"version":"2.0.0.1","url":"https://d.example.com/s.exe","md5":"abc","size":12,"is_force":false,"file_name":"s.exe"})";

// A table of answers for each operation, run on one fixture, checking kind, code, message and
// payload text, plus how many error and debug log lines the run produced.
TEST(BusinessResults, ServerAnswerToKindCodeMessageAndPayload) {
    BusinessFixture f;
    // An app locale is required to build the request head; without one every case would be a
    // TransportFailure before sending.
    LocaleGuard locale(AppLocale{QStringLiteral("en"), QStringLiteral(""), QStringLiteral("US")});
    LogLines log;
    const std::optional<QString> none;
    const auto text = [](const char* t) { return std::optional<QString>(QString::fromUtf8(t)); };
    // The cases below establish these rules. A non-zero head ret gives a ServerFailure even when
    // body ret is 0. A body object without ret is a BusinessFailure. A missing or null body is a
    // Success with payload "null". A missing or non-object head, a text ret, or a top-level array
    // is an UnknownFailure. Failed parses and HTTP error statuses are TransportFailures that carry
    // a message.
    struct Case {
        const char* name;
        Op op;
        Answer answer;
        Outcome expected;
    };
    // Number handling: ret -2.7 is truncated to -2, while 1e300 and 2^64-1 are unreadable. In an
    // OTA item, size 3.9 reads as 3 and module_type 77 reads as null, but a missing md5 makes the
    // whole answer unreadable. In a module list, 10 or null is unreadable. For custom app info,
    // the failure text comes from msg, not err_msg.
    const Case cases[] = {
        {"head ret 5 wins over body ret 0",
         Op::queryOTA,
         Answer{.body = R"({"head":{"ret":5,"errorMsg":"busy"},"body":{"ret":0,"ota_infos":[]}})"},
         {"ServerFailure", 5, text("busy"), QStringLiteral("null")}},
        {"empty body object",
         Op::queryOTA,
         Answer{.body = R"({"head":{"ret":0},"body":{}})"},
         {"BusinessFailure", std::nullopt, none, QStringLiteral("null")}},
        {"no body",
         Op::queryOTA,
         Answer{.body = R"({"head":{"ret":0}})"},
         {"Success", std::nullopt, none, QStringLiteral("null")}},
        {"null body",
         Op::queryOTA,
         Answer{.body = R"({"head":{},"body":null})"},
         {"Success", std::nullopt, none, QStringLiteral("null")}},
        {"empty list",
         Op::queryOTA,
         Answer{.body = R"({"head":{"ret":0},"body":{"ret":0,"ota_infos":[]}})"},
         {"Success", std::nullopt, none, QStringLiteral("[]")}},
        {"business failure keeps its payload",
         Op::queryOTA,
         Answer{.body = R"({"head":{"ret":0},"body":{"ret":3,"err_msg":"no","ota_infos":[)" + kOta +
                        "]}}"},
         {"BusinessFailure", 3, text("no"),
          QStringLiteral("[") + QString::fromStdString(kOta) + QStringLiteral("]")}},
        {"text content type with an object",
         Op::queryOTA,
         Answer{.contentType = "text/plain", .body = R"({"head":{"ret":0},"body":{"ret":0}})"},
         {"Success", std::nullopt, none, QStringLiteral("null")}},
        {"ret as text",
         Op::queryOTA,
         Answer{.body = R"({"head":{"ret":"0"}})"},
         {"UnknownFailure", std::nullopt, none, QStringLiteral("null")}},
        {"head not an object",
         Op::queryOTA,
         Answer{.body = R"({"head":[0],"body":{"ret":0}})"},
         {"UnknownFailure", std::nullopt, none, QStringLiteral("null")}},
        {"head missing",
         Op::queryOTA,
         Answer{.body = R"({"body":{"ret":0}})"},
         {"UnknownFailure", std::nullopt, none, QStringLiteral("null")}},
        {"array as text",
         Op::queryOTA,
         Answer{.contentType = "text/plain", .body = "[1,2]"},
         {"TransportFailure", std::nullopt, text("the text answer is not a JSON object"),
          QStringLiteral("null")}},
        {"array as json",
         Op::queryOTA,
         Answer{.body = "[1,2]"},
         {"UnknownFailure", std::nullopt, none, QStringLiteral("null")}},
        {"invalid json as text",
         Op::queryOTA,
         Answer{.contentType = "text/plain", .body = "{oops"},
         {"TransportFailure", std::nullopt, text("the text answer is not valid JSON"),
          QStringLiteral("null")}},
        {"invalid json as json",
         Op::queryOTA,
         Answer{.body = "{oops"},
         {"TransportFailure", std::nullopt, text("the body is not valid JSON (application/json)"),
          QStringLiteral("null")}},
        {"empty 200",
         Op::queryOTA,
         Answer{.contentType = "text/plain", .body = ""},
         {"TransportFailure", std::nullopt, text("the text answer is not valid JSON"),
          QStringLiteral("null")}},
        {"404",
         Op::queryOTA,
         Answer{.status = 404, .body = "{}"},
         {"TransportFailure", std::nullopt, text("HTTP status 404"), QStringLiteral("null")}},
        {"500",
         Op::queryOTA,
         Answer{.status = 500, .body = R"({"head":{"ret":0}})"},
         {"TransportFailure", std::nullopt, text("HTTP status 500"), QStringLiteral("null")}},
        {"huge ret",
         Op::queryOTA,
         Answer{.body = R"({"head":{"ret":1e300}})"},
         {"UnknownFailure", std::nullopt, none, QStringLiteral("null")}},
        {"ret beyond int64",
         Op::queryOTA,
         Answer{.body = R"({"head":{"ret":18446744073709551615}})"},
         {"UnknownFailure", std::nullopt, none, QStringLiteral("null")}},
        {"fractional ret truncated",
         Op::queryOTA,
         Answer{.body = R"({"head":{"ret":-2.7,"errorMsg":"x"}})"},
         {"ServerFailure", -2, text("x"), QStringLiteral("null")}},
        {"missing errorMsg reads empty",
         Op::queryOTA,
         Answer{.body = R"({"head":{"ret":7}})"},
         {"ServerFailure", 7, text(""), QStringLiteral("null")}},
        {"unknown module type is absent",
         Op::queryOTA,
         Answer{
             .body =
                 R"({"head":{},"body":{"ret":0,"ota_infos":[{"module_type":77,"version":"1","url":"u","md5":"m","size":3.9,"is_force":true,"file_name":"f"}]}})"},
         {"Success", std::nullopt, none,
          QStringLiteral(
              R"([{"module_type":null,"version":"1","url":"u","md5":"m","size":3,"is_force":true,"file_name":"f"}])")}},
        {"OTAInfo without md5",
         Op::queryOTA,
         Answer{
             .body =
                 R"({"head":{},"body":{"ret":0,"ota_infos":[{"module_type":1,"version":"1","url":"u","size":3,"is_force":true,"file_name":"f"}]}})"},
         {"UnknownFailure", std::nullopt, none, QStringLiteral("null")}},
        {"module list decoded",
         Op::querySupportOtaModule,
         Answer{.body = R"({"head":{},"body":{"ret":0,"module_list":[1,11,13]}})"},
         {"Success", std::nullopt, none,
          QStringLiteral("[ModuleType.launcher, ModuleType.tavrel, ModuleType.ombrelDepth3d]")}},
        {"module list with 10",
         Op::querySupportOtaModule,
         Answer{.body = R"({"head":{},"body":{"ret":0,"module_list":[10]}})"},
         {"UnknownFailure", std::nullopt, none, QStringLiteral("null")}},
        {"module list with null",
         Op::querySupportOtaModule,
         Answer{.body = R"({"head":{},"body":{"ret":0,"module_list":[null]}})"},
         {"UnknownFailure", std::nullopt, none, QStringLiteral("null")}},
        {"module list not a list",
         Op::querySupportOtaModule,
         Answer{.body = R"({"head":{},"body":{"ret":0,"module_list":{"a":1}}})"},
         {"UnknownFailure", std::nullopt, none, QStringLiteral("null")}},
        {"game file url with unknown match type",
         Op::getGameFileUrl,
         Answer{
             .body =
                 R"({"head":{},"body":{"ret":0,"game_file_url_info":{"url":"https://c.example.com/m.json","monitor_bind_info":{"monitor_name":"VG"},"match_type":9}}})"},
         {"Success", std::nullopt, none,
          QStringLiteral(
              R"({"url":"https://c.example.com/m.json","monitor_bind_info":{"monitor_name":"VG","monitor_manufacturer":null},"model_name":null,"match_type":null})")}},
        {"game file url without url",
         Op::getGameFileUrl,
         Answer{.body = R"({"head":{},"body":{"ret":0,"game_file_url_info":{"match_type":1}}})"},
         {"UnknownFailure", std::nullopt, none, QStringLiteral("null")}},
        {"custom app info failure text is msg",
         Op::getCustomAppInfoById,
         Answer{
             .body =
                 R"({"head":{},"body":{"ret":2,"msg":"gone","err_msg":"no","data":{"steam|570":{"coverUrl":"c"}}}})"},
         {"BusinessFailure", 2, text("gone"),
          QStringLiteral(R"({steam|570: {"tileUrl":null,"backgroundUrl":null,"coverUrl":"c"}})")}},
    };
    // Counts the cases expected to be UnknownFailure, so the error log count can be checked
    // against the table.
    int unknowns = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case registers its answer at the operation's path just before the call, so the call
        // sees that case's answer.
        f.backend.answer("POST", std::string("/api") + pathOf(c.op), c.answer);
        const Outcome o = call(f.api(), c.op);
        EXPECT_EQ(o.kind, c.expected.kind);
        EXPECT_EQ(o.code, c.expected.code);
        EXPECT_EQ(o.message, c.expected.message);
        EXPECT_EQ(o.payload, c.expected.payload);
        unknowns += c.expected.kind == "UnknownFailure" ? 1 : 0;
    }
    // Every unreadable answer is logged as an error by the REST client, then classified.
    EXPECT_EQ(log.count(QStringLiteral("[ERROR/Business]")), unknowns);
    // The six TransportFailure cases (array as text, invalid JSON as text, invalid JSON as json,
    // empty 200, 404, 500) log handleError without an ERROR line. With the 11 unknown cases this
    // gives 17 handleError lines.
    EXPECT_EQ(log.count(QStringLiteral("handleError ")), unknowns + 6);  // and the transport ones
    EXPECT_GE(log.count(QStringLiteral("[DEBUG/Business][main]: response from https://127.0.0.1:")),
              1);
}

// Each certificate leaf gets its own fixture. Only the trusted leaf completes the call; the others
// fail during the TLS handshake, so the backend records no request and the result is a
// badCertificate TransportFailure whose text lists code, message, type, error and a numbered stack
// trace.
TEST(BusinessResults, TransportFailureNamesItsKindAndOnlyTrustedServersSeeRequests) {
    LocaleGuard locale(AppLocale{QStringLiteral("en"), QStringLiteral(""), QStringLiteral("US")});
    struct Case {
        const char* name;
        TestCa::Leaf leaf;
        bool success;
    };
    const Case cases[] = {{"trusted", TestCa::Leaf::trusted, true},
                          {"self-signed", TestCa::Leaf::selfSigned, false},
                          {"expired", TestCa::Leaf::expired, false},
                          {"other name", TestCa::Leaf::otherName, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The leaf is fixed when the backend is built, so each case needs a new fixture.
        BusinessFixture f(c.leaf);
        f.backend.answer("POST", std::string("/api") + RestClient::kQueryOTAPath,
                         Answer{.body = R"({"head":{"ret":0}})"});
        const auto r = runTask(f.api().queryOTA(QueryOTARequest{}));
        EXPECT_EQ(r.isSuccess(), c.success);
        EXPECT_EQ(r.isTransportFailure(), !c.success);
        // A request is counted only once TLS succeeds, so a rejected certificate leaves the count
        // at 0.
        EXPECT_EQ(f.backend.requestCount(), c.success ? 1u : 0u);
        if (!c.success) {
            // Read only in the failure branch; there the kind is expected to be a
            // TransportFailure.
            const auto& t = std::get<TransportFailure>(r.kind());
            EXPECT_EQ(t.errorType, net::TransportErrorKind::badCertificate);
            EXPECT_TRUE(r.toString().startsWith(
                QStringLiteral("TransportFailure errorCode = null, errorMessage = ")));
            EXPECT_TRUE(
                r.toString().contains(QStringLiteral(", errorType = badCertificate, error "
                                                     "TransportError(badCertificate): ")));
            EXPECT_TRUE(r.toString().contains(QStringLiteral(", stackTrace #0")));
        }
    }
}

// A failed call gives its result without waiting for the symbols of its stack (the first
// symbols of a process read the binaries' debug information: over a second and tens of MB).
// The symboliser is kept busy for the whole test; a call that waited for it would never end.
TEST(BusinessResults, AFailedCallWaitsForNoStackSymbols) {
    // Both calls fail, one as a TransportFailure and one as an UnknownFailure, while the
    // symboliser hook blocks on a gate that stays closed until the test scope ends.
    LocaleGuard locale(AppLocale{QStringLiteral("en"), QStringLiteral(""), QStringLiteral("US")});
    BusinessFixture f;
    f.backend.answer("POST", std::string("/api") + RestClient::kQueryOTAPath,
                     Answer{.status = 500, .body = "{}"});
    // A head that is a string rather than an object makes this answer unreadable, which exercises
    // the UnknownFailure path.
    f.backend.answer("POST", std::string("/api") + RestClient::kGetGameFileUrlPath,
                     Answer{.body = R"({"head":"not an object"})"});
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
    };
    // Shared ownership keeps the gate alive inside the hook even after the test's locals are gone.
    const auto gate = std::make_shared<Gate>();
    // The installed hook waits on the condition variable until open is set, so any symbol work
    // that reaches it stalls.
    onSymboliser([gate] {
        std::unique_lock l(gate->lock);
        gate->opened.wait(l, [&] { return gate->open; });
    });
    struct OpenAtEnd {
        std::shared_ptr<Gate> gate;
        // Runs at scope exit, including an early return from ASSERT_TRUE. It sets open under the
        // lock, then notifies outside it, which releases every stalled symboliser call.
        ~OpenAtEnd() {
            {
                std::lock_guard l(gate->lock);
                gate->open = true;
            }
            gate->opened.notify_all();
        }
    } openAtEnd{gate};

    // 20000 is passed as runTask's limit. The result text must still hold "stackTrace #0", so
    // frames are listed even though their symbols cannot be resolved.
    const auto transport = runTask(f.api().queryOTA(QueryOTARequest{}), 20000);
    ASSERT_TRUE(transport.isTransportFailure());
    EXPECT_TRUE(transport.toString().contains(QStringLiteral(", stackTrace #0")));
    const auto unreadable = runTask(f.api().getGameFileUrl(GetGameFileUrlReq{}), 20000);
    EXPECT_EQ(kindName(unreadable), "UnknownFailure");
}

// A missing precondition, either an uninitialised Environment or no app locale, turns into a
// TransportFailure of kind other that carries the precondition's message. The backend receives
// nothing.
TEST(BusinessResults, ErrorsRaisedBeforeSendingBecomeTransportFailures) {
    struct Case {
        const char* name;
        bool environmentReady;
        std::optional<AppLocale> locale;
        const char* message;
    };
    const Case cases[] = {
        {"environment not initialised", false,
         AppLocale{QStringLiteral("en"), QStringLiteral(""), QStringLiteral("US")},
         "Environment.buildNumber has not been initialized"},
        {"no app locale", true, std::nullopt,
         "LanguageRegionRepo.appLocale has not been initialized"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The guard is declared before the fixture, so Business init and the call both see this
        // case's locale, and the fixture is destroyed before the locale is restored.
        LocaleGuard locale(c.locale);
        BusinessFixture f(TestCa::Leaf::trusted, c.environmentReady);
        const auto r = runTask(f.api().getGameFileUrl(GetGameFileUrlReq{}));
        ASSERT_TRUE(r.isTransportFailure());
        EXPECT_EQ(r.failure()->errorMessage, QString::fromUtf8(c.message));
        EXPECT_EQ(std::get<TransportFailure>(r.kind()).errorType, net::TransportErrorKind::other);
        EXPECT_EQ(f.backend.requestCount(), 0u);
    }
}

// Answers nested deep under a key nobody reads: 1,000 levels are an answer like any other,
// 100,000 are refused as an unreadable body, in either content type, and nothing logs them
// whole.
TEST(BusinessResults, DeepAnswersLoadToTheLimitDeeperOnesAreRefused) {
    // Each case answers queryOTA with a body whose unused "extra" key holds nested arrays. Results
    // are checked against a nesting limit of 1024 levels, as named in the expected messages, for
    // both content types.
    BusinessFixture f;
    LocaleGuard locale(AppLocale{QStringLiteral("en"), QStringLiteral(""), QStringLiteral("US")});
    LogLines log;
    // Builds depth opening brackets followed by as many closing ones; depth 2 gives "extra":[[]].
    // ota_infos is empty, so a successful read shows payload "[]".
    const auto nestedBody = [](std::size_t depth) {
        return R"({"head":{"ret":0},"body":{"ret":0,"ota_infos":[],"extra":)" +
               std::string(depth, '[') + std::string(depth, ']') + "}}";
    };
    const std::optional<QString> none;
    const auto text = [](const char* t) { return std::optional<QString>(QString::fromUtf8(t)); };
    struct Case {
        const char* name;
        Answer answer;
        Outcome expected;
    };
    const Case cases[] = {
        {"1,000 levels as json",
         Answer{.body = nestedBody(1000)},
         {"Success", std::nullopt, none, QStringLiteral("[]")}},
        {"1,000 levels as text",
         Answer{.contentType = "text/plain", .body = nestedBody(1000)},
         {"Success", std::nullopt, none, QStringLiteral("[]")}},
        {"100,000 levels as json",
         Answer{.body = nestedBody(100000)},
         {"TransportFailure", std::nullopt,
          text("the body is not valid JSON (application/json): nested deeper than 1024 levels"),
          QStringLiteral("null")}},
        {"100,000 levels as text",
         Answer{.contentType = "text/plain", .body = nestedBody(100000)},
         {"TransportFailure", std::nullopt,
          text("the text answer is not valid JSON: nested deeper than 1024 levels"),
          QStringLiteral("null")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.backend.answer("POST", std::string("/api") + RestClient::kQueryOTAPath, c.answer);
        const Outcome o = call(f.api(), Op::queryOTA);
        EXPECT_EQ(o.kind, c.expected.kind);
        EXPECT_EQ(o.message, c.expected.message);
        EXPECT_EQ(o.payload, c.expected.payload);
    }
    // The text answers are logged, cut short: no line holds a deep document whole.
    EXPECT_EQ(log.count(QStringLiteral("[DEBUG/Business][main]: response from https://127.0.0.1:")),
              2);
    // A run of kJsonExcerptBytes + 1 brackets could appear only if more than one excerpt's worth
    // of the body had been logged.
    EXPECT_EQ(log.count(QString(kJsonExcerptBytes + 1, u'[')), 0);
}

// For three locales, the request body must equal an exact byte string, checking head key order,
// explicit nulls, fixed constants, timestamp, seq, region and language.
TEST(BusinessHead, KeyOrderNullsConstantsAndLocaleOnTheRawBytes) {
    struct Case {
        AppLocale locale;
        const char* region;  // JSON text
        const char* language;
    };
    // Region is the country as a JSON string, or null when the country is empty. Language joins
    // the non-empty parts with underscores: en,"",US gives en_US; zh,Hant,TW gives zh_Hant_TW;
    // ja,"","" gives ja.
    const Case cases[] = {
        {{QStringLiteral("en"), QStringLiteral(""), QStringLiteral("US")}, R"("US")", "en_US"},
        {{QStringLiteral("zh"), QStringLiteral("Hant"), QStringLiteral("TW")},
         R"("TW")",
         "zh_Hant_TW"},
        {{QStringLiteral("ja"), QStringLiteral(""), QStringLiteral("")}, "null", "ja"}};
    // One fixture and one registered answer serve all three locales; the loop reads only the
    // newest request each time.
    BusinessFixture f;
    LogLines log;
    f.backend.answer("POST", std::string("/api") + RestClient::kGetGameFileUrlPath,
                     Answer{.body = R"({"head":{"ret":0}})"});
    for (const Case& c : cases) {
        // Scoped to one iteration, so the locale is restored before the next case sets its own.
        LocaleGuard locale(c.locale);
        GetGameFileUrlReq req;
        req.deviceBindInfo = {QStringLiteral("Box 1"), QStringLiteral("ACME")};
        req.monitorBindInfo = {MonitorBindInfo{QStringLiteral("VG"), std::nullopt}};
        req.isTest = GetGameFileUrlReq::isTestFor(ServerEnv::production);
        ASSERT_TRUE(runTask(f.api().getGameFileUrl(req)).isSuccess());
        const auto requests = f.backend.requests();
        // The last request recorded is the one this iteration just sent.
        const auto& raw = requests.back();
        EXPECT_EQ(raw.path, std::string("/api") + RestClient::kGetGameFileUrlPath);
        // Read after the call; the sequence counter moves with each request, so its current value
        // is the seq of the request just sent.
        const std::int64_t seq = HeaderInterceptor::currentSeq();
        // Built in wire order. androidId and monitor_manufacturer appear as null rather than being
        // dropped, deviceKey is an empty string, and brand and product names come from the same
        // tables the client uses.
        const std::string expected =
            std::string(R"({"head":{"androidId":null,"manufacture":")") +
            kBrandNames[static_cast<int>(Dimension::getInstance().brand())].data() +
            R"(","model":")" + F::requestModel().toStdString() +
            R"(","manufactureName":"microsoft","modelName":"x86","appName":")" +
            kProductNames[static_cast<int>(Dimension::getInstance().product())].data() +
            R"(","appVersionCode":1020304,"appVersionName":"1.2.3.4","seq":)" +
            std::to_string(seq) + R"(,"timestamp":1700000000123,"region":)" + c.region +
            R"(,"language":")" + c.language +
            R"(","deviceKey":""},"body":{"device_bind_info":{"device_name":"Box 1","device_manufacturer":"ACME"},)"
            R"("monitor_bind_info":[{"monitor_name":"VG","monitor_manufacturer":null}],"is_test":false}})";
        EXPECT_EQ(raw.body, expected);
        EXPECT_EQ(raw.header("Content-Type"), "application/json");
        // The HTTP layer logs the full request URL and body in one debug line; exactly one such
        // line is expected per locale.
        EXPECT_EQ(log.count(QStringLiteral("[DEBUG/Http][main]: request ") + f.backend.baseUrl() +
                            QStringLiteral("/api/3dh/handheld3d/GetGameFileUrl, data ") +
                            QString::fromStdString(expected)),
                  1);
    }
}

// The per-process case type passed to runEachInFreshProcess; it carries only a name.
struct SeqCase {
    const char* name;
};

// Runs in a child process, because the request sequence counter is process-wide and other tests in
// this binary have already advanced it. ChildChecks gathers the checks, and finish reports them
// back.
void firstTwoRequestsCarryOneAndTwo(const SeqCase&) {
    test::ChildChecks check;
    LocaleGuard locale(AppLocale{QStringLiteral("en"), QStringLiteral(""), QStringLiteral("US")});
    BusinessFixture f;
    f.backend.answer("POST", std::string("/api") + RestClient::kQueryOTAPath,
                     Answer{.body = R"({"head":{}})"});
    f.backend.answer("POST", std::string("/api") + RestClient::kQuerySupportOtaModulePath,
                     Answer{.body = R"({"head":{}})"});
    // Starting at 0 is what makes the first request's seq 1 and the second's 2.
    check(HeaderInterceptor::currentSeq() == 0, QStringLiteral("seq starts at 0"));
    check(runTask(f.api().queryOTA(QueryOTARequest{})).isSuccess(), QStringLiteral("first call"));
    check(runTask(f.api().querySupportOtaModule(QuerySupportOtaModuleReq{})).isSuccess(),
          QStringLiteral("second call"));
    const auto requests = f.backend.requests();
    check(requests.size() == 2, QStringLiteral("two requests"));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // Each recorded body is parsed and its head read; request i must carry seq i + 1.
        const auto head = nlohmann::ordered_json::parse(requests[i].body)["head"];
        check(head["seq"] == static_cast<int>(i + 1), QStringLiteral("seq of request ") +
                                                          QString::number(i) + u' ' +
                                                          QString::fromStdString(head.dump()));
    }
    check.finish();
}

TEST(BusinessHead, SequenceStartsAtOneInAFreshProcess) {
    const SeqCase cases[] = {{"two operations"}};
    test::runEachInFreshProcess(cases, firstTwoRequestsCarryOneAndTwo);
}

// One result of each kind checks the kind predicates and the exact toString text, then checks that
// caseTo keeps that text when the result is retyped to the same payload type.
TEST(BusinessResults, TestsAndTextForms) {
    const ApiResult<std::vector<ModuleType>> results[] = {
        Success<std::vector<ModuleType>>{std::vector<ModuleType>{ModuleType::bios}},
        ServerFailure{{5, QStringLiteral("busy")}},
        BusinessFailure<std::vector<ModuleType>>{{std::nullopt, std::nullopt}, std::nullopt},
        TransportFailure{},
        UnknownFailure{{}, nullptr, QStringLiteral("bad")},
    };
    // Each text follows its kind name. Absent code or message prints as null, and a default
    // TransportFailure prints type other, error null, and a stack trace with no frames.
    const char* texts[] = {
        "Success [ModuleType.bios]", "ServerFailure errorCode = 5, errorMessage = busy",
        "BusinessFailure errorCode = null, errorMessage = null",
        "TransportFailure errorCode = null, errorMessage = null, errorType = other, error "
        "null, stackTrace ",
        "UnknownFailure bad"};
    for (std::size_t i = 0; i < std::size(results); ++i) {
        const auto& r = results[i];
        // Index 0 is the only Success, and isFailure holds for every other index; indexes 1 to 3
        // each answer true to exactly one kind predicate, and index 4 to none of them.
        EXPECT_EQ(r.isSuccess(), i == 0);
        EXPECT_EQ(r.isFailure(), i != 0);
        EXPECT_EQ(r.isServerFailure(), i == 1);
        EXPECT_EQ(r.isBusinessFailure(), i == 2);
        EXPECT_EQ(r.isTransportFailure(), i == 3);
        EXPECT_EQ(r.toString(), QString::fromUtf8(texts[i]));
        // Re-typed, the kind and fields stay.
        const auto again = r.caseTo<std::vector<ModuleType>>();
        EXPECT_EQ(again.toString(), r.toString());
    }
}

// enumDecode returns the code's member or throws JsonReadError listing the supported codes.
// enumDecodeNullable returns nullopt for an unknown code, a JSON null or a string such as "2".
TEST(BusinessCodes, DecodersAndCodeTables) {
    using Json = nlohmann::ordered_json;
    EXPECT_EQ(enumDecode(kModuleTypeTable, Json(101)), ModuleType::launcherDemo);
    EXPECT_EQ(enumDecodeNullable(kModuleTypeTable, Json(10)), std::nullopt);
    EXPECT_EQ(enumDecodeNullable(kModuleTypeTable, Json()), std::nullopt);
    EXPECT_EQ(enumDecodeNullable(kMatchTypeTable, Json(2)), MatchType::matchMonitorInfo);
    EXPECT_EQ(enumDecodeNullable(kMatchTypeTable, Json("2")), std::nullopt);
    const auto messageOf = [](const Json& v) -> std::string {
        try {
            enumDecode(kModuleTypeTable, v);
        } catch (const JsonReadError& e) {
            return e.what();
        }
        return "decoded";
    };
    // The supported module codes in ascending order; 10 is not among them, which is why 10 fails
    // both to decode here and in the module list case above.
    const std::string codes = "0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 101";
    EXPECT_EQ(messageOf(Json()), "A value must be provided. Supported values: " + codes);
    EXPECT_EQ(messageOf(Json(10)), "`10` is not one of the supported values: " + codes);
    EXPECT_EQ(messageOf(Json("x")), "`x` is not one of the supported values: " + codes);
    EXPECT_EQ(moduleTypePrinted(ModuleType::ombrelDepth3d),
              QStringLiteral("ModuleType.ombrelDepth3d"));
    EXPECT_EQ(matchTypePrinted(MatchType::matchNone), QStringLiteral("MatchType.matchNone"));

    // The OTAInfo writer keeps the wire order; the reader gives it back.
    const OTAInfo info{.moduleType = ModuleType::tavrel,
                       .version = QStringLiteral("2.0.0.1"),
                       .url = QStringLiteral("https://d.example.com/s.exe"),
                       .md5 = QStringLiteral("abc"),
                       .size = 12,
                       .isForce = false,
                       .fileName = QStringLiteral("s.exe")};
    // The writer must reproduce kOta byte for byte, including key order; the reader then gives
    // back the fields.
    EXPECT_EQ(otaInfoToJson(info).dump(), kOta);
    const OTAInfo back = otaInfoFromJson(Json::parse(kOta));
    EXPECT_EQ(back.md5, QStringLiteral("abc"));
    EXPECT_EQ(back.fileName, QStringLiteral("s.exe"));
    EXPECT_EQ(back.size, 12);
}

}  // namespace

namespace {

// The games' art service asks through this adapter: the client's result as an answer that
// never fails, its map only on success.
TEST(CustomAppInfoAdapter, SuccessCarriesTheMapAndEveryFailureIsAnAnswer) {
    // Each case runs the adapter over a new fixture. success is true only for a Success result,
    // resultText is never empty, and the map with its cover URL is present only on success.
    LocaleGuard locale(AppLocale{QStringLiteral("en"), QStringLiteral(""), QStringLiteral("US")});
    struct Case {
        const char* name;
        test::Answer answer;
        bool success;
        bool hasCover;
    } cases[] = {
        {"success",
         test::Answer{.body =
                          R"({"head":{},"body":{"ret":0,"data":{"steam|570":{"coverUrl":"c"}}}})"},
         true, true},
        {"business failure", test::Answer{.body = R"({"head":{},"body":{"ret":2,"msg":"gone"}})"},
         false, false},
        {"server error", test::Answer{.status = 500, .body = "{}"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per case, so one case's registered answer and request count do not carry
        // into the next.
        BusinessFixture f;
        f.backend.answer("POST", std::string("/api") + RestClient::kGetCustomAppInfoByIdPath,
                         c.answer);
        // Built over the fixture's Business and used only inside this loop iteration, while the
        // fixture exists.
        BusinessCustomAppInfoApi adapter(*f.business);
        GetCustomAppInfoByIdReq req;
        req.ids = {QStringLiteral("steam|570")};
        const CustomAppInfoAnswer a = runTask(adapter.getCustomAppInfoById(req));
        EXPECT_EQ(a.success, c.success);
        EXPECT_FALSE(a.resultText.isEmpty());
        // Short-circuits in order: a failed answer or a missing map counts as no cover, so the
        // business failure and the server error both give false.
        const bool hasCover =
            a.success && a.data && a.data->count(QStringLiteral("steam|570")) &&
            a.data->at(QStringLiteral("steam|570")).coverUrl == QStringLiteral("c");
        EXPECT_EQ(hasCover, c.hasCover);
    }
}

}  // namespace
