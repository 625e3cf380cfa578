// The video output's cost against the player core's own command-line player, on clips made
// with ffmpeg (1080p60 10 s, 2160p30 4 s) in a temporary folder:
//   Untimed/<clip>  decode + render + filter + hand-over per frame: the shared player into
//                   the output stand-in at the shown size (a pillarbox filter, so the CPU
//                   filter runs; "unfiltered": the picture as it fills the screen), the
//                   engine fetching every frame it is told of; against
//                   `mpv --no-config --vo=null --ao=null --hwdec=no --untimed`.
//   RealTime        the 1080p60 clip in real time into a view that paints the texture on
//                   each frame: the core's dropped frames plus rendered frames the engine
//                   never fetched; against a bare software render loop of the core.
//   PeakRss         peak resident memory of the real-time run (this program exec'd as a
//                   child) against `mpv --no-config --vo=null --ao=null` on the same clip,
//                   each read by `/usr/bin/time -f %M` from its own exec'd child. (A child
//                   spawned straight from here shares this process's memory until its exec,
//                   and the kernel keeps that peak as the child's: the figure was ours.)
// Each figure is measured three times: min, median and max are reported, with the load.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mpv/client.h>
#include <mpv/render.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "../tests/support/qt_test_util.h"
#include "abi/player_table.h"
#include "bench_support.h"
#include "engine/engine.h"
#include "engine/engine_textures.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "manager/media/mpv_player.h"
#include "manager/media/player_core.h"
#include "standins/kestrune/kestrune_plugin.h"

using namespace tavrel;
using bench::loadNow;
using bench::report;
using bench::Spread;
using bench::spreadOf;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {

struct Clip {
    QString path;
    int width = 0, height = 0, frames = 0;
};

QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

// A moving test picture, encoded once per run.
Clip makeClip(int width, int height, int rate, int seconds) {
    const QString name = QStringLiteral("clip_%1x%2_%3.mp4").arg(width).arg(height).arg(rate);
    Clip clip{folder().filePath(name), width, height, rate * seconds};
    if (QFile::exists(clip.path)) return clip;
    QProcess ffmpeg;
    ffmpeg.start(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
         QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc2=s=%1x%2:r=%3:d=%4").arg(width).arg(height).arg(rate).arg(seconds),
         QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
         QStringLiteral("veryfast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
         QStringLiteral("-y"), clip.path});
    if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) return {};
    return clip;
}

const Clip& clip1080() {
    static const Clip c = makeClip(1920, 1080, 60, 10);
    return c;
}
const Clip& clip2160() {
    static const Clip c = makeClip(3840, 2160, 30, 4);
    return c;
}

// A child process's wall time, exit status and, when asked, its peak resident memory.
struct ChildRun {
    double seconds = -1;
    double peakMb = 0;
    int status = -1;
};
ChildRun runChild(std::vector<std::string> args, bool peak = false) {
    // The peak comes from a measuring parent that forks while it is small: the exec'd
    // command's own high-water mark, not this process's.
    const std::string peakFile = folder().filePath(QStringLiteral("peak.txt")).toStdString();
    if (peak) args.insert(args.begin(), {"/usr/bin/time", "-f", "%M", "-o", peakFile});
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return run;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (peak) {
        double kb = 0;
        std::ifstream(peakFile) >> kb;
        run.peakMb = kb / 1024.0;
    }
    return run;
}

