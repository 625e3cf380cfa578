#include "standins/kestrune/kestrune_plugin.h"

#include <mpv/client.h>
#include <mpv/render.h>

#include <QLibrary>
#include <QWidget>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "standins/kestrune/frame_filter.h"

namespace tavrel::kestrune {

using engine::EncodableMap;
using engine::EncodableValue;

namespace {

constexpr int kMaxSide = 16384;

void errorLine(const std::string& text) {
    std::fprintf(stderr, "kestrune: %s\n", text.c_str());
    std::fflush(stderr);
}

// The player core's functions the output uses, from its library loaded at run time.
struct CoreApi {
    decltype(&mpv_render_context_create) renderCreate = nullptr;
    decltype(&mpv_render_context_set_update_callback) setUpdateCallback = nullptr;
    decltype(&mpv_render_context_update) renderUpdate = nullptr;
    decltype(&mpv_render_context_render) render = nullptr;
    decltype(&mpv_render_context_free) renderFree = nullptr;
    decltype(&mpv_create_client) createClient = nullptr;
    decltype(&mpv_destroy) destroy = nullptr;
    decltype(&mpv_observe_property) observe = nullptr;
    decltype(&mpv_wait_event) waitEvent = nullptr;
    decltype(&mpv_set_wakeup_callback) setWakeup = nullptr;
    decltype(&mpv_set_property_string) setPropertyString = nullptr;
    decltype(&mpv_error_string) errorString = nullptr;
    bool loaded = false;
    std::string problem;

    void load(const char* name) {
        // One library object per name, never unloaded: outputs of later engines in the
        // process find the core their name asks for, not the first one loaded.
        static std::map<std::string, QLibrary*> libraries;
        QLibrary*& library = libraries[name];
        if (!library) library = new QLibrary(QString::fromUtf8(name));
        if (!library->load()) {
            problem =
                "the player core could not be loaded: " + library->errorString().toStdString();
            return;
        }
        bool ok = true;
        auto get = [&](auto& fn, const char* symbol) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(library->resolve(symbol));
            ok = ok && fn;
        };
        get(renderCreate, "mpv_render_context_create");
        get(setUpdateCallback, "mpv_render_context_set_update_callback");
        get(renderUpdate, "mpv_render_context_update");
        get(render, "mpv_render_context_render");
        get(renderFree, "mpv_render_context_free");
        get(createClient, "mpv_create_client");
        get(destroy, "mpv_destroy");
        get(observe, "mpv_observe_property");
        get(waitEvent, "mpv_wait_event");
        get(setWakeup, "mpv_set_wakeup_callback");
        get(setPropertyString, "mpv_set_property_string");
        get(errorString, "mpv_error_string");
        loaded = ok;
        if (!ok) problem = "the player core lacks its render interface";
    }
};

std::optional<int64_t> decimal(const std::string& text) {
    int64_t v = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v);
    if (text.empty() || r.ec != std::errc() || r.ptr != end) return std::nullopt;
    return v;
}

struct BadArgument {
    std::string key;
    std::string why;
};

const EncodableMap& mapOf(const EncodableValue& v, const char* key) {
    const auto* m = v.getIf<EncodableMap>();
    if (!m) throw BadArgument{key, "must be a map"};
    return *m;
}

std::string textAt(const EncodableMap& m, const char* key) {
    const auto* v = m.find(key);
    const auto* s = v ? v->getIf<std::string>() : nullptr;
    if (!s) throw BadArgument{key, "must be a text"};
    return *s;
}

// A side of the output: "null" (or absent) takes the video's, else 1 to 16384.
std::optional<int> sideAt(const EncodableMap& m, const char* key) {
    const auto* v = m.find(key);
    if (!v || v->isNull()) return std::nullopt;
    const auto* s = v->getIf<std::string>();
    if (!s) throw BadArgument{key, "must be a decimal text"};
    if (*s == "null") return std::nullopt;
    const auto n = decimal(*s);
    if (!n || *n < 1 || *n > kMaxSide)
        throw BadArgument{key, "must be a whole number from 1 to 16384"};
    return int(*n);
}

