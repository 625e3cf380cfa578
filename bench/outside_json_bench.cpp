// Reading each kind of outside document whose objects hold 100,000 keys, through the reader
// the app uses for it: the time grows with the keys, not with their square. Also the longest
// stall of the UI thread while a backend call fails (its stack is symbolised off that thread).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <string>

#include "bench_support.h"
#include "manager/business/bean/farnholm.h"
#include "manager/business/business.h"
#include "manager/business/environment.h"
#include "manager/local_apps/epic_documents.h"
#include "manager/mod/catalogue_read.h"
#include "utils/outside_json.h"
#include "utils/stack_text.h"
#include "utils/vdf.h"

using namespace tavrel;

namespace {

// The number of extra members spliced into each document's top-level object.
constexpr int kKeys = 100000;

// Fixed sources for the environment: every text source returns "x" and there are no monitors, so
// init reads nothing from the machine.
Environment::Sources benchSources() {
    Environment::Sources s;
    s.executableVersion = [] {
        return Pair<std::int64_t, QString>{1040013, QStringLiteral("1.4.0.13")};
    };
    s.windowsVersionText = s.manufacture = s.productName = s.motherBoardSn = s.mcuUuid =
        s.lastModUrl = s.defaultModJsonUrl = [] { return QStringLiteral("x"); };
    s.monitors = [] { return QList<MonitorInfo>{}; };
    return s;
}

// `"k0":0,"k1":1,…` without braces.
std::string members(int n) {
    // The reservation is an estimate that saves most regrowth; the string grows past it where
    // members are longer.
    std::string s;
    s.reserve(std::size_t(n) * 12);
    for (int i = 0; i < n; ++i) {
        // A comma goes before every member but the first, so for n = 2 the text is "k0":0,"k1":1
        // and can follow a comma inside an object.
        if (i) s += ',';
        s += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
    }
    return s;
}

// The rate counter multiplies kKeys by the iteration count and divides by the elapsed time, so
// keys_per_s reads as members parsed per second.
void report(benchmark::State& state, const std::string& text) {
    state.counters["bytes"] = double(text.size());
    state.counters["keys_per_s"] =
        benchmark::Counter(double(kKeys), benchmark::Counter::kIsIterationInvariantRate);
}

// The 100,000 members sit in the body object beside the ota_infos field the answer reader expects,
// so it must step over all of them.
void BM_BackendAnswer_100kKeys(benchmark::State& state) {
    const std::string text =
        R"({"head":{"ret":0},"body":{"ret":0,"ota_infos":[],)" + members(kKeys) + "}}";
    for (auto _ : state) {
        // The text goes through the ordered parser, then the envelope and its body are read from
        // the result, as a backend answer is.
        auto json = parseOutsideOrderedJson(std::string_view(text));
        const auto envelope = CommonResponse<QueryOTAResponse>::fromJson(
            *json.value, [](const Json& b) { return QueryOTAResponse::fromJson(b); });
        benchmark::DoNotOptimize(envelope.head.ret);
    }
    report(state, text);
}
BENCHMARK(BM_BackendAnswer_100kKeys)->Unit(benchmark::kMillisecond);

// The text is converted to a QByteArray once, outside the loop, so only the reading is timed.
void BM_Catalogue_100kKeys(benchmark::State& state) {
    const std::string text = R"({"update_time":1700000000,"games":[],)" + members(kKeys) + "}";
    const QByteArray body = QByteArray::fromStdString(text);
    for (auto _ : state) benchmark::DoNotOptimize(readCatalogue(body).list.has_value());
    report(state, text);
}
BENCHMARK(BM_Catalogue_100kKeys)->Unit(benchmark::kMillisecond);

void BM_CollectorAnswer_100kKeys(benchmark::State& state) {
    const std::string text = R"({"code":"0",)" + members(kKeys) + "}";
    for (auto _ : state) {
        const auto json = parseOutsideJson(std::string_view(text));
        // Looking up code uses the parsed object, so the parse cannot be optimised away.
        benchmark::DoNotOptimize(json.value->find("code") != json.value->end());
    }
    report(state, text);
}
BENCHMARK(BM_CollectorAnswer_100kKeys)->Unit(benchmark::kMillisecond);

void BM_EpicInstallList_100kKeys(benchmark::State& state) {
    const std::string text = R"({"InstallationList":[],)" + members(kKeys) + "}";
    // Converted once to the QString the Epic reader takes, so the conversion is not timed.
    const QString q = QString::fromStdString(text);
    for (auto _ : state) benchmark::DoNotOptimize(epic::readInstallList(q).list.has_value());
    report(state, text);
}
BENCHMARK(BM_EpicInstallList_100kKeys)->Unit(benchmark::kMillisecond);

void BM_EpicManifest_100kKeys(benchmark::State& state) {
    const std::string text =
        R"({"AppName":"X","InstallLocation":"C:\\X","LaunchExecutable":"x.exe","DisplayName":"X",)" +
        members(kKeys) + "}";
    const QString q = QString::fromStdString(text);
    for (auto _ : state) benchmark::DoNotOptimize(epic::readManifest(q).object.has_value());
    report(state, text);
}
BENCHMARK(BM_EpicManifest_100kKeys)->Unit(benchmark::kMillisecond);

void BM_PlorixList_100kKeys(benchmark::State& state) {
    const std::string text =
        R"({"data_version":1,"update_time":"","data":[],)" + members(kKeys) + "}";
    // Converted once to the QString that plorixConfigFromText takes.
    const QString q = QString::fromStdString(text);
    for (auto _ : state)
        benchmark::DoNotOptimize(farnholm::plorixConfigFromText(q).value.has_value());
    report(state, text);
}
BENCHMARK(BM_PlorixList_100kKeys)->Unit(benchmark::kMillisecond);

void BM_Vdf_100kKeys(benchmark::State& state) {
    // A "root" object in VDF text with one quoted key and value per line, separated by tabs.
    std::string text = "\"root\"\n{\n";
    for (int i = 0; i < kKeys; ++i)
        text += "\t\"k" + std::to_string(i) + "\"\t\t\"" + std::to_string(i) + "\"\n";
    text += "}\n";
    const QString q = QString::fromStdString(text);
    // The result's ok() is kept, so the decode cannot be dropped.
    for (auto _ : state) benchmark::DoNotOptimize(vdfCodec.decoder().convert(q).ok());
    report(state, text);
}
BENCHMARK(BM_Vdf_100kKeys)->Unit(benchmark::kMillisecond);

// What a failed call cost the UI thread before its stack was symbolised on a worker: the
// symbolising on the calling thread, the first time in a process and afterwards.
void BM_StackText_OnTheCallingThread(benchmark::State& state) {
    // firstMs starts at -1 to mark that no sample has been taken: the first iteration's time
    // becomes first_ms and the rest are averaged into later_ms.
    double firstMs = -1, laterMs = 0;
    int later = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(currentStackText());
        const double ms = double(t.nsecsElapsed()) / 1e6;
        if (firstMs < 0) {
            firstMs = ms;
        } else {
            laterMs += ms;
            ++later;
        }
    }
    state.counters["first_ms"] = firstMs;
    // later stays 0 when only one iteration ran, and the average is then reported as 0 instead of
    // dividing by zero.
    state.counters["later_ms"] = later ? laterMs / later : 0;
}
// Five iterations give one first call and four later ones.
BENCHMARK(BM_StackText_OnTheCallingThread)->Iterations(5)->Unit(benchmark::kMillisecond);

