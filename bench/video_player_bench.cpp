// The full-screen player page playing a generated 1080p60 clip (10 s) in a 1920 x 1080 engine
// view, the way the library opens it: the shared player into the output stand-in, the page's
// two stereo layers (background and controls) and the controls shown. Flat: the stereo
// switch off. Stereo: the switch on, so the output transposes the 2D record and both layers
// are drawn squeezed into the two halves. Figures over 10 s of playing from the first frame:
// frames the engine showed a second (composed passes and direct texture writes), and the
// frames lost (dropped by the core, and rendered frames the engine never showed).
// Each is measured three times: min, median and max, with the load.
//
// OnScreen: what a person sees. Under an X server of its own at 1920 x 1080 (Xvfb), the page
// is shown full screen in a window (this program exec'd as a child on the xcb platform, the
// engine putting video frames into its window, the controls shown at the start and hidden 3 s
// later; a 1080p60 and a 2160p30 clip, flat and in 3D) beside the plain player showing the
// same clip in a window (`mpv --no-config --vo=x11 --ao=null --hwdec=no --fs`) and decoding
// only (`--vo=null`). Frames are counted where they reach the screen: damage reports of the X
// server's root window, each taken back at once, while the side plays. Each side's CPU
// seconds (user + system, from its exit) and peak resident memory are read per run. (Damage
// reports less than 4 ms apart count as one frame; see screen_frames.h.)
#include <benchmark/benchmark.h>
#include <mpv/client.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "../tests/support/qt_test_util.h"
#include "bench_support.h"
#include "engine/engine.h"
#include "kestrune/video_controller.h"
#include "manager/media/mpv_player.h"
#include "manager/media/player_core.h"
#include "screen_frames.h"
#include "standins/kestrune/kestrune_plugin.h"
#include "ui/page/full/video_player/full_video_player_app.h"
#include "ui/page/full/video_player/player_env.h"
#include "ui/page/full/video_player/windows_video_body.h"
#include "ui/widget/video/desktop_video_controls.h"
#include "ui/widget/zcontainer/z_container_manager.h"
#include "x_server.h"

using namespace tavrel;
using bench::loadNow;
using bench::report;
using bench::Spread;
using bench::spreadOf;