// Whether every pixel's fourth byte (RGBA, packed) is 0xFF.
bool isOpaque(const uint8_t* pixels, int width, int height) {
    const std::size_t n = std::size_t(width) * std::size_t(height);
    uint8_t all = 0xFF;
    for (std::size_t i = 0; i < n; ++i) all &= pixels[i * 4 + 3];
    return all == 0xFF;
}

}  // namespace

// A rendered frame: 4 bytes a pixel, rows packed.
struct Frame {
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    bool bgra = false;  // B, G, R, A bytes, else R, G, B, A
};

// The frames an output is done with, for its render thread to write into again. A frame
// comes back from whichever thread last let go of it (the engine's, the UI thread), also
// after its output is gone, so the pool is shared and takes no other lock.
struct FramePool {
    std::mutex lock;
    std::vector<std::unique_ptr<Frame>> free;
    // Frames in flight are a handful (the shown one, the newest, the one being written);
    // more kept would only be memory.
    static constexpr std::size_t kept = 2;

    std::unique_ptr<Frame> take() {
        std::lock_guard g(lock);
        if (free.empty()) return std::make_unique<Frame>();
        auto f = std::move(free.back());
        free.pop_back();
        return f;
    }
    // The frame as a shared one that comes back here when its last holder lets go.
    static std::shared_ptr<const Frame> share(std::unique_ptr<Frame> frame,
                                              std::shared_ptr<FramePool> pool) {
        return std::shared_ptr<const Frame>(frame.release(), [pool](const Frame* f) {
            std::unique_ptr<Frame> back(const_cast<Frame*>(f));
            std::lock_guard g(pool->lock);
            if (pool->free.size() < kept) pool->free.push_back(std::move(back));
        });
    }
};

// One output: a render context of the player core, a texture, and the thread that renders.
struct Output {
    int64_t handle = 0;
    int64_t textureId = -1;
    mpv_handle* client = nullptr;  // the output's own client of the player core
    mpv_render_context* render = nullptr;
    std::unique_ptr<engine::TextureVariant> texture;
    std::optional<int> requestedWidth, requestedHeight;

    std::mutex lock;
    std::condition_variable wake;
    bool update = false;
    bool stopping = false;
    int videoWidth = 0, videoHeight = 0;  // from the output's client (render thread)
    FilterUniforms uniforms;
    bool transpose = false;
    bool attributesChanged = true;

    // Frames are handed over to the engine, which shows them as they are and lets go of
    // each once it no longer shows it: `ready` is the newest complete frame, `front` the one
    // the engine took last (what its callback answers), and a frame comes back to `pool`
    // when its last holder lets go. The thread renders into a frame nobody holds.
    std::shared_ptr<FramePool> pool = std::make_shared<FramePool>();
    std::shared_ptr<const Frame> ready, front;
    engine::PixelBuffer handed;  // the callback's answer, for `front`
    bool fresh = false;
    // Frames completed by the render thread, and those of them the engine took; the rest
    // were replaced by a newer one before the engine came for them.
    std::int64_t rendered = 0, handedOver = 0;
    std::vector<uint8_t> scratch;

    std::thread thread;
    bool firstFrameSent = false;
    bool renderFailed = false;  // render thread
    bool hasFrame = false;      // render thread: the core has shown a frame to draw again
    // Render thread: whether the core writes an opaque fourth byte in "rgba", as seen in the
    // first frame rendered straight into the texture.
    enum class Alpha { unknown, filled, missing } alphaRendered = Alpha::unknown;
    // Render thread: whether the core renders B, G, R, A, the byte order of the engine's
    // frames (which then shows them as they are), as found at the first render.
    enum class Order { unknown, bgra, rgba } order = Order::unknown;
};

struct KestrunePlugin::Impl {
    engine::PluginRegistrar* registrar = nullptr;
    // Loaded at the first output, not at registration: the player core is a large library
    // with a long tail of dependencies, and by the time an output is asked for the app has
    // loaded it already.
    CoreApi api;
    std::string coreLibrary;
    bool coreTried = false;
    const CoreApi& core() {
        if (!coreTried) {
            coreTried = true;
            api.load(coreLibrary.c_str());
        }
        return api;
    }
    std::unique_ptr<engine::MethodChannel> channel;
    std::unique_ptr<engine::EventChannel> events;
    std::shared_ptr<std::mutex> sinkLock = std::make_shared<std::mutex>();
    std::shared_ptr<std::unique_ptr<engine::EventSink>> sink =
        std::make_shared<std::unique_ptr<engine::EventSink>>();
    std::map<int64_t, mpv_handle*> players;              // UI thread
    std::map<int64_t, std::unique_ptr<Output>> outputs;  // UI thread
    TavrelPlayerTable table{};

