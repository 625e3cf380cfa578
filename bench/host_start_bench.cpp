// Time from process start to the first shown frame: each host edition running the hosts'
// test app (which shows at once) and running its edition's real app (in a fresh machine
// each time, so every start is a first start), against a bare Qt window program. The host
// writes "first shown frame" on standard error at the first frame drawn while its window
// is visible. Runs on the offscreen platform unless DISPLAY names an X server. The bare
// window also runs drawing one line of text, the share of a start that any first text costs.
//
// The real app's figure is taken at the first frame of its first page (the app's start-up
// marks, TAVREL_START_MARKS, name it "first page frame"): the full edition's shell with the
// game page, the Lite edition's main page in its loading view; each start is paired with a
// start of the bare window with text in the same iteration, so the ratio holds while the
// machine's load drifts. The counters give the medians of the iterations: the real app's
// first page (page_ms), its first shown frame (shown_ms), the bare window with text
// (bare_text_ms), the ratio page/bare pair by pair (ratio), and the peak resident memory
// of each at its frame (rss_mb, bare_rss_mb). The "first content" rows start the app on a
// fresh sample machine beside the backend stand-in (on the port the app library was built
// for, TAVREL_BACKEND_PORT) and also give the time to the first frame with the page's real
// content, the Lite list with the machine's games or the full library's cards (content_ms,
// content_ratio against the same bare window).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "edition/backend_hosts.h"
#include "sample_backend.h"