// The shared player shown through the output stand-in, as the video controller sets it up.
class OutputRig {
public:
    // `filtered`: a pillarboxing filter, so the CPU filter runs on every frame; otherwise a
    // plain view (the identity, rendered straight into the frame). `transposed`: the picture
    // squeezed into both halves, as the stereo player shows a 2D record.
    OutputRig(int width, int height, bool untimed, bool filtered, bool transposed = false)
        : _engine(width, height, QDir::tempPath()),
          _player(MpvPlayerOptions{QStringLiteral("null")}) {
        kestrune::KestrunePlugin::AttachToRegistrar(
            engine::PluginRegistrar::fromRef(_engine.registrarForPlugin("kestrune")));
        _events = std::make_unique<engine::EventChannel>(_engine.messenger(), "com.velkorin/event");
        engine::EventChannel::Listener listener;
        listener.onEvent = [this](const EncodableValue& event) {
            const auto* m = event.getIf<EncodableMap>();
            const auto* kind =
                m && m->find("event") ? m->find("event")->getIf<std::string>() : nullptr;
            if (!kind || *kind != "disposed") return;
            rendered = m->find("rendered")->asInt64().value_or(-1);
            handedOver = m->find("handedOver")->asInt64().value_or(-1);
        };
        _events->listen(EncodableValue(), std::move(listener));
        _channel =
            std::make_unique<engine::MethodChannel>(_engine.messenger(), "com.velkorin/kestrune");
        _channel->setMethodCallHandler(
            [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> r) {
                if (call.method == "VideoOutput.Resize")
                    if (const auto* m = call.arguments.getIf<EncodableMap>())
                        if (const auto id = m->find("id")->asInt64()) _id = *id;
                r->success();
            });
        if (!_player.handle()) return;
        const auto* table =
            static_cast<const TavrelPlayerTable*>(engine::functionTable(TAVREL_PLAYER_TABLE_NAME));
        const std::int64_t playerHandle = *_player.handle();
        table->registerPlayer(table->context, playerHandle, _player.coreHandle());
        // As the controller does: the output lets go of the core before it is destroyed.
        _player.addCleanUp([playerHandle] {
            if (const auto* t = static_cast<const TavrelPlayerTable*>(
                    engine::functionTable(TAVREL_PLAYER_TABLE_NAME)))
                t->unregisterPlayer(t->context, playerHandle);
        });
        if (untimed) _player.setStringProperty("untimed", "yes");
        const std::string handle = std::to_string(*_player.handle());
        call("VideoOutputManager.Create",
             EncodableMap{{"handle", handle},
                          {"configuration", EncodableMap{{"width", std::to_string(width)},
                                                         {"height", std::to_string(height)},
                                                         {"enableHardwareAcceleration", true}}}});
        // A 4:3 picture in the output: the CPU filter runs on every frame.
        if (filtered)
            call("VideoOutputManager.SetVideoFilterAttributes",
                 EncodableMap{
                     {"handle", handle},
                     {"configuration", EncodableMap{{"scaleX", "1.3333333333333333"},
                                                    {"translateX", "-0.16666666666666666"}}}});
        if (transposed)
            call("VideoOutputManager.SetTransposeAttributes",
                 EncodableMap{{"handle", handle},
                              {"configuration", EncodableMap{{"support_transpose", true},
                                                             {"transpose_to_3d", true}}}});
        _player.setStringProperty("vo", "libmpv");
        _player.setStringProperty("hwdec", "no");
        _player.setStringProperty("vid", "auto");
        test::spinUntil([&] { return _id >= 0; }, 60000);
    }
    ~OutputRig() { finish(); }
    // Lets go of the output; its frame counts arrive with its last event.
    void finish() {
        if (_finished) return;
        _finished = true;
        _player.dispose();
        test::spinUntil([&] { return rendered >= 0; }, 10000);
        _engine.shutdown();
    }
    std::int64_t rendered = -1, handedOver = -1;
    bool ok() const { return _id >= 0; }
    std::int64_t textureId() const { return _id; }
    engine::Engine& engine() { return _engine; }
    MpvPlayer& player() { return _player; }

    // Plays the clip to its end; the seconds from open to the end.
    double play(const QString& path) {
        bool started = false;
        auto s = _player.state().playing.listen([&](bool p) { started = started || p; });
        QElapsedTimer t;
        t.start();
        _player.open({path}, 0);
        test::spinUntil([&] { return started && !_player.state().playing.value(); }, 600000);
        return double(t.nsecsElapsed()) / 1e9;
    }

    std::string property(const char* name) {
        auto get = reinterpret_cast<decltype(&mpv_get_property_string)>(
            PlayerCoreLoader::instance().resolve("mpv_get_property_string"));
        auto release =
            reinterpret_cast<decltype(&mpv_free)>(PlayerCoreLoader::instance().resolve("mpv_free"));
        char* v = get ? get(_player.core(), name) : nullptr;
        std::string out = v ? v : "";
        if (v) release(v);
        return out;
    }

private:
    void call(const std::string& method, EncodableMap args) {
        bool done = false;
        _channel->invokeMethod(
            method, std::move(args),
            std::make_unique<engine::MethodResultFunctions>(
                [&](const auto&) { done = true; },
                [&](const auto&, const auto&, const auto&) { done = true; }, [&] { done = true; }));
        test::spinUntil([&] { return done; }, 60000);
    }

    engine::Engine _engine;
    MpvPlayer _player;
    std::unique_ptr<engine::MethodChannel> _channel;
    std::unique_ptr<engine::EventChannel> _events;
    std::int64_t _id = -1;
    bool _finished = false;
};