// A call to a port nobody listens on fails at once; a 1 ms timer on the UI thread measures
// the longest gap between its ticks while the failure is classified and logged.
void BM_FailedCall_LongestUiThreadStall(benchmark::State& state) {
    // The environment and the client are built once; each iteration times one failing call.
    Environment environment(benchSources());
    bench::await(environment.init());
    BusinessOptions o;
    // Port 9 on the loopback address, which per the comment above nobody listens on, so the call
    // fails at once.
    o.baseUrl = QStringLiteral("https://127.0.0.1:9");
    o.environment = &environment;
    Business business(std::move(o));
    bench::await(business.init());
    double worstMs = 0, firstMs = 0;
    bool first = true;
    for (auto _ : state) {
        QElapsedTimer sinceTick;
        qint64 longest = 0;
        QTimer tick;
        // A precise timer keeps the 1 ms interval as closely as the platform allows, so a longer
        // gap means the thread was busy.
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            // Each tick records the time since the previous one and starts the next gap.
            longest = std::max(longest, sinceTick.nsecsElapsed());
            sinceTick.restart();
        });
        sinceTick.start();
        tick.start(1);
        const auto r = bench::await(business.api().queryOTA(QueryOTARequest{}));
        // The gap since the last tick is taken once more after the call, so a stall at the very
        // end, with no tick after it, still counts.
        longest = std::max(longest, sinceTick.nsecsElapsed());
        benchmark::DoNotOptimize(r.isTransportFailure());
        const double ms = double(longest) / 1e6;
        // The first call is kept apart, since it may include work done only once per process.
        if (first) firstMs = ms;
        first = false;
        worstMs = std::max(worstMs, ms);
    }
    state.counters["first_call_stall_ms"] = firstMs;
    state.counters["worst_stall_ms"] = worstMs;
}
BENCHMARK(BM_FailedCall_LongestUiThreadStall)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The environment variable points the app at a temporary folder that is removed when main
    // returns.
    QTemporaryDir machine;
    qputenv("TAVREL_MACHINE", machine.path().toUtf8());
    return bench::runAppBenchmarks(argc, argv);
}
