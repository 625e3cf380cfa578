/*
 * Drives the plug-in through a real engine channel for the tests. A PluginChannel builds an
 * offscreen engine and records under a mutex every call the plug-in sends back on "depth_lift". It
 * sends app-side call bytes and spins the event loop until each reply arrives. OutputCapture swaps
 * fd 1 and 2 for temporary files so tests can look for printed lines, then restores the
 * descriptors and replays the text. StereoEngineHooks resolves the engine library's test functions
 * once per process, and sharedChannel keeps one loaded channel alive until the gtest environment
 * tears it down.
 */
#include "plugins/channel_fixture.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QPainter>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/qt_test_util.h"
#include "support/temp_reaper.h"

// The plug-in's C entry point; the constructor hands it the engine's registrar for "depth_lift",
// so the plug-in registers as it would in the app.
extern "C" void DepthLiftPluginCApiRegisterWithRegistrar(TavrelPluginRegistrarRef registrar);

namespace tavrel::test {

using engine::ByteBuffer;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {
// Runs during static initialization, before any engine exists, so Qt picks the offscreen platform
// unless the environment already names one; the bool itself is never read.
const bool offscreenByDefault = [] {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    return true;
}();

// Only lines ended by '\n' are returned, and text after the last newline is dropped, so a line
// still being written is not seen. "a\nb" gives {"a"}, and an empty text gives an empty vector.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == '\n') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    return out;
}
}  // namespace

// The stdio buffers are flushed first so text written before the capture stays on the real
// streams. For i = 0 and 1 it redirects fd i + 1: it makes a mkstemp file, registers it for
// removal at exit, saves the current descriptor with dup and points the descriptor at the file
// with dup2. The temporary fd is then closed because the redirected descriptor already refers to
// the file.
OutputCapture::OutputCapture() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < 2; ++i) {
        char templ[] = "/tmp/depth-lift-capture-XXXXXX";
        int fd = ::mkstemp(templ);
        _paths[i] = templ;
        tavrel::test::removeWhenProcessEnds(_paths[i]);
        _saved[i] = ::dup(i + 1);
        ::dup2(fd, i + 1);
        ::close(fd);
    }
}

// Both files are read before the descriptors are restored, since the captured text lives only
// there. After the saved fds are put back and the files unlinked, the text is written to the real
// stdout and stderr, so it still reaches the test log.
OutputCapture::~OutputCapture() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::string texts[2] = {read(0), read(1)};
    for (int i = 0; i < 2; ++i) {
        ::dup2(_saved[i], i + 1);
        ::close(_saved[i]);
        ::unlink(_paths[i].c_str());
    }
    std::fputs(texts[0].c_str(), stdout);
    std::fputs(texts[1].c_str(), stderr);
}