void Untimed(benchmark::State& state, const Clip& (*which)(), int shownWidth, int shownHeight,
             bool filtered = true, bool transposed = false) {
    const Clip& clip = which();
    if (clip.path.isEmpty()) return state.SkipWithError("no clip (ffmpeg missing?)");
    for (auto _ : state) {
        std::vector<double> ours, theirs;
        for (int run = 0; run < 3; ++run) {
            OutputRig rig(shownWidth, shownHeight, true, filtered, transposed);
            if (!rig.ok()) return state.SkipWithError("the output did not come up");
            ours.push_back(rig.play(clip.path) * 1000.0 / clip.frames);
            const ChildRun mpv = runChild({"mpv", "--no-config", "--vo=null", "--ao=null",
                                           "--hwdec=no", "--untimed", clip.path.toStdString()});
            theirs.push_back(mpv.seconds * 1000.0 / clip.frames);
        }
        const Spread o = spreadOf(ours), t = spreadOf(theirs);
        report(state, "ours_ms_frame", o);
        report(state, "mpv_ms_frame", t);
        state.counters["ratio_med"] = o.median / t.median;
        state.counters["load"] = loadNow();
    }
}

// A view that paints the texture whenever the engine has a new frame of it.
class TextureView final : public QWidget {
public:
    TextureView(engine::EngineTextures* textures, std::int64_t id) : _textures(textures), _id(id) {
        connect(textures, &engine::EngineTextures::frameReady, this, [this](qint64 ready) {
            if (ready != _id) return;
            ++fetched;
            update();
        });
    }
    int fetched = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        _textures->paintTexture(p, _id, QRectF(rect()));
    }

private:
    engine::EngineTextures* _textures;
    std::int64_t _id;
};

struct RealTimeResult {
    int dropped = 0;     // by the core
    int superseded = 0;  // rendered, replaced by a newer frame before the engine took it
    int lost = 0;        // frames the engine never took, dropped ones included
    int painted = 0;     // frame signals that reached the view (several frames may share one)
};

RealTimeResult realTimeOnce(const Clip& clip) {
    OutputRig rig(clip.width, clip.height, false, false);
    if (!rig.ok()) return {-1, -1, -1, -1};
    TextureView view(rig.engine().textures(), rig.textureId());
    view.resize(960, 540);
    view.show();
    rig.play(clip.path);
    RealTimeResult r;
    r.dropped = std::atoi(rig.property("frame-drop-count").c_str()) +
                std::atoi(rig.property("decoder-frame-drop-count").c_str());
    r.painted = view.fetched;
    rig.finish();
    if (rig.rendered < 0) return {-1, -1, -1, -1};
    r.superseded = int(rig.rendered - rig.handedOver);
    // As for the bare loop: frames the core dropped, or that never reached the consumer.
    r.lost = std::max<int>(r.dropped, clip.frames - int(rig.handedOver));
    return r;
}

// The core's software renderer in a loop of its own, nothing else: frames it dropped or
// never rendered.
int bareLoopOnce(const Clip& clip) {
    mpv_handle* core = mpv_create();
    mpv_set_option_string(core, "vo", "libmpv");
    mpv_set_option_string(core, "ao", "null");
    mpv_set_option_string(core, "hwdec", "no");
    mpv_set_option_string(core, "terminal", "no");
    mpv_initialize(core);
    mpv_render_context* render = nullptr;
    char api[] = MPV_RENDER_API_TYPE_SW;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, api},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    mpv_render_context_create(&render, core, params);
    struct Wake {
        std::mutex lock;
        std::condition_variable cv;
        bool update = false;
    } wake;
    mpv_render_context_set_update_callback(
        render,
        [](void* c) {
            auto* w = static_cast<Wake*>(c);
            std::lock_guard g(w->lock);
            w->update = true;
            w->cv.notify_one();
        },
        &wake);
    std::atomic<bool> stop{false};
    int rendered = 0;
    std::thread thread([&] {
        std::vector<uint8_t> pixels(std::size_t(clip.width) * std::size_t(clip.height) * 4);
        while (!stop) {
            {
                std::unique_lock l(wake.lock);
                wake.cv.wait_for(l, std::chrono::milliseconds(50), [&] { return wake.update; });
                wake.update = false;
            }
            if (!(mpv_render_context_update(render) & MPV_RENDER_UPDATE_FRAME)) continue;
            int size[2] = {clip.width, clip.height};
            char format[] = "rgb0";
            size_t stride = std::size_t(clip.width) * 4;
            mpv_render_param p[] = {{MPV_RENDER_PARAM_SW_SIZE, size},
                                    {MPV_RENDER_PARAM_SW_FORMAT, format},
                                    {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                    {MPV_RENDER_PARAM_SW_POINTER, pixels.data()},
                                    {MPV_RENDER_PARAM_INVALID, nullptr}};
            if (mpv_render_context_render(render, p) >= 0) ++rendered;
        }
    });
    const std::string path = clip.path.toStdString();
    const char* load[] = {"loadfile", path.c_str(), nullptr};
    mpv_command(core, load);
    for (;;) {
        mpv_event* e = mpv_wait_event(core, 30);
        if (e->event_id == MPV_EVENT_END_FILE || e->event_id == MPV_EVENT_NONE) break;
    }
    int64_t drops = 0, decoderDrops = 0;
    mpv_get_property(core, "frame-drop-count", MPV_FORMAT_INT64, &drops);
    mpv_get_property(core, "decoder-frame-drop-count", MPV_FORMAT_INT64, &decoderDrops);
    stop = true;
    thread.join();
    mpv_render_context_free(render);
    mpv_terminate_destroy(core);
    return std::max<int>(int(drops + decoderDrops), clip.frames - rendered);
}

