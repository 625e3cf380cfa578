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
//
// The third argument: 1, the full host alone with a video paused in its player: driven from
// outside as a person would (the agreement ticked, "3D Video Player" opened, a generated
// 3840 x 2160 clip of 10 s added as a 2D video, its tile played full screen for a few seconds,
// then paused with the space key) beside `mpv --pause` on the same clip, full screen on the
// same display (mpv_pause; <case>_vs_mpv_pause is the ratio of wake-ups). After the seconds
// each host's peak resident memory (<case>_hwm_mib, VmHWM) is read, and the plain player plays
// the same clip full screen to its end for its own (mpv_fs_hwm_mib; <case>_hwm_vs_mpv).
// 2, the full host alone on "3D Video Player" with an empty library, nothing playing: the
// agreement ticked and the tab opened the same way, and nothing more.
#include <benchmark/benchmark.h>
#include <pwd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPoint>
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
#include "road/x_screen.h"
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

QString xdotoolOn(const QString& display, const QStringList& args) {
    return tavrel::test::road::XScreen(display).xdotool(args);
}

// The top left corner of the largest shown window of `pid`, raised over the others and
// given the keyboard (the hosts' windows come up in one place); null when it has none.
QPoint windowCornerOf(const QString& display, qint64 pid) {
    const tavrel::test::road::XScreen screen(display);
    QString largest;
    QRect best;
    for (const QString& id : screen.windowsOf(pid)) {
        const QRect r = screen.geometry(id);
        if (long(r.width()) * r.height() > long(best.width()) * best.height()) {
            best = r;
            largest = id;
        }
    }
    if (!largest.isEmpty()) {
        screen.xdotool({QStringLiteral("windowraise"), largest});
        screen.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), largest});
    }
    return best.topLeft();
}

// Holds the benchmark's thread for a while, draining the hosts' output meanwhile.
template <class Runs>
void waitDraining(Runs& runs, int ms) {
    for (QElapsedTimer t; !t.isValid() || t.elapsed() < ms;) {
        if (!t.isValid()) t.start();
        QThread::msleep(100);
        for (auto& r : runs) r->process->readAllStandardError();
    }
}

// The full window's path to a paused video, in pixels from the window's top left corner at
// the full edition's fixed scale: the agreement's two boxes and its button on a fresh
// machine, the "3D Video Player" tab, the add button, the clip's name typed into the file
// dialog, "2D Video", the only tile; then a few seconds of playing and the space key.
// With an empty `clipName` the road ends on the page.
template <class Runs>
void playAndPause(const QString& display, qint64 pid, const QString& clipName, Runs& runs) {
    waitDraining(runs, 2000);  // the first page's content settles
    const QPoint c = windowCornerOf(display, pid);
    auto click = [&](int x, int y, int thenMs) {
        xdotoolOn(display, {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                            QString::number(c.x() + x), QString::number(c.y() + y),
                            QStringLiteral("click"), QStringLiteral("1")});
        waitDraining(runs, thenMs);
    };
    click(317, 317, 500);
    click(308, 368, 500);
    click(479, 422, 1000);
    click(99, 195, 2000);
    if (clipName.isEmpty()) return;
    click(922, 77, 2000);
    xdotoolOn(display,
              {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), clipName});
    xdotoolOn(display, {QStringLiteral("key"), QStringLiteral("Return")});
    waitDraining(runs, 3000);
    click(368, 303, 8000);  // the import probes the clip and makes its picture
    click(343, 239, 6000);
    xdotoolOn(display, {QStringLiteral("key"), QStringLiteral("space")});
}

// A process's peak resident memory so far in MiB (VmHWM), 0 when it is gone.
double peakMiBOf(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// The plain player's arguments for a clip full screen, as the player benchmark runs it.
QStringList plainPlayer(const QString& clip, bool paused) {
    QStringList a;
    for (const char* arg :
         {"--no-config", "--vo=x11", "--ao=null", "--hwdec=no", "--fs", "--really-quiet"})
        a << QString::fromLatin1(arg);
    if (paused) a << QStringLiteral("--pause");
    return a << clip;
}

// The plain player's peak resident memory playing `clip` to its end on `display`, read until
// it ends (it is reached in the first seconds and held).
double plainPlayerPeakMiB(const QString& display, const QString& clip) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(QStringLiteral("mpv"), plainPlayer(clip, false));
    if (!p.waitForStarted(10000)) return 0;
    double peak = 0;
    while (!p.waitForFinished(100)) peak = std::max(peak, peakMiBOf(p.processId()));
    return peak;
}

