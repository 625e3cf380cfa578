// The hosts at rest: each host edition with its real app on a fresh sample machine beside the
// backend stand-in (the Lite edition on its list, the full edition on "My Games"), left alone
// for the argument's seconds once its first content frame is drawn and a few seconds more
// have passed, against a bare Qt window left alone as long, all on one X server of the
// benchmark's own and measured over the same seconds side by side, so the machine's load
// falls on all of them alike.
//
// Counted from outside: the wake-ups of every thread of a process (its voluntary context
// switches from /proc: each is a wait the thread went into and woke from) and its CPU seconds.
// The switches a busy machine forces on a running thread (the involuntary ones) are load, not
// wake-ups, and are counted apart. Per iteration and case the counters give wake-ups a minute
// (<case>_wakes_min), forced switches a minute (<case>_forced_min) and CPU milliseconds a
// minute (<case>_cpu_ms_min), medians over the iterations, and the ratio of each host's
// wake-ups to the bare window's (<case>_vs_bare, against one wake-up a minute at least). With
// TAVREL_BASELINE_BIN naming another build folder, that build's hosts run beside them as
// "lite_base" and "full_base".
//
// The second argument: 0, the windows are left as they come up; 1, a window manager (twm)
// runs on the display and every window is minimised through it before the seconds start.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "edition/backend_hosts.h"
#include "sample_backend.h"

namespace {

QString kBin;  // this build's folder: the benchmark programs sit in its "bench" folder

constexpr int kSettleMs = 5000;  // after the first content frame, before counting

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Xvfb on the first free display from :140, for as long as the object lives.
struct XServer {
    QProcess process;
    QString name;
    XServer() {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        for (int n = 140; n < 170 && name.isEmpty(); ++n) {
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
            if (QFile::exists(socket)) continue;
            process.start(QStringLiteral("Xvfb"),
                          {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"),
                           QStringLiteral("0"), QStringLiteral("1920x1080x24"),
                           QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!process.waitForStarted(10000)) return;
            for (int i = 0; i < 100 && process.state() == QProcess::Running; ++i) {
                if (QFile::exists(socket)) {
                    name = QStringLiteral(":%1").arg(n);
                    break;
                }
                QThread::msleep(50);
            }
            if (name.isEmpty()) {
                process.kill();
                process.waitForFinished(5000);
            }
        }
    }
    ~XServer() {
        process.terminate();
        if (!process.waitForFinished(5000)) process.kill();
        process.waitForFinished(5000);
    }
};

// A host's folder as the build `bin` lays it out, with its real app library.
void layOutHost(const QString& bin, const QString& d, const QString& edition, const QString& exe) {
    QDir().mkpath(d + QStringLiteral("/data"));
    QFile::copy(bin + QStringLiteral("/bin/") + edition + u'/' + exe, d + u'/' + exe);
    QFile::link(bin + QStringLiteral("/bin/data/libtavrel_app_") + edition + QStringLiteral(".so"),
                d + QStringLiteral("/data/app.so"));
    QFile::link(bin + QStringLiteral("/bin/") + edition + QStringLiteral("/data/assets"),
                d + QStringLiteral("/data/assets"));
    QFile::link(bin + QStringLiteral("/bin/data/fonts"), d + QStringLiteral("/data/fonts"));
    QFile::link(bin + QStringLiteral("/bin/libclient_extension.so"),
                d + QStringLiteral("/libclient_extension.so"));
}

// Each thread's voluntary context switches so far (by thread id, with its name), all its
// forced ones, and the process's CPU seconds.
struct Usage {
    std::map<QString, std::pair<QString, double>> threads;
    std::map<QString, double> forced;
    double cpuSeconds = 0;
};
Usage usageOf(qint64 pid) {
    Usage u;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(t) + QStringLiteral("/status"));
        if (!f.open(QIODevice::ReadOnly)) continue;
        QString name;
        double switches = 0, forced = 0;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.startsWith("Name:")) name = QString::fromUtf8(line.mid(5).trimmed());
            if (line.startsWith("voluntary_ctxt_switches:"))
                switches = line.mid(line.indexOf(':') + 1).trimmed().toDouble();
            if (line.startsWith("nonvoluntary_ctxt_switches:"))
                forced = line.mid(line.indexOf(':') + 1).trimmed().toDouble();
        }
        u.threads[t] = {name, switches};
        u.forced[t] = forced;
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray s = stat.readAll();
        // The fields after the command's closing parenthesis: utime and stime are 14 and 15.
        const QList<QByteArray> f = s.mid(s.lastIndexOf(')') + 2).split(' ');
        if (f.size() > 13) u.cpuSeconds = (f[11].toDouble() + f[12].toDouble()) / 100.0;
    }
    return u;
}

