#pragma once

// The conversion plug-in through its real channel: an offscreen engine, the plug-in
// registered by its C entry, call bytes sent on the app end, and what comes back recorded
// (replies, the plug-in's own calls, the lines written to fd 1 and 2).
#include <QImage>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "abi/d3d11_cpu_abi.h"
#include "engine/engine.h"
#include "engine/standard_codec.h"

namespace tavrel::test {

// Redirects fd 1 and 2 into files while it lives; the text is echoed back when it goes.
class OutputCapture {
public:
    OutputCapture();
    ~OutputCapture();
    // Every complete line written so far to fd 1 (out) or 2 (err).
    std::vector<std::string> outLines() const;
    std::vector<std::string> errLines() const;
    bool hasLine(const std::string& line) const;  // on either stream
    int countLines(const std::string& line) const;

private:
    std::string read(int which) const;
    int _saved[2] = {-1, -1};
    std::string _paths[2];
};

// The stereo engine's test hooks, found in the library the plug-in loaded.
struct StereoEngineHooks {
    static StereoEngineHooks& get();
    int (*loadCount)() = nullptr;
    int (*unloadCount)() = nullptr;
    int (*lastFolder)(char*, size_t) = nullptr;
    void (*setLoadDelayMs)(int) = nullptr;
    void (*holdLoad)(int) = nullptr;
    int (*loadsWaiting)() = nullptr;
    void (*holdRender)(int) = nullptr;
    int (*rendersWaiting)() = nullptr;
    void (*nullRenderer)(int) = nullptr;
    void (*setParameters)(double, double) = nullptr;
    int (*liveRenderers)() = nullptr;
    int (*renderersAtUnload)() = nullptr;       // -1 before an unload
    std::optional<std::string> folder() const;  // nullopt: no folder; "<none>" before a load
};

const TavrelD3d11CpuApi& cpuDevice();

struct IncomingCall {
    std::string method;
    engine::EncodableValue arguments;
    engine::ByteBuffer bytes;
};

class PluginChannel {
public:
    PluginChannel();
    ~PluginChannel();

    engine::Engine& engine() { return *_engine; }

    // Sends call bytes on the app end; the reply bytes (empty: not implemented).
    engine::ByteBuffer sendRaw(const engine::ByteBuffer& bytes);
    engine::MethodReply call(const std::string& method,
                             const engine::EncodableValue& arguments = {});

    // Waits (spinning the event loop) until `n` calls of this method have come in.
    bool waitForCalls(const std::string& method, size_t n, int timeoutMs = 10000);
    std::vector<IncomingCall> calls(const std::string& method) const;
    size_t callCount(const std::string& method) const;

    // The current frame of a texture, fetched on the engine's raster thread.
    QImage frameOf(int64_t textureId, int timeoutMs = 5000);

    // Shuts the engine down (destroys the plug-in) now.
    void shutdown();

private:
    std::unique_ptr<engine::Engine> _engine;
    mutable std::mutex _mutex;
    std::vector<IncomingCall> _calls;
};

// Argument maps as the app builds them.
engine::EncodableMap args(
    std::initializer_list<std::pair<const char*, engine::EncodableValue>> entries);
std::vector<uint8_t> solidPicture(int width, int height, uint8_t r, uint8_t g, uint8_t b,
                                  uint8_t a = 255);

// A "Resize" call's fields.
struct ResizeCall {
    int64_t handle = 0, id = 0, width = 0, height = 0;
};
std::optional<ResizeCall> readResize(const IncomingCall& c);
std::optional<std::pair<int64_t, bool>> readFinish(const IncomingCall& c);

std::string toHex(const engine::ByteBuffer& b);

}  // namespace tavrel::test

namespace tavrel::test {

// One channel for the cases that only need a loaded engine: the engine loads and unloads
// once per process, so a plug-in destroyed in between would leave later cases without it.
// Made on first use, with the engine loaded; destroyed after the last case.
PluginChannel& sharedChannel();

// Bytes from "07 0a" hex pairs and quoted ASCII: hexBytes("07 02") + asciiBytes("id").
engine::ByteBuffer hexBytes(const std::string& hex);
engine::ByteBuffer asciiBytes(const std::string& text);
engine::ByteBuffer operator+(engine::ByteBuffer a, const engine::ByteBuffer& b);

}  // namespace tavrel::test
