// The conversion plug-in through its channel, against the work it cannot avoid:
// - a 3840 × 2160 picture to a JPEG file ("CreateTranspose2File" to its finish call) against
//   encoding the plug-in's side-by-side picture of it alone with stb_image_write into the
//   same folder;
// - a 1920 × 1080 picture to a texture ("Create" to "Resize", then "Dispose") against a
//   memcpy of the same bytes.
// The caller's map holding the picture is built once per row (a caller has its picture in
// hand); each iteration sets a new handle and pays the channel's encoding of the call. Each
// row starts when the plug-in has finished every earlier row's work (the conversions, the
// disposals and the memory they release), so rows do not bill each other.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "engine/standard_codec.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

extern "C" void DepthLiftPluginCApiRegisterWithRegistrar(TavrelPluginRegistrarRef registrar);

using namespace tavrel::engine;

namespace {

struct Bench {
    std::unique_ptr<Engine> engine;
    std::vector<std::string> arrived;                  // method names of the plug-in's calls
    std::vector<std::pair<int64_t, int64_t>> resizes;  // handle, texture id
    std::filesystem::path folder;

    Bench() {
        engine = std::make_unique<Engine>(64, 64, QString());
        engine->messenger()->setMessageHandler(
            "depth_lift", [this](const ByteBuffer& m, BinaryReply reply) {
                auto call = StandardMethodCodec::decodeMethodCall(m);
                if (call.ok()) {
                    arrived.push_back(call.value->method);
                    if (call.value->method == "Resize") {
                        const auto* args = call.value->arguments.getIf<EncodableMap>();
                        const EncodableValue* h = args ? args->find("handle") : nullptr;
                        const EncodableValue* id = args ? args->find("id") : nullptr;
                        if (h && id && h->asInt64() && id->asInt64())
                            resizes.emplace_back(*h->asInt64(), *id->asInt64());
                    }
                }
                if (reply) reply(ByteBuffer());
            });
        DepthLiftPluginCApiRegisterWithRegistrar(engine->registrarForPlugin("depth_lift"));
        folder = std::filesystem::temp_directory_path() /
                 ("depth-lift-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        send("LoadEngine",
             EncodableValue(EncodableMap{{EncodableValue("cacheDir"), EncodableValue("bench")}}));
        waitFor("LoadEngineFinish", 1);
    }
    ~Bench() {
        engine->shutdown();
        std::filesystem::remove_all(folder);
    }
    void send(const std::string& method, const EncodableValue& args) {
        engine->messenger()->send("depth_lift",
                                  StandardMethodCodec::encodeMethodCall(method, args));
    }
    size_t count(const std::string& method) const {
        size_t n = 0;
        for (const auto& a : arrived) n += a == method;
        return n;
    }
    // Sleeps until the messenger's wake-up comes: with a time limit, processEvents returns
    // at once when nothing is pending, and the loop would spin a core against the
    // conversion's own threads.
    void waitFor(const std::string& method, size_t n) {
        while (count(method) < n)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    // Returns when the plug-in has done everything asked before: calls run in order on one
    // dispatcher and the conversions' work in order on one pool, so a refused "Create" whose
    // "Resize" has come, after the "Dispose" of an earlier refused one, ends behind it all.
    void settle();
};

Bench& bench() {
    static Bench* b = new Bench;
    return *b;
}

std::vector<uint8_t> picture(int w, int h) {
    std::vector<uint8_t> p(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = &p[(size_t(y) * w + x) * 4];
            px[0] = uint8_t(x * 255 / w);
            px[1] = uint8_t(y * 255 / h);
            px[2] = uint8_t((x ^ y) & 0xFF);
            px[3] = 255;
        }
    return p;
}

EncodableMap conversion(int64_t handle, int w, int h, std::vector<uint8_t> data) {
    EncodableMap m;
    m.append(EncodableValue("handle"), EncodableValue(std::to_string(handle)));
    m.append(EncodableValue("width"), EncodableValue(std::to_string(w)));
    m.append(EncodableValue("height"), EncodableValue(std::to_string(h)));
    m.append(EncodableValue("data"), EncodableValue(std::move(data)));
    return m;
}

int64_t nextHandle = 1;

EncodableValue handleArgument(int64_t h) {
    return EncodableValue(
        EncodableMap{{EncodableValue("handle"), EncodableValue(std::to_string(h))}});
}

void Bench::settle() {
    for (int probe = 0; probe < 2; ++probe) {
        const int64_t h = nextHandle++;
        const size_t before = count("Resize");
        send("Create", EncodableValue(EncodableMap{
                           {EncodableValue("handle"), EncodableValue(std::to_string(h))},
                           {EncodableValue("width"), EncodableValue(std::string("0"))}}));
        waitFor("Resize", before + 1);
        send("Dispose", handleArgument(h));
    }
}

// One "CreateTranspose2File" per iteration from a map built once; `target` empty: no save
// path, so the call ends before any device.
void convertToFile(benchmark::State& state, const std::string& target) {
    Bench& b = bench();
    EncodableValue call(conversion(0, 3840, 2160, picture(3840, 2160)));
    auto& m = *call.getIf<EncodableMap>();
    if (!target.empty())
        m.insertOrAssign(EncodableValue("transpose_save_path"), EncodableValue(target));
    // One untimed call first: the row measures conversions, not the process's first touch
    // of the memory they use (seconds here for the first 4K picture).
    const auto convertOnce = [&] {
        int64_t h = nextHandle++;
        m.insertOrAssign(EncodableValue("handle"), EncodableValue(std::to_string(h)));
        size_t before = b.count("Transpose2FileFinish");
        b.send("CreateTranspose2File", call);
        b.waitFor("Transpose2FileFinish", before + 1);
        b.send("Dispose", handleArgument(h));
    };
    convertOnce();
    b.settle();
    for (auto _ : state) convertOnce();
    state.SetItemsProcessed(state.iterations());
}

void BM_PictureToFile4K(benchmark::State& state) {
    convertToFile(state, (bench().folder / "out.jpg").string());
}

// The channel's share: the same call with no save path.
void BM_ChannelOnly4K(benchmark::State& state) { convertToFile(state, std::string()); }

void writeChunk(void* context, void* data, int size) {
    std::fwrite(data, 1, size_t(size), static_cast<FILE*>(context));
}

// The plug-in's own side-by-side picture of the same source, as the engine reads it from
// the converted texture.
std::vector<uint8_t> sideBySide(Bench& b, int w, int h) {
    int64_t handle = nextHandle++;
    size_t before = b.count("Resize");
    b.send("Create", EncodableValue(conversion(handle, w, h, picture(w, h))));
    b.waitFor("Resize", before + 1);
    int64_t id = 0;
    for (const auto& [method, args] : b.resizes)
        if (method == handle) id = args;
    QImage canvas(8, 8, QImage::Format_ARGB32);
    for (;;) {
        QPainter p(&canvas);
        if (b.engine->textures()->paintTexture(p, id, QRectF(0, 0, 8, 8))) break;
        p.end();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    QImage frame = b.engine->textures()->currentFrame(id).convertToFormat(QImage::Format_RGBA8888);
    b.send("Dispose", handleArgument(handle));
    std::vector<uint8_t> out(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        std::memcpy(out.data() + size_t(y) * w * 4, frame.constScanLine(y), size_t(w) * 4);
    return out;
}

void BM_JpegAlone4K(benchmark::State& state) {
    Bench& b = bench();
    const auto data = sideBySide(b, 3840, 2160);
    const std::string target = (b.folder / "alone.jpg").string();
    b.settle();
    for (auto _ : state) {
        FILE* f = std::fopen(target.c_str(), "wb");
        stbi_write_jpg_to_func(writeChunk, f, 3840, 2160, 4, data.data(), 70);
        std::fflush(f);
        ::fsync(fileno(f));
        std::fclose(f);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PictureToTexture1080(benchmark::State& state) {
    Bench& b = bench();
    EncodableValue call(conversion(0, 1920, 1080, picture(1920, 1080)));
    auto& m = *call.getIf<EncodableMap>();
    b.settle();
    for (auto _ : state) {
        int64_t h = nextHandle++;
        m.insertOrAssign(EncodableValue("handle"), EncodableValue(std::to_string(h)));
        size_t before = b.count("Resize");
        b.send("Create", call);
        b.waitFor("Resize", before + 1);
        b.send("Dispose", handleArgument(h));
    }
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Memcpy1080(benchmark::State& state) {
    const auto data = picture(1920, 1080);
    std::vector<uint8_t> copy(data.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), data.data(), data.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

// A few seconds a row: a single iteration of a 4K row says more about the machine's load
// than about the conversion.
BENCHMARK(BM_PictureToFile4K)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ChannelOnly4K)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_JpegAlone4K)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_PictureToTexture1080)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Memcpy1080)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete &bench();
    return 0;
}