// A 3840 x 2160 clip of 10 s at 30 frames a second in `folder`; empty when ffmpeg failed.
QString makeClip4k(const QString& folder) {
    const QString path = folder + QStringLiteral("/clip4k.mp4");
    QProcess ffmpeg;
    QStringList args;
    for (const char* arg : {"-v", "error", "-f", "lavfi", "-i", "testsrc2=s=3840x2160:r=30:d=10",
                            "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-y"})
        args << QString::fromLatin1(arg);
    ffmpeg.start(QStringLiteral("ffmpeg"), args << path);
    if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) return QString();
    return path;
}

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
    const bool player = state.range(2) == 1;
    const bool videoPage = state.range(2) == 2;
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
    QString clip;
    if (player || videoPage)
        std::erase_if(hosts, [](const Host& h) { return h.edition != QLatin1String("full"); });
    if (player) {
        clip = makeClip4k(dir.path());
        if (clip.isEmpty()) {
            state.SkipWithError("no clip (ffmpeg missing?)");
            return;
        }
    }
    for (const Host& h : hosts) layOutHost(h.bin, dir.filePath(h.name), h.edition, h.exe);
    tavrel::bench::SampleBackend backend(kBin);
    const QString first = dir.filePath(QStringLiteral("machine-first"));
    if (!tavrel::bench::runToEnd(kBin, QStringLiteral("tavrel_sample_machine"), {first}) ||
        !backend.start(dir.filePath(QStringLiteral("backend")), first)) {
        state.SkipWithError("the backend stand-in or the sample machine did not start");
        return;
    }
    std::map<QString, std::vector<double>> wakes, forced, cpu, ratio, peak;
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
            // The file dialog opens in the user's videos folder.
            const passwd* user = getpwuid(getuid());
            const QString videos = machine + QStringLiteral("/drive_c/users/") +
                                   QString::fromLocal8Bit(user ? user->pw_name : "user") +
                                   QStringLiteral("/Videos");
            if (player && (!QDir().mkpath(videos) ||
                           !QFile::copy(clip, videos + QStringLiteral("/clip4k.mp4")))) {
                state.SkipWithError("the clip could not be put on the sample machine");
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
        if (videoPage) {
            for (auto& r : runs)
                if (r->name != QLatin1String("bare"))
                    playAndPause(x.name, r->process->processId(), QString(), runs);
        }
        if (player) {
            for (auto& r : runs) {
                if (r->name == QLatin1String("bare")) continue;
                playAndPause(x.name, r->process->processId(), QStringLiteral("clip4k.mp4"), runs);
            }
            auto r = std::make_unique<Running>();
            r->name = QStringLiteral("mpv_pause");
            QProcessEnvironment env = base;
            r->process->setProcessEnvironment(env);
            r->process->setStandardOutputFile(QProcess::nullDevice());
            r->process->start(QStringLiteral("mpv"), plainPlayer(clip, true));
            if (!r->process->waitForStarted(10000)) {
                state.SkipWithError("no plain player (mpv)");
                return;
            }
            runs.push_back(std::move(r));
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
        double bareWakes = 0, pausedWakes = 0;
        for (auto& r : runs) {
            const Usage to = usageOf(r->process->processId());
            QString busiest;
            const double w = wakesBetween(r->from, to, &busiest) / minutes;
            wakes[r->name].push_back(w);
            forced[r->name].push_back(forcedBetween(r->from, to) / minutes);
            cpu[r->name].push_back((to.cpuSeconds - r->from.cpuSeconds) * 1000 / minutes);
            if (r->name == QLatin1String("bare")) bareWakes = w;
            if (r->name == QLatin1String("mpv_pause")) pausedWakes = w;
            std::fprintf(stderr,
                         "round %d %s: %.1f wake-ups/min, %.1f forced switches/min, %.1f CPU "
                         "ms/min;%s\n",
                         n, qPrintable(r->name), w, forced[r->name].back(), cpu[r->name].back(),
                         qPrintable(busiest));
        }
        for (auto& r : runs) {
            if (r->name == QLatin1String("bare") || r->name == QLatin1String("mpv_pause")) continue;
            ratio[r->name].push_back(wakes[r->name].back() / std::max(1.0, bareWakes));
            if (player) {
                ratio[r->name + QStringLiteral("_vs_mpv_pause")].push_back(
                    wakes[r->name].back() / std::max(1.0, pausedWakes));
                peak[r->name].push_back(peakMiBOf(r->process->processId()));
            }
        }
        if (player) {
            runs.clear();  // the hosts and the paused player go before the plain one plays
            peak[QStringLiteral("mpv_fs")].push_back(plainPlayerPeakMiB(x.name, clip));
            for (auto& [name, v] : peak)
                std::fprintf(stderr, "round %d %s: peak %.1f MiB\n", n, qPrintable(name), v.back());
        }
        state.SetIterationTime(seconds);
    }
    for (const auto& [name, v] : wakes)
        state.counters[(name + QStringLiteral("_wakes_min")).toStdString()] = median(v);
    for (const auto& [name, v] : forced)
        state.counters[(name + QStringLiteral("_forced_min")).toStdString()] = median(v);
    for (const auto& [name, v] : cpu)
        state.counters[(name + QStringLiteral("_cpu_ms_min")).toStdString()] = median(v);
    for (const auto& [name, v] : ratio) {
        const QString key = name.endsWith(QStringLiteral("_vs_mpv_pause"))
                                ? name
                                : name + QStringLiteral("_vs_bare");
        state.counters[key.toStdString()] = median(v);
    }
    for (const auto& [name, v] : peak) {
        state.counters[(name + QStringLiteral("_hwm_mib")).toStdString()] = median(v);
        const auto plain = peak.find(QStringLiteral("mpv_fs"));
        if (name != QLatin1String("mpv_fs") && plain != peak.end())
            state.counters[(name + QStringLiteral("_hwm_vs_mpv")).toStdString()] =
                median(v) / std::max(1.0, median(plain->second));
    }
}

BENCHMARK(BM_HostsAtRestVsBareWindow)
    ->Args({60, 0, 0})
    ->Args({60, 1, 0})
    ->Args({60, 0, 1})
    ->Args({60, 0, 2})
    ->ArgNames({"seconds", "minimised", "player"})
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
