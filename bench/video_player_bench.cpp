// The full-screen player page playing a generated 1080p60 clip (10 s) in a 1920 x 1080 engine
// view, the way the library opens it: the shared player into the output stand-in, the page's
// two stereo layers (background and controls) and the controls shown. Flat: the stereo
// switch off. Stereo: the switch on, so the output transposes the 2D record and both layers
// are drawn squeezed into the two halves. Figures over 10 s of playing from the first frame:
// frames the engine showed a second (composed passes and direct texture writes), and the
// frames lost (dropped by the core, and rendered frames the engine never showed).
// Each is measured three times: min, median and max, with the load.
#include <benchmark/benchmark.h>
#include <mpv/client.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <algorithm>
#include <fstream>

#include "../tests/support/qt_test_util.h"
#include "bench_support.h"
#include "engine/engine.h"
#include "kestrune/video_controller.h"
#include "manager/media/mpv_player.h"
#include "manager/media/player_core.h"
#include "standins/kestrune/kestrune_plugin.h"
#include "ui/page/full/video_player/full_video_player_app.h"
#include "ui/page/full/video_player/player_env.h"
#include "ui/page/full/video_player/windows_video_body.h"
#include "ui/widget/video/desktop_video_controls.h"
#include "ui/widget/zcontainer/z_container_manager.h"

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

QString clip1080() {
    static const QString path = [] {
        const QString p = folder().filePath(QStringLiteral("clip_1080p60.mp4"));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-f", "lavfi", "-i",
                      QStringLiteral("testsrc2=s=1920x1080:r=%1:d=%2").arg(kRate).arg(kSeconds),
                      "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-y", p});
        if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) return QString();
        return p;
    }();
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
        PlayerEnv env = PlayerEnv::standard();
        env.player = [&player] { return &player; };
        env.loadEngine = [](QString) -> QCoro::Task<bool> { co_return true; };
        env.report = [](const VideoPlayCompleteEvent&) {};
        env.popRoute = [] {};
        env.maximize = [] {};
        env.setFullScreen = [](bool) {};
        env.restore = [] {};
        PlayerEnv::setForTesting(env);

        Windows3DMedia media(QStringLiteral("clip"), clip, QFile(clip).size(), 0);
        media.id = 1;
        media.is3D = false;
        media.videoWidth = 1920;
        media.videoHeight = 1080;
        media.encodeFormat = QStringLiteral("AVC");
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
        // The controls shown, as while the mouse moves.
        if (auto* overlay = view->findChild<MaterialDesktopVideoControlsOverlay*>()) {
            QMouseEvent move(QEvent::MouseMove, QPointF(400, 400), QPointF(400, 400), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(overlay, &move);
        }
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

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
