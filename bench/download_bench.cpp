// The download manager against curl on the same 256 MB file from the loopback backend, the
// peak RSS of a downloading process (a child; the server stays here) for 32 MB and 256 MB,
// the longest event-loop stall during the transfer, and the file check's MD5 against
// md5sum. Figures are printed as counters; nothing fails.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSslCertificate>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "bench_support.h"
#include "durability.h"
#include "facility/digest/file_md5.h"
#include "facility/download/download_manager.h"
#include "platform/linux/machine.h"
#include "platform/seam/files.h"
#include "support/loopback_backend.h"
#include "utils/async/async.h"

using namespace tavrel;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMB = 1024 * 1024;

struct Bench {
    std::string root;
    std::unique_ptr<test::LoopbackBackend> backend;
    std::map<std::size_t, std::string> files;  // size in MB to served path

    Bench() {
        root =
            (fs::temp_directory_path() / ("tavrel-dlbench-" + std::to_string(::getpid()))).string();
        platform::linuxdev::ensureMachineLayout(root);
        backend = std::make_unique<test::LoopbackBackend>();
    }
    ~Bench() {
        backend.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // A generated file of `mb` MB served at "/f<mb>.bin".
    std::string url(std::size_t mb) {
        if (!files.count(mb)) {
            const std::string path = root + "/srv/f" + std::to_string(mb) + ".bin";
            fs::create_directories(fs::path(path).parent_path());
            std::mt19937_64 gen(mb);
            std::vector<std::uint64_t> block(kMB / 8);
            std::ofstream out(path, std::ios::binary);
            for (std::size_t i = 0; i < mb; ++i) {
                for (auto& v : block) v = gen();
                out.write(reinterpret_cast<const char*>(block.data()), kMB);
            }
            files[mb] = path;
            const std::string route = "/f" + std::to_string(mb) + ".bin";
            test::ServedFile served{path, "\"b" + std::to_string(mb) + "\"", "", false};
            backend->answerWith("GET", route, [served](const test::RecordedRequest& r) {
                return test::fileAnswer(r, served);
            });
        }
        return backend->baseUrl().toStdString() + "/f" + std::to_string(mb) + ".bin";
    }
    std::string target(const std::string& name) const { return root + "/drive_c/dl/" + name; }
};

Bench& bench() {
    static Bench b;
    return b;
}

struct ChildFigures {
    double seconds = 0, peakRssMB = 0, maxStallMs = 0, cpuSeconds = 0;
    bool ok = false;
};

// User and system CPU of the children waited for so far: the difference around one child
// is that child's, a figure the machine's load disturbs far less than the wall clock.
double childrenCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs this program as the downloading child and reads its figures.
ChildFigures runChild(std::size_t mb) {
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAVREL_MACHINE"), QString::fromStdString(bench().root));
    child.setProcessEnvironment(env);
    const QString name = QStringLiteral("m%1.bin").arg(mb);
    fs::remove(bench().target(name.toStdString()));
    child.setArguments({QStringLiteral("--child"), QString::fromStdString(bench().url(mb)),
                        QString::fromStdString(test::TestCa::shared().caPemPath()), name});
    const double cpuBefore = childrenCpuSeconds();
    child.start();
    child.waitForFinished(600000);
    ChildFigures f;
    f.cpuSeconds = childrenCpuSeconds() - cpuBefore;
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    // The child's log shares its standard output: the figures are the line after "ok".
    for (const QString& line : out.split(u'\n')) {
        if (line.startsWith(QStringLiteral("ok ")))
            f.ok = std::sscanf(line.toUtf8().constData(), "ok %lf %lf %lf", &f.seconds,
                               &f.peakRssMB, &f.maxStallMs) == 3;
    }
    if (!f.ok)
        std::fprintf(stderr, "child: %s %s\n", out.toUtf8().constData(),
                     child.readAllStandardError().right(2000).constData());
    return f;
}

int childMain(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    auto options = download::defaultDownloadOptions();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(QString::fromLocal8Bit(argv[3])));
    options.tls = tls;
    // The read buffer can be set from the environment, to see what its size gives.
    if (const char* buffer = std::getenv("TAVREL_BENCH_READ_BUFFER"))
        options.readBufferSize = std::atoll(buffer);
    // Likewise the write-back's step (0: none until the final flush).
    if (const char* step = std::getenv("TAVREL_BENCH_WRITE_BACK"))
        options.writeBackEvery = std::atoll(step);
    download::DownloadManager manager(std::move(options));
    download::DownloadTask task;
    task.taskId = QStringLiteral("bench");
    task.url = QString::fromLocal8Bit(argv[2]);
    task.directory = QStringLiteral("C:\\dl");
    task.filename = QString::fromLocal8Bit(argv[4]);