// The wake-ups between two samples: of the threads in both, what they added; of a thread
// that came meanwhile, all it has. (A thread that ended meanwhile, such as an idle pool
// thread that expired, takes its count with it.) With the names of the busiest threads.
double wakesBetween(const Usage& from, const Usage& to, QString* busiest) {
    double total = 0;
    std::map<QString, double> byName;
    for (const auto& [tid, t] : to.threads) {
        const auto before = from.threads.find(tid);
        const double d = t.second - (before == from.threads.end() ? 0 : before->second.second);
        total += d;
        byName[t.first] += d;
    }
    std::vector<std::pair<double, QString>> order;
    for (const auto& [name, d] : byName) order.push_back({d, name});
    std::sort(order.rbegin(), order.rend());
    for (std::size_t i = 0; i < order.size() && i < 4 && order[i].first > 0; ++i)
        *busiest += QStringLiteral(" %1=%2").arg(order[i].second).arg(order[i].first);
    return total;
}

// The forced switches between two samples, as wakesBetween counts.
double forcedBetween(const Usage& from, const Usage& to) {
    double total = 0;
    for (const auto& [tid, n] : to.forced) {
        const auto before = from.forced.find(tid);
        total += n - (before == from.forced.end() ? 0 : before->second);
    }
    return total;
}

// One program of a case, running until the object goes.
struct Running {
    QString name;
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QByteArray err;
    bool ready = false;
    Usage from;
    ~Running() {
        process->kill();
        process->waitForFinished(5000);
    }
};

// Every shown window of process `pid` on `display`, minimised through the window manager.
int minimiseWindowsOf(const QString& display, qint64 pid) {
    QProcess search;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    search.setProcessEnvironment(env);
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                  QStringLiteral("--pid"), QString::number(pid)});
    search.waitForFinished(10000);
    int n = 0;
    for (const QByteArray& id : search.readAllStandardOutput().split('\n')) {
        if (id.trimmed().isEmpty()) continue;
        QProcess minimise;
        minimise.setProcessEnvironment(env);
        minimise.start(QStringLiteral("xdotool"),
                       {QStringLiteral("windowminimize"), QString::fromUtf8(id.trimmed())});
        minimise.waitForFinished(10000);
        n += minimise.exitCode() == 0;
    }
    return n;
}