// Index 0 is stdout's file and 1 is stderr's. The flush pushes buffered stdio text into the file,
// so each read covers everything written so far; the whole file is read every time.
std::string OutputCapture::read(int which) const {
    std::fflush(which == 0 ? stdout : stderr);
    std::ifstream in(_paths[which], std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> OutputCapture::outLines() const { return splitLines(read(0)); }
std::vector<std::string> OutputCapture::errLines() const { return splitLines(read(1)); }

// Counts exact whole-line matches over both streams, so a line printed once to each stream counts
// 2.
int OutputCapture::countLines(const std::string& line) const {
    int n = 0;
    for (const auto& l : outLines()) n += l == line;
    for (const auto& l : errLines()) n += l == line;
    return n;
}

bool OutputCapture::hasLine(const std::string& line) const { return countLines(line) > 0; }

// Built once per process on the first call, as a function-local static. A failed dlopen aborts the
// process; a symbol dlsym cannot find leaves its pointer null.
StereoEngineHooks& StereoEngineHooks::get() {
    static StereoEngineHooks hooks = [] {
        StereoEngineHooks h;
        // The same path as the plug-in's load, so the same instance.
        void* lib = dlopen(TAVREL_BINARY_DIR "/bin/libQuellwyn.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib) std::abort();
        // Casts dlsym's void* to the exact pointer type of the field it is given, so one lambda
        // serves every hook signature.
        auto sym = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::decay_t<decltype(fn)>>(dlsym(lib, name));
        };
        sym(h.loadCount, "QuellwynTestLoadCount");
        sym(h.unloadCount, "QuellwynTestUnloadCount");
        sym(h.lastFolder, "QuellwynTestLastFolder");
        sym(h.setLoadDelayMs, "QuellwynTestSetLoadDelayMs");
        sym(h.holdLoad, "QuellwynTestHoldLoad");
        sym(h.loadsWaiting, "QuellwynTestLoadsWaiting");
        sym(h.holdRender, "QuellwynTestHoldRender");
        sym(h.rendersWaiting, "QuellwynTestRendersWaiting");
        sym(h.nullRenderer, "QuellwynTestNullRenderer");
        sym(h.setParameters, "QuellwynTestSetParameters");
        sym(h.liveRenderers, "QuellwynTestLiveRenderers");
        sym(h.renderersAtUnload, "QuellwynTestRenderersAtUnload");
        return h;
    }();
    return hooks;
}

std::optional<std::string> StereoEngineHooks::folder() const {
    char buf[1024];
    int r = lastFolder(buf, sizeof buf);
    if (r < 0) return std::string("<none>");
    if (r == 0) return std::nullopt;
    return std::string(buf);
}

const TavrelD3d11CpuApi& cpuDevice() { return *tavrel_d3d11_cpu_api(); }

// The handler receives the plug-in's outgoing calls. Each one is stored with its raw bytes, and
// with method and arguments only if decoding succeeds, so an undecodable call is kept with an
// empty method. Every call with a reply callback gets an empty reply.
PluginChannel::PluginChannel() : _engine(std::make_unique<engine::Engine>(64, 64, QString())) {
    _engine->messenger()->setMessageHandler(
        "depth_lift", [this](const ByteBuffer& message, engine::BinaryReply reply) {
            auto decoded = engine::StandardMethodCodec::decodeMethodCall(message);
            {
                std::lock_guard g(_mutex);
                IncomingCall c;
                c.bytes = message;
                if (decoded.ok()) {
                    c.method = decoded.value->method;
                    c.arguments = decoded.value->arguments;
                }
                _calls.push_back(std::move(c));
            }
            if (reply) reply(ByteBuffer());
        });
    DepthLiftPluginCApiRegisterWithRegistrar(_engine->registrarForPlugin("depth_lift"));
}

// Shutting down in the body, before any member is destroyed, matters because _engine is declared
// first and destroyed last, after the _mutex and _calls its handler uses.
PluginChannel::~PluginChannel() { shutdown(); }

// Called by tests and again by the destructor, so in those cases the engine is asked to shut down
// twice.
void PluginChannel::shutdown() {
    if (_engine) _engine->shutdown();
}

// If no reply arrives within 10000 ms, the empty buffer is returned.
ByteBuffer PluginChannel::sendRaw(const ByteBuffer& bytes) {
    bool done = false;
    ByteBuffer reply;
    _engine->messenger()->send("depth_lift", bytes, [&](const ByteBuffer& r) {
        reply = r;
        done = true;
    });
    spinUntil([&] { return done; }, 10000);
    return reply;
}

// An empty or undecodable reply envelope gives a default-constructed MethodReply.
engine::MethodReply PluginChannel::call(const std::string& method,
                                        const EncodableValue& arguments) {
    ByteBuffer reply = sendRaw(engine::StandardMethodCodec::encodeMethodCall(method, arguments));
    auto decoded = engine::StandardMethodCodec::decodeEnvelope(reply);
    return decoded.ok() ? *decoded.value : engine::MethodReply{};
}

// Counts are cumulative over the channel's life, so n is a total, not n new calls; callers pass
// before + 1 to wait for one more.
bool PluginChannel::waitForCalls(const std::string& method, size_t n, int timeoutMs) {
    return spinUntil([&] { return callCount(method) >= n; }, timeoutMs);
}

// Copies are taken under the lock, so the result stays valid while the handler keeps appending.
std::vector<IncomingCall> PluginChannel::calls(const std::string& method) const {
    std::lock_guard g(_mutex);
    std::vector<IncomingCall> out;
    for (const auto& c : _calls)
        if (c.method == method) out.push_back(c);
    return out;
}

// Copies every matching call only to count them.
size_t PluginChannel::callCount(const std::string& method) const { return calls(method).size(); }

// Painting into a throwaway 8x8 canvas is retried until paintTexture reports success. The frame is
// then read with currentFrame whether or not the wait timed out.
QImage PluginChannel::frameOf(int64_t textureId, int timeoutMs) {
    QImage canvas(8, 8, QImage::Format_ARGB32);
    spinUntil(
        [&] {
            QPainter p(&canvas);
            return _engine->textures()->paintTexture(p, textureId, QRectF(0, 0, 8, 8));
        },
        timeoutMs);
    return _engine->textures()->currentFrame(textureId);
}

// insertOrAssign means a repeated key keeps its last value.
EncodableMap args(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
    EncodableMap m;
    for (const auto& [k, v] : entries) m.insertOrAssign(EncodableValue(k), v);
    return m;
}

// Row-major RGBA, with width * height copies of the same four bytes: solidPicture(2, 1, 9, 9, 9)
// gives 8 bytes, all 9 except 255 at positions 3 and 7.
std::vector<uint8_t> solidPicture(int width, int height, uint8_t r, uint8_t g, uint8_t b,
                                  uint8_t a) {
    std::vector<uint8_t> out;
    for (int i = 0; i < width * height; ++i) out.insert(out.end(), {r, g, b, a});
    return out;
}

// Every field must be present and int64, and rect must be a map; any miss gives nullopt rather
// than a partial result. rect's other keys are not read.
std::optional<ResizeCall> readResize(const IncomingCall& c) {
    const auto* m = c.arguments.getIf<EncodableMap>();
    if (!m) return std::nullopt;
    const auto* h = m->find("handle");
    const auto* id = m->find("id");
    const auto* rect = m->find("rect");
    if (!h || !id || !rect || !rect->getIf<EncodableMap>()) return std::nullopt;
    const auto* rm = rect->getIf<EncodableMap>();
    const auto* w = rm->find("width");
    const auto* hh = rm->find("height");
    if (!w || !hh || !h->is<int64_t>() || !id->is<int64_t>() || !w->is<int64_t>() ||
        !hh->is<int64_t>())
        return std::nullopt;
    return ResizeCall{*h->getIf<int64_t>(), *id->getIf<int64_t>(), *w->getIf<int64_t>(),
                      *hh->getIf<int64_t>()};
}

// Both keys are needed, handle as int64 and result as bool; anything else gives nullopt.
std::optional<std::pair<int64_t, bool>> readFinish(const IncomingCall& c) {
    const auto* m = c.arguments.getIf<EncodableMap>();
    if (!m) return std::nullopt;
    const auto* h = m->find("handle");
    const auto* r = m->find("result");
    if (!h || !r || !h->is<int64_t>() || !r->is<bool>()) return std::nullopt;
    return std::make_pair(*h->getIf<int64_t>(), *r->getIf<bool>());
}

// Lowercase, two digits per byte, single spaces between: {0x00, 0xff} gives "00 ff", the form
// hexBytes reads back.
std::string toHex(const ByteBuffer& b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i) out.push_back(' ');
        out.push_back(digits[b[i] >> 4]);
        out.push_back(digits[b[i] & 15]);
    }
    return out;
}

}  // namespace tavrel::test

