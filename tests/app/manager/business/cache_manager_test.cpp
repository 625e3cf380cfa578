/*
 * Exercises CacheManager::getCacheResult in two ways. The first uses a fake fetcher that answers
 * at once and counts its calls. The second runs the real queryOTA API against a loopback backend
 * and counts the debug lines that each trip to the network logs. The tests show the expected
 * behaviour: keys are recorded per operation name, the most recent is at the front, at most 100
 * are kept, and every call reaches the fetcher even for a key already recorded. clear() drops the
 * repositories while a fetch in flight still delivers its result.
 */
#include "manager/business/cache_manager.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "manager/business/beans.h"
#include "manager/business/business.h"
#include "manager/business/environment.h"
#include "manager/locale/language_region_repo.h"
#include "support/loopback_backend.h"
#include "support/qt_test_util.h"
#include "utils/log/xlog.h"

using namespace tavrel;
using test::Answer;
using test::runTask;

namespace {

using OtaList = std::vector<OTAInfo>;
using Fetcher = std::function<QCoro::Task<ApiResult<OtaList>>(QueryOTARequest)>;

// Builds a one-module OTA query whose version text is the given number, so each distinct integer
// yields a distinct request and a distinct key.
QueryOTARequest requestFor(int version) {
    return QueryOTARequest{{QueryOTAInfo{ModuleType::tavrel, QString::number(version)}}};
}

// The tests expect the cache to key each request by its serialized JSON, so this helper reproduces
// that text for comparison with recordedKeys.
std::string keyOf(int version) { return requestFor(version).toJson().dump(); }

// A fetcher that answers at once and counts its calls.
Fetcher countingFetcher(int& calls) {
    // Captures the counter by reference, so the int must outlive every task; here runTask finishes
    // each task before the test body's local goes away.
    return [&calls](QueryOTARequest) -> QCoro::Task<ApiResult<OtaList>> {
        ++calls;
        // An empty success answer needs no backend and makes every call count as fetched.
        co_return Success<OtaList>{OtaList{}};
    };
}

// Trace: versions 0..99 fill the list with 99 at the front and 0 at the back. Repeating 0 moves it
// to the front, leaving 1 at the back. Adding the new version 100 evicts 1, leaving 2 at the back.
// The calls are 100 + 1 + 1 = 102.
TEST(CacheManagerMemory, EvictionAndMoveToFront) {
    CacheManager cache;
    int calls = 0;
    const QString op = QStringLiteral("queryOTA");
    // Exactly fills the 100 slots, so the next new key must evict one.
    for (int i = 0; i < 100; ++i)
        runTask(cache.getCacheResult(op, countingFetcher(calls), requestFor(i)));
    auto keys = cache.recordedKeys(op);
    ASSERT_EQ(keys.size(), 100u);
    EXPECT_EQ(keys.front(), keyOf(99));
    EXPECT_EQ(keys.back(), keyOf(0));

    // A repeat drops nothing, is fetched again and moves to the front.
    runTask(cache.getCacheResult(op, countingFetcher(calls), requestFor(0)));
    keys = cache.recordedKeys(op);
    EXPECT_EQ(keys.size(), 100u);
    EXPECT_EQ(keys.front(), keyOf(0));
    EXPECT_EQ(keys.back(), keyOf(1));

    // The next new request drops the least recently added one.
    runTask(cache.getCacheResult(op, countingFetcher(calls), requestFor(100)));
    keys = cache.recordedKeys(op);
    EXPECT_EQ(keys.size(), 100u);
    EXPECT_EQ(keys.front(), keyOf(100));
    // Counting the key checks that 1 was removed, not just moved away from the back.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), keyOf(1)), 0);
    EXPECT_EQ(keys.back(), keyOf(2));
    EXPECT_EQ(calls, 102);  // every call was fetched
    // All calls share one operation name, so they share one repository.
    EXPECT_EQ(cache.repositoryCount(), 1u);
}

// Wires an Environment with stub sources into a Business that reaches the loopback backend over
// TLS from the test CA. It pins the process-wide locale to en-US and collects console log lines.
// TearDown undoes the sink and the locale.
class CacheWithBackend : public ::testing::Test {
protected:
    void SetUp() override {
        Environment::Sources s;
        s.executableVersion = [] { return Pair<std::int64_t, QString>{1, QStringLiteral("1.0")}; };
        // The chained assignment gives every one of these sources the same lambda, which returns
        // an empty string.
        s.windowsVersionText = s.manufacture = s.productName = s.motherBoardSn = s.mcuUuid =
            s.lastModUrl = s.defaultModJsonUrl = [] { return QString(); };
        s.monitors = [] { return QList<MonitorInfo>{}; };
        environment = std::make_unique<Environment>(std::move(s));
        // Environment must be initialised first, because Business only receives a pointer to it.
        runTask(environment->init());
        BusinessOptions o;
        o.baseUrl = backend.baseUrl();
        o.tls = test::TestCa::shared().clientTls();
        o.environment = environment.get();
        business = std::make_unique<Business>(std::move(o));
        runTask(business->init());
        // The locale lives on a singleton, so it is saved here and put back in TearDown to keep
        // tests from leaking it into one another.
        savedLocale = LanguageRegionRepo::getInstance().appLocale;
        LanguageRegionRepo::getInstance().appLocale =
            AppLocale{QStringLiteral("en"), QStringLiteral(""), QStringLiteral("US")};
        log_testing::setConsoleSink([this](const QString& l) { lines << l; });
    }
    void TearDown() override {
        log_testing::setConsoleSink({});
        LanguageRegionRepo::getInstance().appLocale = savedLocale;
        // Releases any answer still held, so a test that stopped early leaves no request pending.
        backend.releaseHeld();
    }

