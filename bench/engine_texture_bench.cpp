// A 4K pixel-buffer texture from the plug-in's buffer to the engine's shown frame, against
// a plain memcpy of the same frame. The texture sits in the app's view, as the video
// screen has it; each iteration marks a new frame and waits for the engine to show it.
// The steps on the way are measured on their own: the wake-ups there and back with a
// 1 × 1 texture, and the fetch of a 4K frame into the registrar's own image (wake-ups plus
// conversion), so the differences give the conversion and the showing.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_textures.h"

using namespace tavrel::engine;

namespace {

constexpr int frameWidth = 3840, frameHeight = 2160;
constexpr size_t frameBytes = size_t(frameWidth) * frameHeight * 4;

void BM_Memcpy4KFrame(benchmark::State& state) {
    std::vector<uint8_t> from(frameBytes, 0x7F), to(frameBytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), frameBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * frameBytes));
}

// Waits on the event loop (without spinning, so the engine's threads keep their cores)
// until `done` holds; a periodic timer wakes the loop to check the deadline.
void waitUntil(const std::function<bool()>& done) {
    QTimer guard;
    guard.start(50);
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

std::vector<uint8_t> opaqueFrame(int width, int height) {
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = uint8_t(i >> 4);
        rgba[i + 1] = uint8_t(i >> 12);
        rgba[i + 2] = 0x40;
        rgba[i + 3] = 0xFF;
    }
    return rgba;
}

// The registrar alone: mark a frame, wait for frameReady. Argument: the frame's side
// (0 for 4K).
void BM_TextureFetchToRegistrar(benchmark::State& state) {
    const int w = state.range(0) ? int(state.range(0)) : frameWidth;
    const int h = state.range(0) ? int(state.range(0)) : frameHeight;
    std::vector<uint8_t> rgba = opaqueFrame(w, h);
    PixelBuffer buffer{rgba.data(), size_t(w), size_t(h)};
    TextureVariant texture{PixelBufferTexture([&](size_t, size_t) { return &buffer; })};
    EngineTextures textures;
    int64_t id = textures.registerTexture(&texture);
    int ready = 0;
    QObject::connect(&textures, &EngineTextures::frameReady, [&] { ++ready; });
    for (auto _ : state) {
        int before = ready;
        textures.markTextureFrameAvailable(id);
        waitUntil([&] { return ready > before; });
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rgba.size()));
    textures.stop();
}

// Paints one texture over the whole widget, as the app's video widget does.
class TextureWidget : public QWidget {
public:
    TextureWidget(QWidget* parent, EngineTextures* textures, int64_t id)
        : QWidget(parent), _textures(textures), _id(id) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        _textures->paintTexture(p, _id, QRectF(rect()));
    }

private:
    EngineTextures* _textures;
    int64_t _id;
};

void BM_TextureFrameToEngineFrame4K(benchmark::State& state) {
    std::vector<uint8_t> rgba = opaqueFrame(frameWidth, frameHeight);
    PixelBuffer buffer{rgba.data(), size_t(frameWidth), size_t(frameHeight)};
    TextureVariant texture{PixelBufferTexture([&](size_t, size_t) { return &buffer; })};
    Engine engine(frameWidth, frameHeight, QString());
    int64_t id = engine.textures()->registerTexture(&texture);
    auto* widget = new TextureWidget(engine.view(), engine.textures(), id);
    widget->setGeometry(0, 0, frameWidth, frameHeight);
    // Before the engine showed texture frames itself, the app had to ask for a frame.
    QObject::connect(engine.textures(), &EngineTextures::frameReady, widget, [widget, &engine] {
        widget->update();
        if (std::getenv("TAVREL_BENCH_APP_SCHEDULES_FRAME")) engine.scheduleFrame();
    });

    auto waitForFrame = [&](int after) {
        waitUntil([&] { return engine.framesComposed() > after; });
    };
    // Warm up until a frame with the texture's pixels is shown.
    for (int i = 0; i < 3; ++i) {
        int frames = engine.framesComposed();
        engine.textures()->markTextureFrameAvailable(id);
        engine.forceRedraw();
        waitForFrame(frames);
    }
    for (auto _ : state) {
        int frames = engine.framesComposed();
        engine.textures()->markTextureFrameAvailable(id);
        waitForFrame(frames);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * frameBytes));
    state.counters["frames"] = engine.framesComposed();
    engine.shutdown();
    engine.textures()->unregisterTexture(id, nullptr);
}

}  // namespace

BENCHMARK(BM_Memcpy4KFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextureFetchToRegistrar)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("side")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_TextureFrameToEngineFrame4K)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