namespace tavrel::test {

namespace {
// A raw owned pointer, so sharedChannel can create it lazily and the environment can delete it
// after the last test.
PluginChannel* shared = nullptr;

class SharedChannelEnvironment : public ::testing::Environment {
public:
    // Deleting the channel shuts its engine down; resetting the pointer lets a later sharedChannel
    // call build a new one.
    void TearDown() override {
        delete shared;
        shared = nullptr;
    }
};
// gtest takes ownership of the environment; registering it at static initialization puts it in
// place before the tests run.
const auto* environment = ::testing::AddGlobalTestEnvironment(new SharedChannelEnvironment);
}  // namespace

// The first caller pays for the load: it sends LoadEngine with cacheDir "shared" and waits up to
// 10 s for LoadEngineFinish. A timeout is not reported, so the channel is returned either way.
PluginChannel& sharedChannel() {
    if (!shared) {
        shared = new PluginChannel;
        shared->call("LoadEngine", EncodableValue(args({{"cacheDir", EncodableValue("shared")}})));
        shared->waitForCalls("LoadEngineFinish", 1);
    }
    return *shared;
}

// Splits on whitespace and parses each token as base 16, keeping the low byte: "1f 20" gives {31,
// 32}. A non-hex token makes std::stoul throw.
engine::ByteBuffer hexBytes(const std::string& hex) {
    engine::ByteBuffer out;
    std::istringstream in(hex);
    std::string pair;
    while (in >> pair) out.push_back(uint8_t(std::stoul(pair, nullptr, 16)));
    return out;
}

// The text's bytes exactly, with no length prefix or terminator.
engine::ByteBuffer asciiBytes(const std::string& text) {
    return engine::ByteBuffer(text.begin(), text.end());
}

// Takes the left side by value, so chains like a + b + c append into one buffer that is passed
// along.
engine::ByteBuffer operator+(engine::ByteBuffer a, const engine::ByteBuffer& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace tavrel::test