    void sendEvent(EncodableMap event) {
        std::lock_guard g(*sinkLock);
        if (*sink) (*sink)->success(EncodableValue(std::move(event)));
    }
    // A creation that cannot be served: the line, the error answer and the event a listener
    // of the outputs' life sees, with the same reason.
    void failCreation(int64_t handle, const std::string& why, engine::MethodResult& result) {
        errorLine(why);
        result.error("unavailable", why);
        sendFailure(handle, why);
    }
    void sendFailure(int64_t handle, const std::string& why) {
        sendEvent(EncodableMap{
            {"event", "failure"}, {"handle", EncodableValue(handle)}, {"message", why}});
    }

    void handle(const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result);
    void create(const EncodableMap& args, engine::MethodResult& result);
    void setAttributes(const EncodableMap& args, bool filter, engine::MethodResult& result);
    void dispose(int64_t handle);
    void renderLoop(Output* out);
    Output* outputOf(const EncodableMap& args);
};

Output* KestrunePlugin::Impl::outputOf(const EncodableMap& args) {
    const auto handle = decimal(textAt(args, "handle"));
    if (!handle) throw BadArgument{"handle", "must be a decimal text"};
    const auto it = outputs.find(*handle);
    if (it == outputs.end()) throw BadArgument{"handle", "has no output"};
    return it->second.get();
}

void KestrunePlugin::Impl::handle(const engine::MethodCall& call,
                                  std::unique_ptr<engine::MethodResult> result) {
    try {
        if (call.method == "VideoOutputManager.Create") {
            create(mapOf(call.arguments, "arguments"), *result);
        } else if (call.method == "VideoOutputManager.SetVideoFilterAttributes") {
            setAttributes(mapOf(call.arguments, "arguments"), true, *result);
        } else if (call.method == "VideoOutputManager.SetTransposeAttributes") {
            setAttributes(mapOf(call.arguments, "arguments"), false, *result);
        } else if (call.method == "VideoOutputManager.Dispose") {
            const auto handle = decimal(textAt(mapOf(call.arguments, "arguments"), "handle"));
            if (!handle) throw BadArgument{"handle", "must be a decimal text"};
            dispose(*handle);
            result->success();
        } else if (call.method == "Utils.EnterNativeFullscreen" ||
                   call.method == "Utils.ExitNativeFullscreen") {
            QWidget* view = registrar ? registrar->view() : nullptr;
            if (QWidget* window = view ? view->window() : nullptr) {
                if (call.method == "Utils.EnterNativeFullscreen")
                    window->showFullScreen();
                else
                    window->showNormal();
            }
            result->success();
        } else {
            result->notImplemented();
        }
    } catch (const BadArgument& bad) {
        errorLine(call.method + ": " + bad.key + " " + bad.why);
        result->error("invalid_argument", bad.key + " " + bad.why);
    } catch (const std::exception& e) {
        // Nothing leaves for the engine's dispatch: the caller hears of the failure.
        errorLine(call.method + " failed: " + e.what());
        if (!result->answered()) result->error("failed", e.what());
    } catch (...) {
        errorLine(call.method + " failed");
        if (!result->answered()) result->error("failed", "unknown error");
    }
}