namespace {

// The build folder: the benchmark programs sit in its "bench" folder.
QString kBin;

QProcessEnvironment environment(const QString& report, const QString& runtime) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("DISPLAY")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TAVREL_HOST_TEST_REPORT"), report);
    env.insert(QStringLiteral("TAVREL_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("TAVREL_HOST_TEST_SHOW_TRIGGER"), runtime + QStringLiteral("/show"));
    return env;
}

// Waits for the host's "first shown frame" line; the seconds it took, or a negative value.
double untilFirstShownFrame(QProcess& p, const std::chrono::steady_clock::time_point t0) {
    QByteArray err;
    while (!err.contains("first shown frame") && p.waitForReadyRead(20000))
        err += p.readAllStandardError();
    if (!err.contains("first shown frame")) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A host's folder as the build lays it out: the program, its app library, the assets and
// the fonts beside it, and the crash agent.
void layOutHost(const QString& d, const QString& edition, const QString& exe, bool realApp) {
    QDir().mkpath(d + QStringLiteral("/data"));
    QFile::copy(kBin + QStringLiteral("/bin/") + edition + u'/' + exe, d + u'/' + exe);
    const QString app = realApp ? kBin + QStringLiteral("/bin/data/libtavrel_app_") + edition +
                                      QStringLiteral(".so")
                                : kBin + QStringLiteral("/test_apps/libtavrel_host_test_app.so");
    QFile::link(app, d + QStringLiteral("/data/app.so"));
    QFile::link(kBin + QStringLiteral("/bin/") + edition + QStringLiteral("/data/assets"),
                d + QStringLiteral("/data/assets"));
    QFile::link(kBin + QStringLiteral("/bin/data/fonts"), d + QStringLiteral("/data/fonts"));
    QFile::link(kBin + QStringLiteral("/bin/libclient_extension.so"),
                d + QStringLiteral("/libclient_extension.so"));
}

void hostStart(benchmark::State& state, const QString& edition, const QString& exe, bool realApp) {
    QTemporaryDir dir;
    const QString d = dir.filePath(edition);
    layOutHost(d, edition, exe, realApp);
    const QString runtime = dir.filePath(QStringLiteral("rt"));
    QDir().mkpath(runtime);
    const QString show = runtime + QStringLiteral("/show");
    QFile(show).open(QIODevice::WriteOnly);  // the test app shows at once
    int n = 0;
    for (auto _ : state) {
        const QString report = dir.filePath(QStringLiteral("r%1").arg(n));
        QProcessEnvironment env = environment(report, runtime);
        env.insert(QStringLiteral("TAVREL_MACHINE"),
                   dir.filePath(QStringLiteral("machine%1").arg(n++)));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setReadChannel(QProcess::StandardError);
        const auto t0 = std::chrono::steady_clock::now();
        p.start(d + u'/' + exe, {});
        const double seconds = untilFirstShownFrame(p, t0);
        state.SetIterationTime(seconds < 0 ? 20.0 : seconds);
        p.kill();
        p.waitForFinished(5000);
        if (seconds < 0) state.SkipWithError("no first shown frame");
    }
}

void BM_LiteHostFirstFrame(benchmark::State& s) {
    hostStart(s, QStringLiteral("lite"), QStringLiteral("tavrel_lite"), false);
}
void BM_FullHostFirstFrame(benchmark::State& s) {
    hostStart(s, QStringLiteral("full"), QStringLiteral("3DVantoria"), false);
}
void BM_LiteHostRealAppFirstFrame(benchmark::State& s) {
    hostStart(s, QStringLiteral("lite"), QStringLiteral("tavrel_lite"), true);
}
void BM_FullHostRealAppFirstFrame(benchmark::State& s) {
    hostStart(s, QStringLiteral("full"), QStringLiteral("3DVantoria"), true);
}

void bareWindow(benchmark::State& state, const QStringList& arguments) {
    QTemporaryDir dir;
    for (auto _ : state) {
        QProcess p;
        p.setProcessEnvironment(environment(QString(), dir.path()));
        const auto t0 = std::chrono::steady_clock::now();
        p.start(kBin + QStringLiteral("/bin/bare_qt_window"), arguments);
        bool seen = false;
        while (!seen && p.waitForReadyRead(20000)) seen = p.readAll().contains("first-frame");
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        p.kill();
        p.waitForFinished(5000);
        if (!seen) state.SkipWithError("no first frame");
    }
}

void BM_BareQtWindowFirstFrame(benchmark::State& s) { bareWindow(s, {}); }

// The peak resident memory of a running process so far, in MB; 0 when it cannot be read.
double peakRssMb(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One start of the bare window with text: its seconds to the first frame and its peak
// resident memory there (the program reports it itself, it ends right after), or -1.
std::pair<double, double> bareTextStart(const QString& runtime) {
    QProcess p;
    p.setProcessEnvironment(environment(QString(), runtime));
    const auto t0 = std::chrono::steady_clock::now();
    p.start(kBin + QStringLiteral("/bin/bare_qt_window"), {QStringLiteral("--text")});
    QByteArray out;
    while (!out.contains("first-frame") && p.waitForReadyRead(20000)) out += p.readAll();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    p.waitForFinished(5000);
    out += p.readAll();
    if (!out.contains("first-frame")) return {-1, 0};
    const int at = out.indexOf("rss_kb=");
    const double rss = at < 0 ? 0 : out.mid(at + 7).split('\n').value(0).toDouble() / 1024;
    return {seconds, rss};
}

// The real app's first page against the bare window with text, one of each per iteration.
// With `sample`, each start is on a fresh sample machine beside the backend stand-in, and the
// time to the first frame with the page's real content (the Lite list with the machine's
// games, the full library's cards: the mark "first content frame") is taken too.
void realAppFirstPage(benchmark::State& state, const QString& edition, const QString& exe,
                      bool sample = false) {
    QTemporaryDir dir;
    const QString d = dir.filePath(edition);
    layOutHost(d, edition, exe, true);
    const QString runtime = dir.filePath(QStringLiteral("rt"));
    QDir().mkpath(runtime);
    std::unique_ptr<tavrel::bench::SampleBackend> backend;
    if (sample) {
        backend = std::make_unique<tavrel::bench::SampleBackend>(kBin);
        const QString first = dir.filePath(QStringLiteral("machine-first"));
        if (!tavrel::bench::runToEnd(kBin, QStringLiteral("tavrel_sample_machine"), {first}) ||
            !backend->start(dir.filePath(QStringLiteral("backend")), first)) {
            state.SkipWithError("the backend stand-in or the sample machine did not start");
            return;
        }
    }
    std::vector<double> page, shown, bare, ratio, rss, bareRss, content, contentRatio;
    int n = 0;
    for (auto _ : state) {
        const QString machine = dir.filePath(QStringLiteral("machine%1").arg(n));
        if (backend) {
            const bool made = backend->makeMachine(machine);  // not timed: manual time
            if (!made) {
                state.SkipWithError("no sample machine");
                break;
            }
        }
        const auto [bareSeconds, bareMb] = bareTextStart(runtime);
        QProcessEnvironment env =
            environment(dir.filePath(QStringLiteral("r%1").arg(n++)), runtime);
        env.insert(QStringLiteral("TAVREL_MACHINE"), machine);
        env.insert(QStringLiteral("TAVREL_START_MARKS"), QStringLiteral("1"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setReadChannel(QProcess::StandardError);
        const auto t0 = std::chrono::steady_clock::now();
        p.start(d + u'/' + exe, {});
        QByteArray err;
        double shownSeconds = -1;
        while (!err.contains("first page frame") && p.waitForReadyRead(20000)) {
            err += p.readAllStandardError();
            if (shownSeconds < 0 && err.contains("first shown frame"))
                shownSeconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double mb = peakRssMb(p.processId());
        if (backend) {
            while (!err.contains("first content frame") && p.waitForReadyRead(20000))
                err += p.readAllStandardError();
            if (!err.contains("first content frame")) {
                p.kill();
                p.waitForFinished(5000);
                state.SkipWithError("no first content frame");
                break;
            }
            const double contentSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            content.push_back(contentSeconds * 1e3);
            contentRatio.push_back(contentSeconds / bareSeconds);
        }
        p.kill();
        p.waitForFinished(5000);
        if (!err.contains("first page frame") || bareSeconds < 0) {
            state.SkipWithError("no first page frame");
            break;
        }
        state.SetIterationTime(seconds);
        page.push_back(seconds * 1e3);
        shown.push_back(shownSeconds * 1e3);
        bare.push_back(bareSeconds * 1e3);
        ratio.push_back(seconds / bareSeconds);
        rss.push_back(mb);
        bareRss.push_back(bareMb);
    }
    state.counters["page_ms"] = median(page);
    state.counters["shown_ms"] = median(shown);
    state.counters["bare_text_ms"] = median(bare);
    state.counters["ratio"] = median(ratio);
    state.counters["rss_mb"] = median(rss);
    state.counters["bare_rss_mb"] = median(bareRss);
    if (backend) {
        state.counters["content_ms"] = median(content);
        state.counters["content_ratio"] = median(contentRatio);
    }
}

void BM_LiteRealAppFirstPageVsBareText(benchmark::State& s) {
    realAppFirstPage(s, QStringLiteral("lite"), QStringLiteral("tavrel_lite"));
}
void BM_FullRealAppFirstPageVsBareText(benchmark::State& s) {
    realAppFirstPage(s, QStringLiteral("full"), QStringLiteral("3DVantoria"));
}
void BM_LiteRealAppFirstContentOnTheSampleMachine(benchmark::State& s) {
    realAppFirstPage(s, QStringLiteral("lite"), QStringLiteral("tavrel_lite"), true);
}
void BM_FullRealAppFirstContentOnTheSampleMachine(benchmark::State& s) {
    realAppFirstPage(s, QStringLiteral("full"), QStringLiteral("3DVantoria"), true);
}
void BM_BareQtWindowWithTextFirstFrame(benchmark::State& s) {
    bareWindow(s, {QStringLiteral("--text")});
}

BENCHMARK(BM_BareQtWindowFirstFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(BM_BareQtWindowWithTextFirstFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(BM_LiteHostFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FullHostFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_LiteHostRealAppFirstFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_FullHostRealAppFirstFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_LiteRealAppFirstPageVsBareText)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_FullRealAppFirstPageVsBareText)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_LiteRealAppFirstContentOnTheSampleMachine)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_FullRealAppFirstContentOnTheSampleMachine)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    kBin = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
