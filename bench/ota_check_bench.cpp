// What the update manager adds to its checks: checkAllOta over three modules against the
// three bare queryOTA calls through BusinessApi it is made of, same loopback HTTPS backend,
// same requests, same run. The pass with the module list reloaded first (the default of
// checkAllOta) is reported beside it. Figures are printed as counters; nothing fails.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "edition/dimension.h"
#include "manager/business/business.h"
#include "manager/business/cache_manager.h"
#include "manager/business/environment.h"
#include "manager/database/sp.h"
#include "manager/locale/language_region_repo.h"
#include "manager/ota/tavrel_ota.h"
#include "platform/linux/machine.h"
#include "support/fake_ota_downloads.h"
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
    s.monitors = [] {
        return QList<MonitorInfo>{
            MonitorInfo(QStringLiteral("OST"), QStringLiteral("View 27"), QStringLiteral("SN1"))};
    };
    return s;
}

const std::vector<ModuleType> kModules{ModuleType::tavrel, ModuleType::ombrelDepth3d,
                                       ModuleType::sv3dApp};

// One newer optional record of the module the request names: after the first pass every
// check finds the version it already offers, the steady state of a running app.
test::Answer otaAnswer(const test::RecordedRequest& r) {
    static const QRegularExpression re(QStringLiteral("\"module_type\":(\\d+)"));
    const auto m = re.match(QString::fromStdString(r.body));
    const std::string type = m.hasMatch() ? m.captured(1).toStdString() : "0";
    return test::Answer{
        .body = R"({"head":{"ret":0},"body":{"ret":0,"ota_infos":[{"module_type":)" + type +
                R"(,"version":"9.0.0.1","url":"https://d.example.com/m.exe","md5":"abc",)"
                R"("size":12,"is_force":false,"file_name":"m)" +
                type + R"(_9.0.0.1.exe"}]}})"};
}

void BM_CheckAllOta_ThreeModulesVsBareQueryOTA(benchmark::State& state) {
    constexpr int kPasses = 200;

    test::LoopbackBackend backend;
    backend.answer(
        "POST", RestClient::kQuerySupportOtaModulePath,
        test::Answer{.body = R"({"head":{"ret":0},"body":{"ret":0,"module_list":[11,13,14]}})"});
    backend.answerWith("POST", RestClient::kQueryOTAPath, otaAnswer);

    SpUtil sp;
    await(sp.init());
    Environment environment(benchSources());
    await(environment.init());
    BusinessOptions o;
    o.baseUrl = backend.baseUrl();
    o.tls = test::TestCa::shared().clientTls();
    o.environment = &environment;
    Business business(std::move(o));
    await(business.init());
    CacheManager cache;
    test::FakeOtaDownloads downloads;
    TavrelOta ota(TavrelOta::Deps{&business, &cache, &sp, &downloads, &environment});

    await(ota.loadOtaItems());
    if (ota.otaItems.size() != kModules.size()) {
        state.SkipWithError("the module list did not load");
        return;
    }
    await(ota.checkAllOta(false));  // items become available with the record; saved once

    // The requests the manager sends, for the bare calls.
    std::vector<QueryOTARequest> requests;
    for (const ModuleType t : kModules) {
        requests.push_back(QueryOTARequest{{QueryOTAInfo{
            t, OtaItemInfoExt::currentVersion(t, environment).value_or(QStringLiteral("0"))}}});
    }

    double checkMs = 0, reloadMs = 0, bareMs = 0;
    std::size_t checkRequests = 0, reloadRequests = 0;
    for (auto _ : state) {
        std::size_t before = backend.requestCount();
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < kPasses; ++i) await(ota.checkAllOta(false));
        checkMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
        checkRequests = backend.requestCount() - before;

        t.restart();
        for (int i = 0; i < kPasses; ++i) {
            for (const auto& request : requests)
                benchmark::DoNotOptimize(await(business.api().queryOTA(request)));
        }
        bareMs = static_cast<double>(t.nsecsElapsed()) / 1e6;

        before = backend.requestCount();
        t.restart();
        for (int i = 0; i < kPasses; ++i) await(ota.checkAllOta(true));
        reloadMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
        reloadRequests = backend.requestCount() - before;
    }
    // A pass that did not query every module (or an item left in another state) would make
    // the figures meaningless.
    bool allAvailable = ota.otaItems.size() == kModules.size();
    for (const auto& item : ota.otaItems)
        allAvailable &= item->status == static_cast<int>(OtaStatus::available);
    if (checkRequests != 3 * kPasses || reloadRequests != 4 * kPasses || !allAvailable) {
        state.SkipWithError("a pass did not check the three modules");
        return;
    }
    state.counters["check_ms_per_pass"] = checkMs / kPasses;
    state.counters["bare3_ms_per_pass"] = bareMs / kPasses;
    state.counters["reload_check_ms_per_pass"] = reloadMs / kPasses;
    state.counters["ratio"] = checkMs / bareMs;
    state.counters["ratio_with_reload"] = reloadMs / bareMs;
}
BENCHMARK(BM_CheckAllOta_ThreeModulesVsBareQueryOTA)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // A throw-away machine: the preference store and the logs live in it.
    QTemporaryDir machine;
    std::filesystem::create_directories(machine.path().toStdString() + "/host");
    platform::linuxdev::ensureMachineLayout(machine.path().toStdString());
    platform::linuxdev::ScopedMachineRoot scope(machine.path().toStdString());
    return bench::runAppBenchmarks(argc, argv);
}