void KestrunePlugin::Impl::create(const EncodableMap& args, engine::MethodResult& result) {
    const auto handle = decimal(textAt(args, "handle"));
    if (!handle) throw BadArgument{"handle", "must be a decimal text"};
    const auto player = players.find(*handle);
    if (player == players.end()) throw BadArgument{"handle", "names no registered player"};
    if (outputs.count(*handle)) throw BadArgument{"handle", "has an output already"};
    const auto* configValue = args.find("configuration");
    EncodableMap none;
    const EncodableMap& config =
        configValue && !configValue->isNull() ? mapOf(*configValue, "configuration") : none;
    auto out = std::make_unique<Output>();
    out->handle = *handle;
    out->requestedWidth = sideAt(config, "width");
    out->requestedHeight = sideAt(config, "height");
    if (const auto* filter = config.find("video_filter"); filter && !filter->isNull())
        (void)mapOf(*filter, "video_filter");

    if (!core().loaded) {
        failCreation(*handle, api.problem, result);
        return;
    }
    out->client = api.createClient(player->second, "kestrune");
    if (!out->client) {
        failCreation(*handle, "no client of the player core", result);
        return;
    }
    // The picture is stretched to the output; the filter places it.
    api.setPropertyString(out->client, "keepaspect", "no");
    api.observe(out->client, 1, "width", MPV_FORMAT_INT64);
    api.observe(out->client, 2, "height", MPV_FORMAT_INT64);

    char apiType[] = MPV_RENDER_API_TYPE_SW;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, apiType},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (const int rc = api.renderCreate(&out->render, out->client, params); rc < 0) {
        const std::string why = std::string("no software render context: ") + api.errorString(rc);
        api.destroy(out->client);
        failCreation(*handle, why, result);
        return;
    }
    Output* raw = out.get();
    out->texture = std::make_unique<engine::TextureVariant>(
        engine::PixelBufferTexture([raw](size_t, size_t) -> const engine::PixelBuffer* {
            std::lock_guard g(raw->lock);
            if (raw->fresh) {
                raw->front = std::move(raw->ready);
                raw->fresh = false;
                ++raw->handedOver;
                const Frame& f = *raw->front;
                raw->handed = engine::PixelBuffer{
                    f.pixels.data(),
                    std::size_t(f.width),
                    std::size_t(f.height),
                    f.bgra ? engine::PixelFormat::bgra8888 : engine::PixelFormat::rgba8888,
                    true,
                    raw->front};
            }
            return raw->front ? &raw->handed : nullptr;
        }));
    out->textureId = registrar->textureRegistrar()->registerTexture(out->texture.get());
    if (out->textureId < 0) {
        api.renderFree(out->render);
        api.destroy(out->client);
        failCreation(*handle, "the engine has shut down", result);
        return;
    }
    // Called by the core on its threads, through C: nothing may leave it.
    auto wakeup = [](void* context) noexcept {
        auto* o = static_cast<Output*>(context);
        try {
            std::lock_guard g(o->lock);
            o->update = true;
        } catch (...) {
            return;
        }
        o->wake.notify_one();
    };
    api.setUpdateCallback(out->render, wakeup, raw);
    api.setWakeup(out->client, wakeup, raw);
    outputs[*handle] = std::move(out);
    raw->thread = std::thread([this, raw] {
        // The thread's own boundary: a failure ends the output's rendering, not the process.
        try {
            renderLoop(raw);
        } catch (const std::exception& e) {
            errorLine(std::string("render thread failed: ") + e.what());
        } catch (...) {
            errorLine("render thread failed");
        }
    });

    result.success();
    // The texture without a size: the app takes a positive size for its first frame, which
    // comes with the frame itself (below, in the render loop).
    channel->invokeMethod(
        "VideoOutput.Resize",
        EncodableMap{
            {"handle", EncodableValue(*handle)},
            {"id", EncodableValue(raw->textureId)},
            {"rect", EncodableMap{{"left", 0.0}, {"top", 0.0}, {"width", 0.0}, {"height", 0.0}}}});
    sendEvent(EncodableMap{{"event", "created"},
                           {"handle", EncodableValue(*handle)},
                           {"id", EncodableValue(raw->textureId)}});
}

void KestrunePlugin::Impl::setAttributes(const EncodableMap& args, bool filter,
                                         engine::MethodResult& result) {
    Output* out = outputOf(args);
    const auto* configValue = args.find("configuration");
    if (!configValue) throw BadArgument{"configuration", "is missing"};
    const EncodableMap& config = mapOf(*configValue, "configuration");
    if (filter) {
        std::map<std::string, std::string> values;
        for (const auto& [key, value] : config) {
            const auto* k = key.getIf<std::string>();
            const auto* v = value.getIf<std::string>();
            if (!k) throw BadArgument{"configuration", "keys must be texts"};
            if (!v) throw BadArgument{*k, "must be a number text"};
            values[*k] = *v;
        }
        std::string bad;
        const auto uniforms = readUniforms(values, bad);
        if (!uniforms) throw BadArgument{bad, "must be a known uniform with a finite number"};
        std::lock_guard g(out->lock);
        out->uniforms = *uniforms;
        out->attributesChanged = true;
    } else {
        bool support = false;
        bool to3d = false;
        for (const auto& [key, value] : config) {
            const auto* k = key.getIf<std::string>();
            if (!k) throw BadArgument{"configuration", "keys must be texts"};
            if (*k == "support_transpose" || *k == "transpose_to_3d") {
                const auto* b = value.getIf<bool>();
                if (!b) throw BadArgument{*k, "must be a bool"};
                (*k == "support_transpose" ? support : to3d) = *b;
            }
            // "parax_percent" and "zero_panel_percent" are kept by the engine's own
            // transposition; this output has zero parallax and ignores them.
        }
        std::lock_guard g(out->lock);
        out->transpose = support && to3d;
        out->attributesChanged = true;
    }
    out->wake.notify_one();
    result.success();
}