    // The longest gap between two turns of a 1 ms timer: how long the loop was held.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, maxGap = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last) maxGap = std::max(maxGap, now - last);
        last = now;
    });
    tick.start(1);
    QElapsedTimer transfer;
    transfer.start();
    auto run = [](download::DownloadManager* m, download::DownloadTask t, QElapsedTimer* tr,
                  qint64* gap) -> QCoro::Task<> {
        const auto state = co_await m->download(t);
        const double seconds = tr->nsecsElapsed() / 1e9;
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        if (state == download::DownloadState::complete)
            std::printf("ok %f %f %f\n", seconds, usage.ru_maxrss / 1024.0, *gap / 1e6);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    };
    fireAndForget(run(&manager, task, &transfer, &maxGap), QStringLiteral("bench"));
    return app.exec();
}

struct CurlFigures {
    double seconds = 0, durableSeconds = 0, cpuSeconds = 0;
    bool ok = false;
};

CurlFigures runCurl(const std::string& url) {
    const std::string out = bench().root + "/curl.bin";
    const double cpuBefore = childrenCpuSeconds();
    QElapsedTimer t;
    t.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("--cacert"),
                QString::fromStdString(test::TestCa::shared().caPemPath()), QStringLiteral("-o"),
                QString::fromStdString(out), QString::fromStdString(url)});
    curl.waitForFinished(600000);
    CurlFigures c;
    c.seconds = t.nsecsElapsed() / 1e9;
    c.cpuSeconds = childrenCpuSeconds() - cpuBefore;
    // The manager syncs the file and its folder entry before it reports the download.
    durable::syncFileAndFolder(out);
    c.durableSeconds = t.nsecsElapsed() / 1e9;
    c.ok = curl.exitCode() == 0 && fs::file_size(out) == 256 * kMB;
    fs::remove(out);
    return c;
}

// Each repetition alternates who goes first (run with --benchmark_repetitions), and before
// each side the file system is settled: neither pays for the writeback of the served file's
// making or of the other side's file.
void BM_Download256MB_ManagerVsCurl(benchmark::State& state) {
    static int round = 0;
    const std::string url = bench().url(256);
    for (auto _ : state) {
        const bool curlFirst = (round++ % 2) == 1;
        ChildFigures m;
        CurlFigures c;
        durable::settle(bench().root);
        if (curlFirst) {
            c = runCurl(url);
            durable::settle(bench().root);
            m = runChild(256);
        } else {
            m = runChild(256);
            durable::settle(bench().root);
            c = runCurl(url);
        }
        state.counters["curl_first"] = curlFirst ? 1 : 0;
        state.counters["manager_MBps"] = m.ok ? 256 / m.seconds : 0;
        state.counters["curl_sync_MBps"] = c.ok ? 256 / c.durableSeconds : 0;
        state.counters["curl_MBps"] = c.ok ? 256 / c.seconds : 0;
        // Times, ours over the baseline's: lower is better.
        state.counters["ratio"] = (m.ok && c.ok) ? m.seconds / c.durableSeconds : 0;
        state.counters["ratio_bare"] = (m.ok && c.ok) ? m.seconds / c.seconds : 0;
        state.counters["max_loop_stall_ms"] = m.maxStallMs;
        state.counters["peak_rss_MB"] = m.peakRssMB;
        // CPU seconds of the whole downloading process (its start included) and of curl's.
        state.counters["manager_cpu_s"] = m.cpuSeconds;
        state.counters["curl_cpu_s"] = c.cpuSeconds;
        state.counters["load"] = bench::loadNow();
    }
}
BENCHMARK(BM_Download256MB_ManagerVsCurl)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DownloadPeakRss(benchmark::State& state) {
    const auto mb = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        const ChildFigures m = runChild(mb);
        state.counters["peak_rss_MB"] = m.peakRssMB;
        state.counters["MBps"] = m.ok ? mb / m.seconds : 0;
        state.counters["max_loop_stall_ms"] = m.maxStallMs;
    }
}
BENCHMARK(BM_DownloadPeakRss)->Arg(32)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FileMd5_256MB_VsMd5sum(benchmark::State& state) {
    const std::string path =
        bench().files.count(256) ? bench().files[256] : (bench().url(256), bench().files[256]);
    platform::linuxdev::ScopedMachineRoot scope(bench().root);
    fs::create_directories(bench().root + "/drive_c/srv");
    fs::copy_file(path, bench().root + "/drive_c/srv/f.bin", fs::copy_options::overwrite_existing);
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const auto d = digest::md5OfFile(QStringLiteral("C:\\srv\\f.bin"));
        const double ours = t.nsecsElapsed() / 1e9;
        t.restart();
        QProcess md5sum;
        md5sum.start(QStringLiteral("md5sum"), {QString::fromStdString(path)});
        md5sum.waitForFinished(600000);
        const double theirs = t.nsecsElapsed() / 1e9;
        const QString sum = QString::fromUtf8(md5sum.readAllStandardOutput()).section(u' ', 0, 0);
        state.counters["digest_MBps"] = 256 / ours;
        state.counters["md5sum_MBps"] = 256 / theirs;
        state.counters["ratio"] = ours / theirs;  // times, ours over md5sum's
        state.counters["same_digest"] = d.ok && d.md5 == sum ? 1 : 0;
    }
}
BENCHMARK(BM_FileMd5_256MB_VsMd5sum)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--child") return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