void RealTime(benchmark::State& state) {
    const Clip& clip = clip1080();
    if (clip.path.isEmpty()) return state.SkipWithError("no clip (ffmpeg missing?)");
    for (auto _ : state) {
        std::vector<double> dropped, superseded, painted, total, bare;
        for (int run = 0; run < 3; ++run) {
            const RealTimeResult r = realTimeOnce(clip);
            if (r.dropped < 0) return state.SkipWithError("the output did not come up");
            dropped.push_back(r.dropped);
            superseded.push_back(r.superseded);
            painted.push_back(r.painted);
            total.push_back(r.lost);
            bare.push_back(bareLoopOnce(clip));
        }
        report(state, "ours_dropped", spreadOf(dropped));
        report(state, "ours_superseded", spreadOf(superseded));
        report(state, "ours_painted", spreadOf(painted));
        report(state, "ours_lost", spreadOf(total));
        report(state, "bare_lost", spreadOf(bare));
        state.counters["load"] = loadNow();
    }
}

std::string selfPath;

void PeakRss(benchmark::State& state) {
    const Clip& clip = clip1080();
    if (clip.path.isEmpty()) return state.SkipWithError("no clip (ffmpeg missing?)");
    for (auto _ : state) {
        std::vector<double> ours, theirs;
        for (int run = 0; run < 3; ++run) {
            const ChildRun o =
                runChild({selfPath, "--real-time-child", clip.path.toStdString()}, true);
            if (o.status != 0) return state.SkipWithError("the real-time child failed");
            ours.push_back(o.peakMb);
            theirs.push_back(
                runChild({"mpv", "--no-config", "--vo=null", "--ao=null", clip.path.toStdString()},
                         true)
                    .peakMb);
        }
        const Spread o = spreadOf(ours), t = spreadOf(theirs);
        report(state, "ours_mb", o);
        report(state, "mpv_mb", t);
        state.counters["ratio_med"] = o.median / t.median;
        state.counters["load"] = loadNow();
    }
}

}  // namespace

BENCHMARK_CAPTURE(Untimed, 1080p60_shown_1080p, &clip1080, 1920, 1080)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// The picture as it fills the screen: no CPU filter, rendered straight into the frame.
BENCHMARK_CAPTURE(Untimed, 1080p60_shown_1080p_unfiltered, &clip1080, 1920, 1080, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// The stereo player's 2D record: the picture squeezed into both halves.
BENCHMARK_CAPTURE(Untimed, 1080p60_shown_1080p_transposed, &clip1080, 1920, 1080, false, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Untimed, 2160p30_shown_1080p, &clip2160, 1920, 1080)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Untimed, 2160p30_shown_2160p, &clip2160, 3840, 2160)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RealTime)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PeakRss)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    selfPath = QCoreApplication::applicationFilePath().toStdString();
    if (argc == 3 && std::strcmp(argv[1], "--real-time-child") == 0) {
        // One real-time run for the memory figure: the clip shown at its size in a view.
        const Clip clip{QString::fromLocal8Bit(argv[2]), 1920, 1080, 600};
        return realTimeOnce(clip).dropped < 0 ? 1 : 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
