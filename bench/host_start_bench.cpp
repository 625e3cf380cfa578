// Time from process start to the first frame: each host edition (running the hosts' test
// app, which reports when the window is shown) against a bare Qt window program.
// Runs on the offscreen platform unless DISPLAY names an X server.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

namespace {

// The build folder: the benchmark programs sit in its "bench" folder.
QString kBin;

QProcessEnvironment environment(const QString& report, const QString& runtime) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("DISPLAY"))) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TAVREL_HOST_TEST_REPORT"), report);
    env.insert(QStringLiteral("TAVREL_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("TAVREL_HOST_TEST_SHOW_TRIGGER"), runtime + QStringLiteral("/show"));
    return env;
}

void hostStart(benchmark::State& state, const QString& edition, const QString& exe) {
    QTemporaryDir dir;
    const QString d = dir.filePath(edition);
    QDir().mkpath(d + QStringLiteral("/data"));
    QFile::copy(kBin + QStringLiteral("/bin/") + edition + "/" + exe, d + "/" + exe);
    QFile::link(kBin + QStringLiteral("/test_apps/libtavrel_host_test_app.so"), d + QStringLiteral("/data/app.so"));
    QFile::link(kBin + QStringLiteral("/bin/libclient_extension.so"), d + QStringLiteral("/libclient_extension.so"));
    const QString runtime = dir.filePath(QStringLiteral("rt"));
    QDir().mkpath(runtime);
    QFile(runtime + QStringLiteral("/show")).open(QIODevice::WriteOnly);  // the full app shows at once
    int n = 0;
    for (auto _ : state) {
        const QString report = dir.filePath(QStringLiteral("r%1").arg(n++));
        QProcess p;
        p.setProcessEnvironment(environment(report, runtime));
        const auto t0 = std::chrono::steady_clock::now();
        p.start(d + "/" + exe, {});
        bool shown = false;
        while (!shown && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20)) {
            QFile f(report);
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains("shown ")) shown = true;
            else std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        p.kill();
        p.waitForFinished(5000);
        if (!shown) state.SkipWithError("no first frame");
    }
}

void BM_LiteHostFirstFrame(benchmark::State& s) { hostStart(s, QStringLiteral("lite"), QStringLiteral("tavrel_lite")); }
void BM_FullHostFirstFrame(benchmark::State& s) { hostStart(s, QStringLiteral("full"), QStringLiteral("3DVantoria")); }

void BM_BareQtWindowFirstFrame(benchmark::State& state) {
    QTemporaryDir dir;
    for (auto _ : state) {
        QProcess p;
        p.setProcessEnvironment(environment(QString(), dir.path()));
        const auto t0 = std::chrono::steady_clock::now();
        p.start(kBin + QStringLiteral("/bin/bare_qt_window"), {});
        bool seen = false;
        while (!seen && p.waitForReadyRead(20000)) seen = p.readAll().contains("first-frame");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        p.kill();
        p.waitForFinished(5000);
        if (!seen) state.SkipWithError("no first frame");
    }
}

BENCHMARK(BM_BareQtWindowFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_LiteHostFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FullHostFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    kBin = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
