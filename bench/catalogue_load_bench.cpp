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
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "app/manager/mod/windows_3d_mod_repo_test_peer.h"
#include "bench_support.h"
#include "edition/dimension.h"
#include "manager/business/business.h"
#include "manager/business/environment.h"
#include "manager/database/database_mgr.h"
#include "manager/database/sp.h"
#include "manager/locale/language_region_repo.h"
#include "manager/mod/catalogue_read.h"
#include "manager/mod/mod_catalogue_loader.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "platform/linux/machine.h"
#include "support/loopback_backend.h"
#include "utils/log/xlog.h"
#include "utils/outside_json.h"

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

// The app's side of one reload: the backend stand-in that answers the device-info POST and
// serves the catalogue, the managers the repository reads from, and the repository after its
// start-up load, with a third of the catalogue's games listed.
struct ReloadRig {
    explicit ReloadRig(int catalogueGames)
        : listedGames(catalogueGames / 3), text(bench::generatedCatalogueText(catalogueGames)) {
        url = backend.baseUrl().toStdString() + "/catalogue.json";
        backend.answer(
            "POST", "/api/3dh/handheld3d/GetGameFileUrl",
            test::Answer{.body =
                             R"({"head":{"ret":0},"body":{"ret":0,"game_file_url_info":{"url":")" +
                             url + R"(","match_type":3}}})"});
        // Served as bytes: the test server would otherwise compress 1.7 MB on every GET, which
        // is its own cost and not the client's. The client reads JSON whatever the type.
        backend.answer("GET", "/catalogue.json",
                       test::Answer{.contentType = "application/octet-stream",
                                    .sharedBody = std::make_shared<const std::string>(text)});

        await(sp.init());
        Environment::Sources s;
        s.executableVersion = [] {
            return Pair<std::int64_t, QString>{1020304, QStringLiteral("1.2.3.4")};
        };
        s.windowsVersionText = s.manufacture = s.productName = s.motherBoardSn = s.mcuUuid =
            s.lastModUrl = [] { return QStringLiteral("x"); };
        const std::string catalogueUrl = url;
        s.defaultModJsonUrl = [catalogueUrl] { return QString::fromStdString(catalogueUrl); };
        s.monitors = [] { return QList<MonitorInfo>{}; };
        environment = std::make_unique<Environment>(std::move(s));
        await(environment->init());
        BusinessOptions b;
        b.baseUrl = backend.baseUrl() + QStringLiteral("/api");
        b.tls = test::TestCa::shared().clientTls();
        b.environment = environment.get();
        business = std::make_unique<Business>(std::move(b));
        await(business->init());

        await(dbMgr.init());
        std::vector<LocalAppPtr> apps;
        for (int i = 0; i < listedGames; ++i) {
            auto a =
                std::make_shared<LocalApp>(QString::number(200000 + i * 3),
                                           QStringLiteral("Game %1").arg(i), QStringLiteral("1"));
            a->platformType = 3;
            a->select = true;
            a->installPath = QStringLiteral("D:\\Games\\%1").arg(i);
            apps.push_back(std::move(a));
        }
        selected = std::make_shared<const std::vector<LocalAppPtr>>(std::move(apps));

        Windows3DModRepo::Deps d;
        d.databaseManager = &dbMgr;
        d.selectedApps = &selected;
        d.environment = environment.get();
        d.business = business.get();
        d.spUtil = &sp;
        d.catalogueHttp.tls = test::TestCa::shared().clientTls();
        repo = std::make_unique<Windows3DModRepo>(std::move(d));
        await(repo->init());  // the start-up's own load, and the listeners
    }

    const int listedGames;
    const std::string text;
    test::LoopbackBackend backend;
    std::string url;
    SpUtil sp;
    std::unique_ptr<Environment> environment;
    std::unique_ptr<Business> business;
    // The database folder C:\db of the benchmark's machine.
    DatabaseManager dbMgr{[] { return std::optional<QString>(QStringLiteral("C:\\db")); }};
    Observable<SharedList<LocalAppPtr>> selected{nullptr};
    std::unique_ptr<Windows3DModRepo> repo;
};