namespace {

constexpr int kSeconds = 10;
constexpr int kRate = 60;

QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

// A generated clip of `size` at `rate` frames a second, made once per run.
QString makeClip(const QString& size, int rate) {
    const QString p = folder().filePath(QStringLiteral("clip_%1_%2.mp4").arg(size).arg(rate));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc2=s=%1:r=%2:d=%3").arg(size).arg(rate).arg(kSeconds),
                  QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                  QStringLiteral("veryfast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                  QStringLiteral("-y"), p});
    if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) return QString();
    return p;
}

QString clip1080() {
    static const QString path = makeClip(QStringLiteral("1920x1080"), kRate);
    return path;
}

QString clip4k() {
    static const QString path = makeClip(QStringLiteral("3840x2160"), 30);
    return path;
}

std::int64_t intProperty(MpvPlayer& player, const char* name) {
    auto get = reinterpret_cast<decltype(&mpv_get_property)>(
        PlayerCoreLoader::instance().resolve("mpv_get_property"));
    std::int64_t v = 0;
    if (!get || !player.core() || get(player.core(), name, MPV_FORMAT_INT64, &v) < 0) return 0;
    return v;
}

struct Run {
    double framesPerSecond = -1;
    double lost = -1;
};

// The player page's surroundings for a run: this core, and no routes, windows or reports.
void usePlayer(MpvPlayer& player) {
    PlayerEnv env = PlayerEnv::standard();
    env.player = [&player] { return &player; };
    env.loadEngine = [](QString) -> QCoro::Task<bool> { co_return true; };
    env.report = [](const VideoPlayCompleteEvent&) {};
    env.popRoute = [] {};
    env.maximize = [] {};
    env.setFullScreen = [](bool) {};
    env.restore = [] {};
    PlayerEnv::setForTesting(env);
}

// The clip's record as the library holds it.
Windows3DMedia recordOf(const QString& clip, QSize size = QSize(1920, 1080)) {
    Windows3DMedia media(QStringLiteral("clip"), clip, QFile(clip).size(), 0);
    media.id = 1;
    media.is3D = false;
    media.videoWidth = size.width();
    media.videoHeight = size.height();
    media.encodeFormat = QStringLiteral("AVC");
    return media;
}

// The controls shown, as while the mouse moves.
void showControls(QWidget* view) {
    if (auto* overlay = view->findChild<MaterialDesktopVideoControlsOverlay*>()) {
        QMouseEvent move(QEvent::MouseMove, QPointF(400, 400), QPointF(400, 400), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(overlay, &move);
    }
}

Run playOnce(const QString& clip, bool stereo) {
    NativeVideoController::resetForTesting();
    ZContainerManager::getInstance().setEnableZ(stereo);
    Run run;
    {
        engine::Engine engine(1920, 1080, QString());
        // Each run has an engine of its own: the output channel must not keep the last one's.
        kestrune::setMessengerForTesting(engine.messenger());
        kestrune::KestrunePlugin::AttachToRegistrar(
            engine::PluginRegistrar::fromRef(engine.registrarForPlugin("kestrune")));
        MpvPlayer player(MpvPlayerOptions{QStringLiteral("null")});
        if (!player.handle()) return run;
        usePlayer(player);

        const Windows3DMedia media = recordOf(clip);
        QWidget* view = engine.view();
        view->setAttribute(Qt::WA_DontShowOnScreen);
        auto* layout = new QVBoxLayout(view);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new FullVideoPlayerApp({media}, 0, view));
        view->show();

        WindowsVideoBody* body = nullptr;
        test::spinUntil([&] { return (body = view->findChild<WindowsVideoBody*>()) != nullptr; },
                        60000);
        if (body) test::runTask(body->controller()->waitUntilFirstFrameRendered(), 60000);
        showControls(view);  // as while the mouse moves
        if (body) {
            const int framesBefore = engine.framesComposed();
            const std::int64_t dropsBefore = intProperty(player, "frame-drop-count") +
                                             intProperty(player, "decoder-frame-drop-count");
            QElapsedTimer t;
            t.start();
            test::spinUntil([] { return false; }, kSeconds * 1000);
            const double seconds = t.elapsed() / 1000.0;
            const int shown = engine.framesComposed() - framesBefore;
            const std::int64_t dropped = intProperty(player, "frame-drop-count") +
                                         intProperty(player, "decoder-frame-drop-count") -
                                         dropsBefore;
            run.framesPerSecond = shown / seconds;
            // Frames of the clip in that time that never reached the screen.
            run.lost = std::max<double>(double(dropped), kRate * seconds - shown);
        }
        delete layout;
        for (QWidget* w : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
        test::drainEvents();
        player.dispose();
        engine.shutdown();
        kestrune::setMessengerForTesting(nullptr);
        PlayerEnv::resetForTesting();
    }
    NativeVideoController::resetForTesting();
    ZContainerManager::getInstance().setEnableZ(false);
    return run;
}

void PlayerPage(benchmark::State& state) {
    const bool stereo = state.range(0) != 0;
    const QString clip = clip1080();
    if (clip.isEmpty()) return state.SkipWithError("no clip (ffmpeg missing?)");
    for (auto _ : state) {
        std::vector<double> fps, lost;
        for (int i = 0; i < 3; ++i) {
            const Run r = playOnce(clip, stereo);
            if (r.framesPerSecond < 0) return state.SkipWithError("the player did not come up");
            fps.push_back(r.framesPerSecond);
            lost.push_back(r.lost);
        }
        report(state, "frames_per_s", spreadOf(fps));
        report(state, "lost_frames", spreadOf(lost));
        state.counters["load"] = loadNow();
    }
}
BENCHMARK(PlayerPage)->Arg(0)->Arg(1)->ArgName("stereo")->Iterations(1)->Unit(benchmark::kSecond);

// ---- on screen ----

std::string selfPath;

double cpuOfChildren() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct SideRun {
    double framesPerSecond = -1, cpuSeconds = -1, peakMb = -1;
};

// Runs one side under the X server: `program` with `args`, its own stdout read for "playing"
// (ours) or counted from its start (the plain player); CPU and peak memory from its exit.
SideRun runSide(const bench::XServer& x, const QString& program, QStringList args,
                bool waitsForMark) {
    SideRun run;
    bench::ScreenFrames frames(x.name);
    if (!frames.ok()) {
        std::fprintf(stderr, "no frame count on %s\n", x.name.c_str());
        return run;
    }
    const QString peakFile = folder().filePath(QStringLiteral("peak.txt"));
    args.prepend(program);
    args = QStringList{QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("-o"), peakFile} +
           args;
    QProcess side;
    bench::useDisplay(side, x);
    QElapsedTimer playing;
    QObject::connect(&side, &QProcess::readyReadStandardOutput, [&] {
        if (side.readAllStandardOutput().contains("playing") && !playing.isValid()) {
            frames.setCounting(true);
            playing.start();
        }
    });
    const double cpuBefore = cpuOfChildren();
    side.start(QStringLiteral("/usr/bin/time"), args);
    if (!side.waitForStarted(10000)) {
        std::fprintf(stderr, "%s did not start\n", program.toLocal8Bit().constData());
        return run;
    }
    if (!waitsForMark) {
        frames.setCounting(true);
        playing.start();
    }
    test::spinUntil([&] { return side.state() == QProcess::NotRunning; }, 600000);
    frames.setCounting(false);
    const double seconds = playing.isValid() ? playing.elapsed() / 1000.0 : 0;
    if (side.exitStatus() != QProcess::NormalExit || side.exitCode() != 0 || seconds <= 0) {
        std::fprintf(stderr, "%s: exit %d, %.1f s played\n", program.toLocal8Bit().constData(),
                     side.exitCode(), seconds);
        return run;
    }
    run.cpuSeconds = cpuOfChildren() - cpuBefore;
    run.framesPerSecond = frames.frames() / seconds;
    double kb = 0;
    std::ifstream(peakFile.toStdString()) >> kb;
    run.peakMb = kb / 1024.0;
    return run;
}

void OnScreen(benchmark::State& state) {
    const bool stereo = state.range(0) != 0;
    const bool uhd = state.range(1) != 0;
    const QString clip = uhd ? clip4k() : clip1080();
    const int rate = uhd ? 30 : kRate;
    if (clip.isEmpty()) return state.SkipWithError("no clip (ffmpeg missing?)");
    bench::XServer x;
    if (x.name.empty()) return state.SkipWithError("no X server (Xvfb missing?)");
    if (!bench::ScreenFrames(x.name).ok()) return state.SkipWithError("no X damage library");
    const QStringList mpv{QStringLiteral("--no-config"), QStringLiteral("--ao=null"),
                          QStringLiteral("--hwdec=no"), clip};
    const QStringList child{QStringLiteral("--on-screen"), clip,
                            stereo ? QStringLiteral("1") : QStringLiteral("0"),
                            uhd ? QStringLiteral("3840") : QStringLiteral("1920"),
                            uhd ? QStringLiteral("2160") : QStringLiteral("1080")};
    for (auto _ : state) {
        std::vector<double> ourFps, ourLost, ourCpu, ourPeak, x11Fps, x11Cpu, nullCpu, nullPeak;
        for (int i = 0; i < 3; ++i) {
            const SideRun ours = runSide(x, QString::fromStdString(selfPath), child, true);
            const SideRun x11 = runSide(
                x, QStringLiteral("mpv"),
                QStringList{QStringLiteral("--vo=x11"), QStringLiteral("--fs")} + mpv, false);
            const SideRun decode = runSide(x, QStringLiteral("mpv"),
                                           QStringList{QStringLiteral("--vo=null")} + mpv, false);
            if (ours.cpuSeconds < 0 || x11.cpuSeconds < 0 || decode.cpuSeconds < 0)
                return state.SkipWithError("a side did not play to its end");
            ourFps.push_back(ours.framesPerSecond);
            // Frames of the clip that never reached the window while it played.
            ourLost.push_back(std::max(0.0, (rate - ours.framesPerSecond) * kSeconds));
            ourCpu.push_back(ours.cpuSeconds);
            ourPeak.push_back(ours.peakMb);
            x11Fps.push_back(x11.framesPerSecond);
            x11Cpu.push_back(x11.cpuSeconds);
            nullCpu.push_back(decode.cpuSeconds);
            nullPeak.push_back(decode.peakMb);
        }
        report(state, "ours_screen_fps", spreadOf(ourFps));
        report(state, "ours_lost", spreadOf(ourLost));
        report(state, "mpv_x11_screen_fps", spreadOf(x11Fps));
        report(state, "ours_cpu_s", spreadOf(ourCpu));
        report(state, "mpv_x11_cpu_s", spreadOf(x11Cpu));
        report(state, "mpv_null_cpu_s", spreadOf(nullCpu));
        report(state, "ours_peak_mb", spreadOf(ourPeak));
        report(state, "mpv_null_peak_mb", spreadOf(nullPeak));
        state.counters["cpu_ratio_med"] = spreadOf(ourCpu).median / spreadOf(x11Cpu).median;
        state.counters["peak_ratio_med"] = spreadOf(ourPeak).median / spreadOf(nullPeak).median;
        state.counters["load"] = loadNow();
    }
}
BENCHMARK(OnScreen)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"stereo", "uhd"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Runs the event loop the way the app's own does, sleeping until an event comes, until
// `done` holds (checked every 5 ms) or `ms` have passed; without `done`, for `ms`. (The
// tests' spinUntil polls the loop without sleeping: a child waiting in it spent a third of
// its CPU time in the poll itself, which the app never pays.)
bool runLoopUntil(const std::function<bool()>& done, int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    QTimer check;
    if (done) {
        if (done()) return true;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (done()) loop.quit();
        });
        check.start(5);
    }
    loop.exec();
    return done && done();
}

