// Time from process start to the first shown frame: each host edition running the hosts'
// test app (which shows at once) and running its edition's real app (in a fresh machine
// each time, so every start is a first start), against a bare Qt window program. The host
// writes "first shown frame" on standard error at the first frame drawn while its window
// is visible. Runs on the offscreen platform unless DISPLAY names an X server. The bare
// window also runs drawing one line of text, the share of a start that any first text costs.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>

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

void hostStart(benchmark::State& state, const QString& edition, const QString& exe, bool realApp) {
    QTemporaryDir dir;
    const QString d = dir.filePath(edition);
    QDir().mkpath(d + QStringLiteral("/data"));
    QFile::copy(kBin + QStringLiteral("/bin/") + edition + "/" + exe, d + "/" + exe);
    const QString app = realApp ? kBin + QStringLiteral("/bin/data/libtavrel_app_") + edition +
                                      QStringLiteral(".so")
                                : kBin + QStringLiteral("/test_apps/libtavrel_host_test_app.so");
    QFile::link(app, d + QStringLiteral("/data/app.so"));
    QFile::link(kBin + QStringLiteral("/bin/libclient_extension.so"),
                d + QStringLiteral("/libclient_extension.so"));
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
        p.start(d + "/" + exe, {});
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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    kBin = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