// The catalogue's size is the benchmark's argument; a third of its games are listed.
void BM_ReloadModList(benchmark::State& state) {
    ReloadRig rig(static_cast<int>(state.range(0)));
    const std::string& text = rig.text;
    Windows3DModRepo& repo = *rig.repo;
    const int listedGames = rig.listedGames;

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
BENCHMARK(BM_ReloadModList)
    ->Arg(3000)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(25000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// Where one reload's time goes. The moments of the reload's own log lines, from its start:
// the device-info POST answered, the URL rule done and the GET sent, the GET's body read,
// the reading worker done, the lists recomputed, the reload's end. Beside them, on this
// thread, the worker's pieces (the parse alone, the parse with the records and views, and
// with the lists), and one request on a new connection against one on a kept connection.
void BM_ReloadPhases(benchmark::State& state) {
    ReloadRig rig(static_cast<int>(state.range(0)));
    rig.backend.answer("GET", "/ping", test::Answer{.contentType = "text/plain", .body = "ok"});

    struct Mark {
        const char* name;
        std::function<bool(QStringView)> is;
    };
    const std::vector<Mark> marks = {
        {"post_sent", [](QStringView l) { return l.contains(u"]: POST https"); }},
        {"post_answered", [](QStringView l) { return l.contains(u"getGameFileUrl success"); }},
        {"get_sent", [](QStringView l) { return l.startsWith(u"bench: GET sent"); }},
        {"get_read", [](QStringView l) { return l.startsWith(u"bench: GET read"); }},
        {"worker_done", [](QStringView l) { return l.contains(u"_loadConfigJson {"); }},
        {"lists_done", [](QStringView l) { return l.contains(u"loadModJsonFromNetwork end"); }},
    };
    std::mutex lock;
    QElapsedTimer clock;
    std::vector<qint64> at(marks.size(), -1);
    log_testing::setConsoleSink([&](const QString& line) {
        const QStringView head = QStringView(line).left(400);
        std::lock_guard g(lock);
        for (std::size_t i = 0; i < marks.size(); ++i)
            if (at[i] < 0 && marks[i].is(head)) {
                at[i] = clock.nsecsElapsed();
                break;
            }
    });

    // The catalogue client logs nothing of its requests: its two moments come from here.
    struct MarkGet : net::Interceptor {
        std::function<void(const QString&)> mark;
        void onRequest(net::HttpRequest&) override { mark(QStringLiteral("bench: GET sent")); }
        void onResponse(net::HttpResponse&) override { mark(QStringLiteral("bench: GET read")); }
    };
    auto markGet = std::make_shared<MarkGet>();
    markGet->mark = [](const QString& line) {
        log_testing::current::withConsoleSink([&](const log_testing::ConsoleSink& sink) {
            if (sink) sink(line);
        });
    };
    peerOf(*rig.repo)._jsonHttp()->addInterceptor(markGet);

    std::map<std::string, std::vector<double>> phase;
    std::map<std::string, double> maxStall;
    for (auto _ : state) {
        {
            std::lock_guard g(lock);
            std::fill(at.begin(), at.end(), -1);
            clock.start();
        }
        const ModResultEnum result = awaitSleeping(rig.repo->reloadModList());
        const qint64 end = clock.nsecsElapsed();
        if (result != ModResultEnum::success) state.SkipWithError("the reload failed");
        std::vector<qint64> t;
        {
            std::lock_guard g(lock);
            t = at;
        }
        t.push_back(end);
        bool complete = true;
        for (qint64 v : t) complete = complete && v >= 0;
        if (!complete) {
            for (std::size_t i = 0; i < marks.size(); ++i)
                if (t[i] < 0) std::fprintf(stderr, "not seen: %s\n", marks[i].name);
            state.SkipWithError("a phase's log line was not seen");
            break;
        }
        const auto ms = [&](std::size_t from, std::size_t to) {
            return static_cast<double>(t[to] - (from == SIZE_MAX ? 0 : t[from])) / 1e6;
        };
        phase["a_to_post_ms"].push_back(ms(SIZE_MAX, 0));
        phase["a_post_ms"].push_back(ms(0, 1));
        phase["b_to_get_ms"].push_back(ms(1, 2));
        phase["c_get_ms"].push_back(ms(2, 3));
        phase["d_worker_ms"].push_back(ms(3, 4));
        phase["e_lists_ms"].push_back(ms(4, 5));
        phase["f_tail_ms"].push_back(ms(5, 6));
        phase["reload_ms"].push_back(ms(SIZE_MAX, 6));

        // The longest gaps of a 1 ms ticker in a second reload, by the phase they began in
        // (0: before the POST is sent, 1: the POST, ..., 6: after the lists, to the end).
        {
            std::lock_guard g(lock);
            std::fill(at.begin(), at.end(), -1);
            clock.start();
        }
        std::vector<double> stallIn(marks.size() + 1, 0.0);
        qint64 last = 0;
        const auto gap = [&] {
            const qint64 now = clock.nsecsElapsed();
            std::size_t in = 0;
            {
                std::lock_guard g(lock);
                while (in < at.size() && at[in] >= 0 && at[in] <= last) ++in;
            }
            stallIn[in] = std::max(stallIn[in], static_cast<double>(now - last) / 1e6);
            last = now;
        };
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, gap);
        ticker.start(1);
        if (awaitSleeping(rig.repo->reloadModList()) != ModResultEnum::success)
            state.SkipWithError("the reload failed");
        gap();
        ticker.stop();
        for (std::size_t i = 0; i < stallIn.size(); ++i) {
            std::string name = "s";
            name += std::to_string(i);
            name += "_stall_ms";
            phase[name].push_back(stallIn[i]);
            maxStall[name] = std::max(maxStall[name], stallIn[i]);
        }

        // The worker's pieces, on this thread.
        const QByteArray body = QByteArray::fromStdString(rig.text);
        QElapsedTimer piece;
        piece.start();
        benchmark::DoNotOptimize(parseOutsideOrderedJson(body));
        phase["w_parse_ms"].push_back(static_cast<double>(piece.nsecsElapsed()) / 1e6);
        piece.start();
        benchmark::DoNotOptimize(readCatalogue(body));
        phase["w_read_ms"].push_back(static_cast<double>(piece.nsecsElapsed()) / 1e6);
        piece.start();
        benchmark::DoNotOptimize(readCatalogueAndLists(
            CatalogueReadInput{body, peerOf(*rig.repo)._supportInputs(), true, nullptr}));
        phase["w_read_lists_ms"].push_back(static_cast<double>(piece.nsecsElapsed()) / 1e6);

        // A request on a new connection (TCP and TLS), then one on the kept connection.
        net::HttpClientOptions o = catalogueHttpOptions();
        o.tls = test::TestCa::shared().clientTls();
        net::HttpClient fresh(o);
        const QString ping = rig.backend.baseUrl() + QStringLiteral("/ping");
        for (const char* name : {"t_new_connection_ms", "t_kept_connection_ms"}) {
            net::HttpRequest request;
            request.method = "GET";
            request.path = ping;
            piece.start();
            const net::HttpOutcome o2 = awaitSleeping(fresh.send(std::move(request)));
            phase[name].push_back(static_cast<double>(piece.nsecsElapsed()) / 1e6);
            if (!std::holds_alternative<net::HttpResponse>(o2)) state.SkipWithError("ping failed");
        }
    }
    log_testing::setConsoleSink([](const QString&) {});
    for (const auto& [name, values] : phase) state.counters[name] = bench::spreadOf(values).median;
    for (const auto& [name, value] : maxStall) state.counters[name + "_max"] = value;
    state.counters["load"] = bench::loadNow();
}
BENCHMARK(BM_ReloadPhases)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir machine;
    qputenv("TAVREL_MACHINE", machine.path().toUtf8());
    platform::linuxdev::ensureMachineLayout(machine.path().toStdString());
    std::filesystem::create_directories(machine.path().toStdString() + "/drive_c/db");
    return bench::runAppBenchmarks(argc, argv);
}
