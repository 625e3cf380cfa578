// What a backend call costs beyond the network: 1,000 sequential queryOTA calls through
// BusinessApi against 1,000 bare QNetworkAccessManager POSTs of the same bytes over the same
// TLS to the same loopback backend, and decoding and classifying a 1 MB queryOTA answer
// against parsing it alone. Figures are printed as counters; nothing fails.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include "bench_support.h"
#include "edition/dimension.h"
#include "manager/business/business.h"
#include "manager/business/environment.h"
#include "manager/locale/language_region_repo.h"
#include "support/loopback_backend.h"
#include "utils/log/xlog.h"

using namespace tavrel;
using bench::await;

namespace {

Environment::Sources benchSources() {
    Environment::Sources s;
    s.executableVersion = [] {
        return Pair<std::int64_t, QString>{1020304, QStringLiteral("1.2.3.4")};
    };
    s.windowsVersionText = s.manufacture = s.productName = s.motherBoardSn = s.mcuUuid =
        s.lastModUrl = s.defaultModJsonUrl = [] { return QStringLiteral("x"); };
    s.monitors = [] { return QList<MonitorInfo>{}; };
    return s;
}

const std::string kSmallAnswer =
    R"({"head":{"ret":0},"body":{"ret":0,"ota_infos":[{"module_type":11,"version":"2.0.0.1","url":"https://d.example.com/s.exe","md5":"abc","size":12,"is_force":false,"file_name":"s.exe"}]}})";

// Runs once (Iterations(1)), so each counter is one run of 1,000 sequential calls per side, each
// call finished before the next starts; the clock is a QElapsedTimer around each loop of 1,000,
// not the benchmark's own timing.
void BM_QueryOTA_BusinessApiVsBareQnam(benchmark::State& state) {
    constexpr int kCalls = 1000;
    test::LoopbackBackend backend;
    backend.answer("POST", RestClient::kQueryOTAPath, test::Answer{.body = kSmallAnswer});
    Environment environment(benchSources());
    await(environment.init());
    BusinessOptions o;
    o.baseUrl = backend.baseUrl();
    o.tls = test::TestCa::shared().clientTls();
    o.environment = &environment;
    Business business(std::move(o));
    await(business.init());
    const QueryOTARequest request{{QueryOTAInfo{ModuleType::tavrel, QStringLiteral("1.0.0.1")}}};

    // The bytes the client sends, for the bare POSTs.
    await(business.api().queryOTA(request));
    // The bare POSTs send exactly the body the client sent for the same request, taken from the
    // backend's record of the untimed call just above.
    const QByteArray body = QByteArray::fromStdString(backend.requests().back().body);
    QNetworkAccessManager nam;
    // Same URL and TLS configuration as the client; only the content type is set as a header.
    QNetworkRequest bare(QUrl(backend.baseUrl() + QString::fromUtf8(RestClient::kQueryOTAPath)));
    bare.setSslConfiguration(test::TestCa::shared().clientTls());
    bare.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));

    // Overwritten on every iteration; with a single iteration they are that one run's totals.
    double apiMs = 0, bareMs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < kCalls; ++i)
            benchmark::DoNotOptimize(await(business.api().queryOTA(request)));
        apiMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
        t.restart();
        for (int i = 0; i < kCalls; ++i) {
            QNetworkReply* reply = nam.post(bare, body);
            // WaitForMoreEvents blocks until an event arrives instead of spinning, so the bare
            // side is not charged for busy polling.
            while (!reply->isFinished()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents |
                                                QEventLoop::WaitForMoreEvents);
            }
            benchmark::DoNotOptimize(reply->readAll());
            // The caller deletes each finished reply; otherwise 1,000 replies would pile up over
            // the loop.
            delete reply;
        }
        bareMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    }
    state.counters["api_ms_per_1000"] = apiMs;
    state.counters["bare_ms_per_1000"] = bareMs;
    // Above 1 means the BusinessApi path costs more than a bare POST: 1,300 ms against 1,000 ms
    // gives 1.3.
    state.counters["ratio"] = apiMs / bareMs;
}
BENCHMARK(BM_QueryOTA_BusinessApiVsBareQnam)->Iterations(1)->Unit(benchmark::kMillisecond);

// Appends OTA entries until the text reaches 1 MiB (1,048,576 bytes), then closes the array, so
// the result is just over 1 MiB; module_type cycles through 0 to 14 (i % 15), and the version,
// URL, size and file name differ per entry.
std::string bigAnswer() {
    std::string s =
        R"({"head":{"ret":0,"errorMsg":"","traceId":"t"},"body":{"ret":0,"ota_infos":[)";
    for (int i = 0; s.size() < 1024 * 1024; ++i) {
        if (i) s += ',';
        s += R"({"module_type":)" + std::to_string(i % 15) + R"(,"version":"1.2.3.)" +
             std::to_string(i) + R"(","url":"https://download.example.com/modules/setup-)" +
             std::to_string(i) + R"(.exe","md5":"0123456789abcdef0123456789abcdef","size":)" +
             std::to_string(100000 + i) + R"(,"is_force":false,"file_name":"setup-)" +
             std::to_string(i) + R"(.exe"})";
    }
    return s + "]}}";
}

// Each round times decode plus classify, then a parse alone of the same text; both sums are
// divided by the round count for per-round milliseconds, and the ratio of sums shows the extra
// cost: 30 ms against 20 ms gives 1.5.
void BM_QueryOTA_DecodeAndClassify1MB(benchmark::State& state) {
    const std::string text = bigAnswer();
    double decodeNs = 0, parseNs = 0;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const auto json = Json::parse(text);
        const auto envelope = CommonResponse<QueryOTAResponse>::fromJson(
            json, [](const Json& b) { return QueryOTAResponse::fromJson(b); });
        // classify is given how to take the OTA list and the error message from the decoded body.
        const auto result = detail::classify<std::vector<OTAInfo>>(
            envelope, [](const QueryOTAResponse& b) { return b.otaInfos; },
            [](const QueryOTAResponse& b) { return b.errMsg; });
        benchmark::DoNotOptimize(result.isSuccess());
        decodeNs += static_cast<double>(t.nsecsElapsed());
        t.restart();
        benchmark::DoNotOptimize(Json::parse(text));
        parseNs += static_cast<double>(t.nsecsElapsed());
        ++rounds;
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["decode_classify_ms"] = decodeNs / 1e6 / static_cast<double>(rounds);
    state.counters["parse_only_ms"] = parseNs / 1e6 / static_cast<double>(rounds);
    state.counters["ratio"] = decodeNs / parseNs;
}
BENCHMARK(BM_QueryOTA_DecodeAndClassify1MB)->Unit(benchmark::kMillisecond);

}  // namespace

// The machine folder is set in the environment before any manager runs and is removed when main
// returns.
int main(int argc, char** argv) {
    QTemporaryDir machine;
    qputenv("TAVREL_MACHINE", machine.path().toUtf8());
    return bench::runAppBenchmarks(argc, argv);
}