void BM_HostsAtRestVsBareWindow(benchmark::State& state) {
    const int seconds = int(state.range(0));
    const bool minimised = state.range(1) == 1;
    XServer x;
    if (x.name.isEmpty()) {
        state.SkipWithError("no X server");
        return;
    }
    QTemporaryDir dir;
    QProcess manager;
    if (minimised) {
        // Its own settings: the fonts of its default ones are not on a bare X server.
        const QString rc = dir.filePath(QStringLiteral("twmrc"));
        QFile file(rc);
        if (file.open(QIODevice::WriteOnly))
            file.write(
                "TitleFont \"fixed\"\nResizeFont \"fixed\"\nMenuFont \"fixed\"\n"
                "IconFont \"fixed\"\nIconManagerFont \"fixed\"\nRandomPlacement\n");
        file.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), x.name);
        manager.setProcessEnvironment(env);
        manager.setStandardOutputFile(QProcess::nullDevice());
        manager.setStandardErrorFile(QProcess::nullDevice());
        manager.start(QStringLiteral("twm"), {QStringLiteral("-f"), rc});
        if (!manager.waitForStarted(10000) || manager.waitForFinished(1000)) {
            state.SkipWithError("no window manager (twm)");
            return;
        }
    }
    const auto stopManager = qScopeGuard([&] {
        manager.kill();
        manager.waitForFinished(5000);
    });
    const QString runtime = dir.filePath(QStringLiteral("rt"));
    QDir().mkpath(runtime);
    struct Host {
        QString name, bin, edition, exe;
    };
    std::vector<Host> hosts = {
        {QStringLiteral("lite"), kBin, QStringLiteral("lite"), QStringLiteral("tavrel_lite")},
        {QStringLiteral("full"), kBin, QStringLiteral("full"), QStringLiteral("3DVantoria")}};
    const QString baseline = qEnvironmentVariable("TAVREL_BASELINE_BIN");
    if (!baseline.isEmpty()) {
        hosts.push_back({QStringLiteral("lite_base"), baseline, QStringLiteral("lite"),
                         QStringLiteral("tavrel_lite")});
        hosts.push_back({QStringLiteral("full_base"), baseline, QStringLiteral("full"),
                         QStringLiteral("3DVantoria")});
    }
    for (const Host& h : hosts) layOutHost(h.bin, dir.filePath(h.name), h.edition, h.exe);
    tavrel::bench::SampleBackend backend(kBin);
    const QString first = dir.filePath(QStringLiteral("machine-first"));
    if (!tavrel::bench::runToEnd(kBin, QStringLiteral("tavrel_sample_machine"), {first}) ||
        !backend.start(dir.filePath(QStringLiteral("backend")), first)) {
        state.SkipWithError("the backend stand-in or the sample machine did not start");
        return;
    }
    std::map<QString, std::vector<double>> wakes, forced, cpu, ratio;
    int n = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<Running>> runs;
        QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
        base.insert(QStringLiteral("DISPLAY"), x.name);
        base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        base.insert(QStringLiteral("TAVREL_RUNTIME_DIR"), runtime);
        {
            auto r = std::make_unique<Running>();
            r->name = QStringLiteral("bare");
            r->process->setProcessEnvironment(base);
            r->process->setStandardErrorFile(QProcess::nullDevice());
            r->process->start(kBin + QStringLiteral("/bin/bare_qt_window"),
                              {QStringLiteral("--text"), QStringLiteral("--stay")});
            runs.push_back(std::move(r));
        }
        for (const Host& h : hosts) {
            const QString machine = dir.filePath(QStringLiteral("m%1-%2").arg(n).arg(h.name));
            if (!backend.makeMachine(machine)) {
                state.SkipWithError("no sample machine");
                return;
            }
            QProcessEnvironment env = base;
            // A runtime folder of its own: two hosts of one edition are two instances.
            const QString own = dir.filePath(QStringLiteral("rt-") + h.name);
            QDir().mkpath(own);
            env.insert(QStringLiteral("TAVREL_RUNTIME_DIR"), own);
            env.insert(QStringLiteral("TAVREL_MACHINE"), machine);
            env.insert(QStringLiteral("TAVREL_START_MARKS"), QStringLiteral("1"));
            auto r = std::make_unique<Running>();
            r->name = h.name;
            r->process->setProcessEnvironment(env);
            r->process->setStandardOutputFile(QProcess::nullDevice());
            r->process->setReadChannel(QProcess::StandardError);
            r->process->start(dir.filePath(h.name) + u'/' + h.exe, {});
            runs.push_back(std::move(r));
        }
        ++n;
        // Each up: the bare window at its first frame, a host at its first content frame.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60000 &&
               std::any_of(runs.begin(), runs.end(), [](auto& r) { return !r->ready; })) {
            for (auto& r : runs) {
                if (r->ready) continue;
                r->process->waitForReadyRead(50);
                if (r->name == QLatin1String("bare")) {
                    r->err += r->process->readAllStandardOutput();
                    r->ready = r->err.contains("first-frame");
                } else {
                    r->err += r->process->readAllStandardError();
                    r->ready = r->err.contains("first content frame");
                    if (r->err.size() > (1 << 20)) r->err = r->err.right(1 << 16);
                }
            }
        }
        for (auto& r : runs) {
            if (r->ready) continue;
            std::fprintf(stderr, "%s did not come up:\n%s\n", qPrintable(r->name),
                         r->err.right(2000).constData());
            state.SkipWithError("a program did not come up");
            return;
        }
        if (minimised) {
            for (auto& r : runs) {
                if (minimiseWindowsOf(x.name, r->process->processId()) == 0) {
                    std::fprintf(stderr, "%s: no window to minimise\n", qPrintable(r->name));
                    state.SkipWithError("a window was not minimised");
                    return;
                }
            }
        }
        for (QElapsedTimer settle; !settle.isValid() || settle.elapsed() < kSettleMs;) {
            if (!settle.isValid()) settle.start();
            QThread::msleep(200);
            for (auto& r : runs) r->process->readAllStandardError();
        }
        for (auto& r : runs) {
            r->process->readAllStandardError();
            r->from = usageOf(r->process->processId());
        }
        // Drained now and then, so no pipe fills and stops a host.
        QElapsedTimer counting;
        counting.start();
        while (counting.elapsed() < seconds * 1000LL) {
            QThread::msleep(500);
            for (auto& r : runs) r->process->readAllStandardError();
        }
        const double minutes = counting.elapsed() / 60000.0;
        double bareWakes = 0;
        for (auto& r : runs) {
            const Usage to = usageOf(r->process->processId());
            QString busiest;
            const double w = wakesBetween(r->from, to, &busiest) / minutes;
            wakes[r->name].push_back(w);
            forced[r->name].push_back(forcedBetween(r->from, to) / minutes);
            cpu[r->name].push_back((to.cpuSeconds - r->from.cpuSeconds) * 1000 / minutes);
            if (r->name == QLatin1String("bare")) bareWakes = w;
            std::fprintf(stderr,
                         "round %d %s: %.1f wake-ups/min, %.1f forced switches/min, %.1f CPU "
                         "ms/min;%s\n",
                         n, qPrintable(r->name), w, forced[r->name].back(), cpu[r->name].back(),
                         qPrintable(busiest));
        }
        for (auto& r : runs) {
            if (r->name != QLatin1String("bare"))
                ratio[r->name].push_back(wakes[r->name].back() / std::max(1.0, bareWakes));
        }
        state.SetIterationTime(seconds);
    }
    for (const auto& [name, v] : wakes)
        state.counters[(name + QStringLiteral("_wakes_min")).toStdString()] = median(v);
    for (const auto& [name, v] : forced)
        state.counters[(name + QStringLiteral("_forced_min")).toStdString()] = median(v);
    for (const auto& [name, v] : cpu)
        state.counters[(name + QStringLiteral("_cpu_ms_min")).toStdString()] = median(v);
    for (const auto& [name, v] : ratio)
        state.counters[(name + QStringLiteral("_vs_bare")).toStdString()] = median(v);
}

BENCHMARK(BM_HostsAtRestVsBareWindow)
    ->Args({60, 0})
    ->Args({60, 1})
    ->ArgNames({"seconds", "minimised"})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    kBin = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