void KestrunePlugin::Impl::renderLoop(Output* out) {
    FrameTables tables;
    int tableWidth = 0, tableHeight = 0;
    RowPool pool(RowPool::defaultWorkers());  // joined when this thread ends
    // Attributes that changed since the tables were last made; kept until a frame is drawn
    // with them (before the first frame there is nothing to draw again).
    bool attributesChanged = false;
    for (;;) {
        FilterUniforms uniforms;
        bool transpose = false;
        {
            std::unique_lock l(out->lock);
            out->wake.wait(
                l, [out] { return out->update || out->attributesChanged || out->stopping; });
            if (out->stopping) return;
            out->update = false;
            attributesChanged = attributesChanged || out->attributesChanged;
            out->attributesChanged = false;
            uniforms = out->uniforms;
            transpose = out->transpose;
        }
        // The output's own events: the video's size, and each new file, whose first frame
        // reports its size again (the texture keeps the previous file's last frame until
        // then, so the app is told it has no picture now).
        while (mpv_event* e = api.waitEvent(out->client, 0)) {
            if (e->event_id == MPV_EVENT_NONE) break;
            if (e->event_id == MPV_EVENT_START_FILE) {
                out->hasFrame = false;
                if (out->firstFrameSent) {
                    out->firstFrameSent = false;
                    channel->invokeMethod(
                        "VideoOutput.Resize",
                        EncodableMap{
                            {"handle", EncodableValue(out->handle)},
                            {"id", EncodableValue(out->textureId)},
                            {"rect",
                             EncodableMap{{"left", 0}, {"top", 0}, {"width", 0}, {"height", 0}}}});
                }
                continue;
            }
            if (e->event_id != MPV_EVENT_PROPERTY_CHANGE) continue;
            const auto* p = static_cast<mpv_event_property*>(e->data);
            const int64_t v =
                p->format == MPV_FORMAT_INT64 && p->data ? *static_cast<int64_t*>(p->data) : 0;
            const int side = v > 0 && v <= kMaxSide ? int(v) : 0;
            (e->reply_userdata == 1 ? out->videoWidth : out->videoHeight) = side;
        }
        const uint64_t flags = api.renderUpdate(out->render);
        const int w = out->requestedWidth.value_or(out->videoWidth);
        const int h = out->requestedHeight.value_or(out->videoHeight);
        // A new frame, and also new attributes or a new size of the current one: while
        // paused the core sends no frame, and the picture must still follow every change
        // (the core draws its current frame again when asked).
        const bool changed = attributesChanged || w != tableWidth || h != tableHeight;
        if (!(flags & MPV_RENDER_UPDATE_FRAME) && !(out->hasFrame && changed)) continue;
        if (w <= 0 || h <= 0) continue;
        if (attributesChanged || w != tableWidth || h != tableHeight) {
            tables = makeTables(w, h, uniforms, transpose);
            tableWidth = w;
            tableHeight = h;
            attributesChanged = false;
        }
        // The picture squeezed into both halves and no filter: the core renders it at half
        // the width straight into the left half (its scaler makes the squeeze) and the rows
        // are copied into the right half, instead of a render at the whole width and a
        // gather of every pixel.
        const bool halves = transpose && uniforms == FilterUniforms{} && w % 2 == 0;
        std::unique_ptr<Frame> frame = out->pool->take();
        frame->pixels.resize(std::size_t(w) * std::size_t(h) * 4);
        frame->width = w;
        frame->height = h;
        uint8_t* target = frame->pixels.data();
        if (!tables.identity && !halves) {
            out->scratch.resize(frame->pixels.size());
            target = out->scratch.data();
        }
        int size[2] = {halves ? w / 2 : w, h};
        size_t stride = std::size_t(w) * 4;
        // The engine's byte order where the core has it, so the frame is shown as rendered;
        // "bgra"/"rgba" where the core fills the fourth byte (it does, opaque), so a frame
        // rendered straight in needs no pass of its own to set alpha, "bgr0"/"rgb0" otherwise.
        auto renderAs = [&](bool bgra) {
            const bool alpha = out->alphaRendered != Output::Alpha::missing;
            char name[5];
            std::memcpy(name, bgra ? (alpha ? "bgra" : "bgr0") : (alpha ? "rgba" : "rgb0"), 5);
            mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, size},
                                         {MPV_RENDER_PARAM_SW_FORMAT, name},
                                         {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                         {MPV_RENDER_PARAM_SW_POINTER, target},
                                         {MPV_RENDER_PARAM_INVALID, nullptr}};
            return api.render(out->render, params);
        };
        int rc = renderAs(out->order != Output::Order::rgba);
        if (out->order == Output::Order::unknown) {
            out->order = rc >= 0 ? Output::Order::bgra : Output::Order::rgba;
            if (rc < 0) rc = renderAs(false);
        }
        if (rc < 0) {
            // Said once per output: a core that cannot render one frame rarely renders the next.
            if (!out->renderFailed) {
                out->renderFailed = true;
                const std::string why = std::string("render failed: ") + api.errorString(rc);
                errorLine(why);
                sendFailure(out->handle, why);
            }
            continue;
        }
        frame->bgra = out->order == Output::Order::bgra;
        if (halves) {
            const std::size_t rowBytes = std::size_t(w) * 4, halfBytes = rowBytes / 2;
            uint8_t* pixels = frame->pixels.data();
            pool.run(h, [&](int first, int last) {
                for (int y = first; y < last; ++y) {
                    uint8_t* row = pixels + std::size_t(y) * rowBytes;
                    std::memcpy(row + halfBytes, row, halfBytes);
                }
            });
        }
        // Both byte orders keep alpha in the fourth byte, which is all the passes below touch.
        if (tables.identity || halves) {
            if (out->alphaRendered == Output::Alpha::unknown)
                out->alphaRendered = isOpaque(frame->pixels.data(), w, h) ? Output::Alpha::filled
                                                                          : Output::Alpha::missing;
            // "rgb0" leaves the fourth byte undefined: the picture is opaque.
            if (out->alphaRendered == Output::Alpha::missing)
                makeOpaque(frame->pixels.data(), w, h, &pool);
        } else {
            applyTables(tables, out->scratch.data(), frame->pixels.data(), w, h, &pool);
        }
        out->hasFrame = true;
        std::shared_ptr<const Frame> shared = FramePool::share(std::move(frame), out->pool);
        {
            std::lock_guard g(out->lock);
            // A newest frame the engine has not taken is replaced (and comes back to the pool
            // as `shared` goes, outside the lock).
            std::swap(out->ready, shared);
            out->fresh = true;
            ++out->rendered;
        }
        shared.reset();
        registrar->textureRegistrar()->markTextureFrameAvailable(out->textureId);
        if (!out->firstFrameSent) {
            out->firstFrameSent = true;
            channel->invokeMethod(
                "VideoOutput.Resize",
                EncodableMap{
                    {"handle", EncodableValue(out->handle)},
                    {"id", EncodableValue(out->textureId)},
                    {"rect", EncodableMap{{"left", 0}, {"top", 0}, {"width", w}, {"height", h}}}});
            sendEvent(EncodableMap{{"event", "firstFrame"},
                                   {"handle", EncodableValue(out->handle)},
                                   {"width", w},
                                   {"height", h}});
        }
    }
}

