// One catalogue reload as the user waits for it: the backend's answer, the GET of a generated
// catalogue (3,000 or 10,000 games) over loopback HTTPS, reading it and recomputing the game
// lists for a third of them listed. The baseline in the same run is parsing the same bytes in
// memory, pair by pair; the longest gap between the ticks of a 1 ms UI-thread timer is the
// longest stall of the loop (in wall time, and in the UI thread's own CPU time, which a loaded
// machine does not inflate); "ui_cpu_ms" is the UI thread's CPU time over one reload.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

#include "bench_support.h"
#include "edition/dimension.h"
#include "manager/business/business.h"
#include "manager/business/environment.h"
#include "manager/database/database_mgr.h"
#include "manager/database/sp.h"
#include "manager/locale/language_region_repo.h"
#include "manager/mod/mod_catalogue_loader.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "platform/linux/machine.h"
#include "support/loopback_backend.h"
#include "utils/log/xlog.h"

using namespace tavrel;
using bench::await;
using Json = nlohmann::ordered_json;

namespace {

qint64 threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// Runs the task on an event loop that sleeps while nothing is due, as the app's does: the
// thread's CPU time is then the task's work and nothing of the waiting.
template <typename T>
T awaitSleeping(QCoro::Task<T>&& task) {
    QEventLoop loop;
    std::optional<T> out;
    std::exception_ptr error;
    auto run = [](QCoro::Task<T> t, std::optional<T>& o, std::exception_ptr& e,
                  QEventLoop& l) -> QCoro::Task<> {
        try {
            o.emplace(co_await std::move(t));
        } catch (...) {
            e = std::current_exception();
        }
        l.quit();
    };
    auto running = run(std::move(task), out, error, loop);
    if (!out && !error) loop.exec();
    if (error) std::rethrow_exception(error);
    return std::move(*out);
}

// The catalogue's size is the benchmark's argument; a third of its games are listed.
void BM_ReloadModList(benchmark::State& state) {
    const int catalogueGames = static_cast<int>(state.range(0));
    const int listedGames = catalogueGames / 3;
    const std::string text = bench::generatedCatalogueText(catalogueGames);
    test::LoopbackBackend backend;
    const std::string url = backend.baseUrl().toStdString() + "/catalogue.json";
    backend.answer(
        "POST", "/api/3dh/handheld3d/GetGameFileUrl",
        test::Answer{.body = R"({"head":{"ret":0},"body":{"ret":0,"game_file_url_info":{"url":")" +
                             url + R"(","match_type":3}}})"});
    // Served as bytes: the test server would otherwise compress 1.7 MB on every GET, which is
    // its own cost and not the client's. The client reads JSON whatever the type.
    backend.answer("GET", "/catalogue.json",
                   test::Answer{.contentType = "application/octet-stream", .body = text});

    SpUtil sp;
    await(sp.init());
    Environment::Sources s;
    s.executableVersion = [] {
        return Pair<std::int64_t, QString>{1020304, QStringLiteral("1.2.3.4")};
    };
    s.windowsVersionText = s.manufacture = s.productName = s.motherBoardSn = s.mcuUuid =
        s.lastModUrl = [] { return QStringLiteral("x"); };
    s.defaultModJsonUrl = [url] { return QString::fromStdString(url); };
    s.monitors = [] { return QList<MonitorInfo>{}; };
    Environment environment(std::move(s));
    await(environment.init());
    BusinessOptions b;
    b.baseUrl = backend.baseUrl() + QStringLiteral("/api");
    b.tls = test::TestCa::shared().clientTls();
    b.environment = &environment;
    Business business(std::move(b));
    await(business.init());

    // The database folder C:\db of the benchmark's machine.
    DatabaseManager dbMgr([] { return std::optional<QString>(QStringLiteral("C:\\db")); });
    await(dbMgr.init());
    std::vector<LocalAppPtr> apps;
    for (int i = 0; i < listedGames; ++i) {
        auto a = std::make_shared<LocalApp>(QString::number(200000 + i * 3),
                                            QStringLiteral("Game %1").arg(i), QStringLiteral("1"));
        a->platformType = 3;
        a->select = true;
        a->installPath = QStringLiteral("D:\\Games\\%1").arg(i);
        apps.push_back(std::move(a));
    }
    Observable<SharedList<LocalAppPtr>> selected{
        std::make_shared<const std::vector<LocalAppPtr>>(std::move(apps))};

    Windows3DModRepo::Deps d;
    d.databaseManager = &dbMgr;
    d.selectedApps = &selected;
    d.environment = &environment;
    d.business = &business;
    d.spUtil = &sp;
    d.catalogueHttp.tls = test::TestCa::shared().clientTls();
    Windows3DModRepo repo(std::move(d));
    await(repo.init());  // the start-up's own load, and the listeners

    // Wall time between ticks counts the time the machine gave other processes too; the UI
    // thread's own CPU time between ticks is the work that held the loop up. Each iteration
    // parses once (the baseline), reloads once on a loop that sleeps until the next event
    // (the reload's time and the UI thread's CPU time, which is then the app's work alone:
    // no ticker, no runner polling), and once more with the 1 ms ticker for the stalls.
    qint64 maxStallNs = 0, maxStallCpuNs = 0;
    std::vector<double> ratios, reloads, parses, uiCpu;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        benchmark::DoNotOptimize(Json::parse(text));
        const double parseNs = static_cast<double>(clock.nsecsElapsed());

        const qint64 cpuStart = threadCpuNs();
        clock.start();
        ModResultEnum result = awaitSleeping(repo.reloadModList());
        const double reloadNs = static_cast<double>(clock.nsecsElapsed());
        uiCpu.push_back(static_cast<double>(threadCpuNs() - cpuStart) / 1e6);
        reloads.push_back(reloadNs / 1e6);
        parses.push_back(parseNs / 1e6);
        ratios.push_back(reloadNs / parseNs);
        if (result != ModResultEnum::success) state.SkipWithError("the reload failed");

        QElapsedTimer tick;
        tick.start();
        qint64 last = 0;
        qint64 lastCpu = threadCpuNs();
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = tick.nsecsElapsed(), cpu = threadCpuNs();
            maxStallNs = std::max(maxStallNs, now - last);
            maxStallCpuNs = std::max(maxStallCpuNs, cpu - lastCpu);
            last = now;
            lastCpu = cpu;
        });
        ticker.start(1);
        result = awaitSleeping(repo.reloadModList());
        maxStallNs = std::max(maxStallNs, tick.nsecsElapsed() - last);
        maxStallCpuNs = std::max(maxStallCpuNs, threadCpuNs() - lastCpu);
        ticker.stop();
        if (result != ModResultEnum::success) state.SkipWithError("the reload failed");
    }
    state.counters["catalogue_bytes"] = static_cast<double>(text.size());
    const bench::Spread ratio = bench::spreadOf(ratios);
    state.counters["ratio"] = ratio.median;
    bench::report(state, "ratio", ratio);
    state.counters["reload_ms"] = bench::spreadOf(reloads).median;
    state.counters["parse_only_ms"] = bench::spreadOf(parses).median;
    state.counters["ui_cpu_ms"] = bench::spreadOf(uiCpu).median;
    state.counters["max_ui_stall_ms"] = static_cast<double>(maxStallNs) / 1e6;
    state.counters["max_ui_stall_cpu_ms"] = static_cast<double>(maxStallCpuNs) / 1e6;
    state.counters["listed_games"] = listedGames;
    state.counters["supported_games"] = static_cast<double>(repo.allSupportGames.value()->size());
    state.counters["catalogue_games"] =
        repo.modList.value() ? static_cast<double>(repo.modList.value()->games.size()) : 0.0;
    state.counters["load"] = bench::loadNow();
}
BENCHMARK(BM_ReloadModList)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir machine;
    qputenv("TAVREL_MACHINE", machine.path().toUtf8());
    platform::linuxdev::ensureMachineLayout(machine.path().toStdString());
    std::filesystem::create_directories(machine.path().toStdString() + "/drive_c/db");
    return bench::runAppBenchmarks(argc, argv);
}