    // Captures only the API pointer, so the returned fetcher is valid only while the fixture's
    // Business lives.
    Fetcher queryOTA() {
        const BusinessApi* api = &business->api();
        return [api](QueryOTARequest r) { return api->queryOTA(std::move(r)); };
    }
    // Counts the queryOTA debug lines that report a forced network fetch; the tests expect one per
    // request that goes to the server.
    int repositoryLines() const {
        int n = 0;
        for (const QString& l : lines) {
            n += l.contains(QStringLiteral(
                     "[DEBUG/queryOTA][main]: getApiResponseData, forceFromNet true"))
                     ? 1
                     : 0;
        }
        return n;
    }

    test::LoopbackBackend backend;
    std::unique_ptr<Environment> environment;
    std::unique_ptr<Business> business;
    std::optional<AppLocale> savedLocale;
    QStringList lines;
};

// Two identical requests both reach the server, yet only one key is recorded: the repeat is moved
// rather than added again.
TEST_F(CacheWithBackend, IdenticalRequestsBothReachTheServer) {
    backend.answer("POST", RestClient::kQueryOTAPath,
                   Answer{.body = R"({"head":{"ret":0},"body":{"ret":0,"ota_infos":[]}})"});
    CacheManager cache;
    for (int i = 0; i < 2; ++i) {
        const auto r =
            runTask(cache.getCacheResult(QStringLiteral("queryOTA"), queryOTA(), requestFor(7)));
        EXPECT_TRUE(r.isSuccess());
    }
    EXPECT_EQ(backend.requestCount(), 2u);
    EXPECT_EQ(cache.recordedKeys(QStringLiteral("queryOTA")).size(), 1u);
    EXPECT_EQ(repositoryLines(), 2);
}

// Holds the server's answer, clears the cache mid-fetch, then releases it. The delivered result
// must still be a success, and a later call must rebuild one repository whose log lines carry the
// same queryOTA tag, giving two matching lines in total.
TEST_F(CacheWithBackend, ClearDuringAFetchStillDeliversAndTheNextCallLogsUnderTheSameTag) {
    backend.answer(
        "POST", RestClient::kQueryOTAPath,
        Answer{.body = R"({"head":{"ret":0},"body":{"ret":0,"ota_infos":[]}})", .hold = true});
    CacheManager cache;
    std::optional<ApiResult<OtaList>> delivered;
    // A named closure: the coroutine's captures live in it, so it must outlive the call.
    const auto fetchInto = [&]() -> QCoro::Task<> {
        delivered =
            co_await cache.getCacheResult(QStringLiteral("queryOTA"), queryOTA(), requestFor(1));
    };
    // Starting the coroutine sends the request, which then suspends on the held answer.
    auto waiter = fetchInto();
    // Waiting until the backend holds the request ensures clear() really happens during the fetch.
    ASSERT_TRUE(test::spinUntil([&] { return backend.heldCount() == 1; }));
    cache.clear();
    EXPECT_EQ(cache.repositoryCount(), 0u);
    EXPECT_EQ(cache.clearCount(), 1);
    backend.releaseHeld();
    ASSERT_TRUE(test::spinUntil([&] { return delivered.has_value(); }));
    EXPECT_TRUE(delivered->isSuccess());

    // Without hold, this answer lets runTask complete directly.
    backend.answer("POST", RestClient::kQueryOTAPath,
                   Answer{.body = R"({"head":{"ret":0},"body":{"ret":0,"ota_infos":[]}})"});
    EXPECT_TRUE(runTask(cache.getCacheResult(QStringLiteral("queryOTA"), queryOTA(), requestFor(1)))
                    .isSuccess());
    EXPECT_EQ(cache.repositoryCount(), 1u);
    EXPECT_EQ(repositoryLines(), 2);
}

}  // namespace