void KestrunePlugin::Impl::dispose(int64_t handle) {
    const auto it = outputs.find(handle);
    if (it == outputs.end()) return;
    std::unique_ptr<Output> out = std::move(it->second);
    outputs.erase(it);
    {
        std::lock_guard g(out->lock);
        out->stopping = true;
    }
    out->wake.notify_one();
    if (out->thread.joinable()) out->thread.join();
    api.renderFree(out->render);  // no update callback after this returns
    api.setWakeup(out->client, nullptr, nullptr);
    api.destroy(out->client);
    std::promise<void> done;
    registrar->textureRegistrar()->unregisterTexture(out->textureId, [&done] { done.set_value(); });
    done.get_future().wait();
    sendEvent(EncodableMap{{"event", "disposed"},
                           {"handle", EncodableValue(handle)},
                           {"rendered", EncodableValue(out->rendered)},
                           {"handedOver", EncodableValue(out->handedOver)}});
}

KestrunePlugin::KestrunePlugin(engine::PluginRegistrar* registrar, PluginOptions options)
    : _impl(std::make_unique<Impl>()) {
    Impl* impl = _impl.get();
    impl->registrar = registrar;
    impl->coreLibrary = options.coreLibrary ? options.coreLibrary : "";
    impl->channel =
        std::make_unique<engine::MethodChannel>(registrar->messenger(), "com.velkorin/kestrune");
    impl->channel->setMethodCallHandler(
        [impl](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
            impl->handle(call, std::move(result));
        });
    impl->events =
        std::make_unique<engine::EventChannel>(registrar->messenger(), "com.velkorin/event");
    impl->events->setStreamHandler(std::make_shared<engine::StreamHandlerFunctions>(
        [lock = impl->sinkLock, sink = impl->sink](const EncodableValue&,
                                                   std::unique_ptr<engine::EventSink> events)
            -> std::optional<engine::StreamHandlerError> {
            std::lock_guard g(*lock);
            *sink = std::move(events);
            return std::nullopt;
        },
        [lock = impl->sinkLock,
         sink = impl->sink](const EncodableValue&) -> std::optional<engine::StreamHandlerError> {
            std::lock_guard g(*lock);
            sink->reset();
            return std::nullopt;
        }));
    impl->table.size = sizeof(TavrelPlayerTable);
    impl->table.context = impl;
    // The table is called through C from the app: each entry catches what it meets and
    // answers the failure.
    impl->table.registerPlayer = [](void* context, int64_t handle, void* core) noexcept -> bool {
        try {
            auto* self = static_cast<Impl*>(context);
            if (!core) return false;
            const auto it = self->players.find(handle);
            if (it != self->players.end()) return it->second == core;
            self->players[handle] = static_cast<mpv_handle*>(core);
            return true;
        } catch (const std::exception& e) {
            errorLine(std::string("registerPlayer failed: ") + e.what());
        } catch (...) {
            errorLine("registerPlayer failed");
        }
        return false;
    };
    impl->table.unregisterPlayer = [](void* context, int64_t handle) noexcept {
        try {
            auto* self = static_cast<Impl*>(context);
            self->dispose(handle);
            self->players.erase(handle);
        } catch (const std::exception& e) {
            errorLine(std::string("unregisterPlayer failed: ") + e.what());
        } catch (...) {
            errorLine("unregisterPlayer failed");
        }
    };
    engine::publishFunctionTable(TAVREL_PLAYER_TABLE_NAME, &impl->table);
}

KestrunePlugin::~KestrunePlugin() {
    engine::publishFunctionTable(TAVREL_PLAYER_TABLE_NAME, nullptr);
    _impl->channel->setMethodCallHandler(nullptr);
    _impl->events->setStreamHandler(nullptr);
    while (!_impl->outputs.empty()) _impl->dispose(_impl->outputs.begin()->first);
    _impl->players.clear();
    std::lock_guard g(*_impl->sinkLock);
    _impl->sink->reset();
}

void KestrunePlugin::AttachToRegistrar(engine::PluginRegistrar* registrar, PluginOptions options) {
    if (!registrar) return;
    registrar->addPlugin(std::make_unique<KestrunePlugin>(registrar, options));
}

}  // namespace tavrel::kestrune

extern "C" void KestrunePluginCApiRegisterWithRegistrar(TavrelPluginRegistrarRef registrar) {
    // A C entry point: a failure is told and the host goes on without the plug-in.
    try {
        tavrel::kestrune::KestrunePlugin::AttachToRegistrar(
            tavrel::engine::PluginRegistrar::fromRef(registrar));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrune: registration failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "kestrune: registration failed\n");
    }
}