// The child of OnScreen: the page full screen until the clip has played once, the engine's
// view as the window, the engine putting video frames into it as the host has it do.
int playOnScreen(const QString& clip, bool stereo, QSize size) {
    NativeVideoController::resetForTesting();
    ZContainerManager::getInstance().setEnableZ(stereo);
    engine::Engine engine(1920, 1080, QString());
    kestrune::setMessengerForTesting(engine.messenger());
    kestrune::KestrunePlugin::AttachToRegistrar(
        engine::PluginRegistrar::fromRef(engine.registrarForPlugin("kestrune")));
    MpvPlayer player(MpvPlayerOptions{QStringLiteral("null")});
    if (!player.handle()) return 1;
    usePlayer(player);
    const Windows3DMedia media = recordOf(clip, size);
    QWidget* view = engine.view();
    engine.setPresentsToWindow(true);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new FullVideoPlayerApp({media}, 0, view));
    view->showFullScreen();
    WindowsVideoBody* body = nullptr;
    runLoopUntil([&] { return (body = view->findChild<WindowsVideoBody*>()) != nullptr; }, 60000);
    if (!body) return 1;
    std::exception_ptr error;
    bool rendered = false;
    auto firstFrame = test::detail::captureVoid(body->controller()->waitUntilFirstFrameRendered(),
                                                error, rendered);
    if (!runLoopUntil([&] { return rendered; }, 60000) || error) return 1;
    showControls(view);
    std::printf("playing\n");
    std::fflush(stdout);
    // The page loops the playlist: one play of the clip from its first frame.
    runLoopUntil(nullptr, kSeconds * 1000);
    delete layout;
    for (QWidget* w : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
    test::drainEvents();
    player.dispose();
    engine.shutdown();
    kestrune::setMessengerForTesting(nullptr);
    PlayerEnv::resetForTesting();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--on-screen") {
        QApplication app(argc, argv);  // on the platform the parent chose (xcb)
        return playOnScreen(QString::fromLocal8Bit(argv[2]), std::string(argv[3]) == "1",
                            QSize(std::atoi(argv[4]), std::atoi(argv[5])));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    selfPath = QCoreApplication::applicationFilePath().toStdString();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
