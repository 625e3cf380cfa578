/*
 * Loads a stereo engine library from the plug-in's own folder and wraps each renderer it creates
 * in an IMediaTranspose. One process-wide EngineState, guarded by its mutex and condition
 * variable, links the three exported functions. LoadMediaTransposeEngine binds and loads the
 * engine once. CreateMediaTranspose waits, up to the set time, for that load.
 * UnloadMediaTransposeEngine clears the loaded flag and then waits until every renderer counted in
 * liveRenderers has been released through its wrapper. The engine_state functions let the plug-in
 * abandon or resume those waits and let tests change the wait.
 */
#include "plugins/depth_lift/media_transpose.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "plugins/depth_lift/seam/module.h"

namespace tavrel::depth_lift {
namespace {

// The engine state of the process: one instance, never destroyed.
struct EngineState {
    std::mutex mutex;
    std::condition_variable cv;
    // Atomic because UnloadMediaTransposeEngine and engine_state::loaded read it before taking the
    // mutex.
    std::atomic<bool> loaded{false};  // also read without the mutex
    std::once_flag loadOnce;
    std::once_flag unloadOnce;
    bool abandoned = false;
    int liveRenderers = 0;  // wrappers that still hold an engine renderer
    std::chrono::milliseconds wait{10000};
    LoadStereoEngineFn load = nullptr;
    UnloadStereoEngineFn unload = nullptr;
    CreateStereoRendererFn create = nullptr;
};

EngineState& state() {
    // Allocated on the heap and never deleted, so the mutex and counter are still there for a
    // wrapper released during static destruction.
    static auto* s = new EngineState;
    return *s;
}

// Resolves the engine's three functions from the library beside the plug-in, by full path.
bool bindEngine(EngineState& s) {
    seam::ModuleApi& m = seam::moduleApi();
    const std::string folder = m.ownFolder();
    if (folder.empty()) {
        std::fprintf(stderr,
                     "depth_lift: stereo engine not loaded: the plug-in's folder is unknown\n");
        return false;
    }
    std::string path = folder;
    // A separator is added only when missing, so "/opt/app" becomes "/opt/app/libQuellwyn.so".
    if (path.back() != m.separator()) path.push_back(m.separator());
#ifdef _WIN32
    path += "Quellwyn.dll";
#else
    path += "libQuellwyn.so";
#endif
    void* lib = m.load(path);
    // Symbols are looked up only when the library opened; otherwise the three pointers stay null
    // and the check below refuses.
    if (lib) {
        s.load = reinterpret_cast<LoadStereoEngineFn>(m.symbol(lib, "LoadStereoEngine"));
        s.unload = reinterpret_cast<UnloadStereoEngineFn>(m.symbol(lib, "UnloadStereoEngine"));
        s.create = reinterpret_cast<CreateStereoRendererFn>(m.symbol(lib, "CreateStereoRenderer"));
    }
    if (!s.load || !s.unload || !s.create) {
        std::fprintf(stderr, "depth_lift: stereo engine not loaded: %s\n", path.c_str());
        return false;
    }
    return true;
}

class MediaTranspose final : public torvin::IMediaTranspose {
public:
    // r is null when the engine's create failed; every method then does nothing.
    explicit MediaTranspose(StereoRenderer* r) : _renderer(r) {}
    void SetDevice(void* device, void* context) override {
        if (_renderer) _renderer->table->setDevice(_renderer, device, context);
    }
    void SetSize(uint32_t w, uint32_t h) override {
        if (_renderer) _renderer->table->setSize(_renderer, w, h);
    }
    void Render(void* source, void* target) override {
        if (_renderer) _renderer->table->render(_renderer, source, target, 1);
    }
    void PassThrough(uintptr_t a, uintptr_t b, uintptr_t c) override {
        if (_renderer) _renderer->table->passThrough(_renderer, a, b, c);
    }
    void Release() override {
        // The pointer is cleared first, so a second Release returns at once and liveRenderers
        // drops only once per renderer.
        StereoRenderer* r = _renderer;
        _renderer = nullptr;
        if (!r) return;
        r->table->release(r);
        EngineState& s = state();
        // Decremented under the mutex with a notify, so an unload blocked waiting for zero wakes
        // and sees the new count.
        std::lock_guard g(s.mutex);
        --s.liveRenderers;
        s.cv.notify_all();
    }

private:
    StereoRenderer* _renderer;
};

}  // namespace

namespace engine_state {
void abandonWaits() {
    EngineState& s = state();
    std::lock_guard g(s.mutex);
    s.abandoned = true;
    s.cv.notify_all();
}
void resumeWaits() {
    EngineState& s = state();
    std::lock_guard g(s.mutex);
    s.abandoned = false;
}
bool loaded() { return state().loaded.load(); }
bool waitsAbandoned() {
    EngineState& s = state();
    std::lock_guard g(s.mutex);
    return s.abandoned;
}
void setWaitForTest(std::chrono::milliseconds wait) {
    EngineState& s = state();
    std::lock_guard g(s.mutex);
    s.wait = wait;
}
}  // namespace engine_state

}  // namespace tavrel::depth_lift

using tavrel::depth_lift::EngineState;
using tavrel::depth_lift::state;

extern "C" void LoadMediaTransposeEngine(const char* cacheDir) {
    std::fprintf(stdout, "LoadMediaTransposeEngine cacheDir: %s\n", cacheDir ? cacheDir : "null");
    std::fflush(stdout);
    EngineState& s = state();
    // call_once counts a lambda that returns normally as done, so a failed bind is never retried
    // in this process: loaded stays false, and creators time out or are abandoned.
    std::call_once(s.loadOnce, [&] {
        std::lock_guard g(s.mutex);
        if (s.loaded.load()) return;
        if (!tavrel::depth_lift::bindEngine(s)) return;
        s.load(cacheDir);
        s.loaded = true;
        s.cv.notify_all();
    });
}

extern "C" void UnloadMediaTransposeEngine(void) {
    EngineState& s = state();
    if (!s.loaded.load()) return;
    std::call_once(s.unloadOnce, [&] {
        std::unique_lock g(s.mutex);
        if (!s.loaded.load()) return;
        // New creators wait from here on; renderers handed out are released before the
        // engine goes.
        s.loaded = false;
        s.cv.notify_all();
        // The wait releases the mutex, which lets Release take it and lower the count; s.unload
        // then runs with the mutex held, so no creator can get a renderer during it.
        s.cv.wait(g, [&] { return s.liveRenderers == 0; });
        s.unload();
    });
}

extern "C" torvin::IMediaTranspose* CreateMediaTranspose(void) {
    EngineState& s = state();
    std::unique_lock g(s.mutex);
    const auto now = std::chrono::steady_clock::now();
    // Caps the deadline so now + wait cannot overflow: a wait longer than what is left before
    // time_point::max waits without end.
    const auto deadline = s.wait >= std::chrono::steady_clock::time_point::max() - now
                              ? std::chrono::steady_clock::time_point::max()
                              : now + s.wait;
    // The loop re-checks after every wake-up, so spurious wakes and notifies that leave the engine
    // unloaded go back to waiting. It returns null on abandonment, or on timeout when the engine
    // is still not loaded.
    while (!s.loaded.load()) {
        if (s.abandoned) return nullptr;
        if (s.cv.wait_until(g, deadline) == std::cv_status::timeout && !s.loaded.load())
            return nullptr;
    }
    if (s.abandoned) return nullptr;
    // create runs under the mutex, so no unload can start between the loaded check and the count.
    // A null renderer is not counted but is still wrapped.
    StereoRenderer* r = s.create();
    if (r) ++s.liveRenderers;
    return new tavrel::depth_lift::MediaTranspose(r);
}
