// The stereo engine: a CPU 2D-to-3D renderer. Render reads the source view's picture and
// writes a side-by-side pair into the target view's texture, synchronously: the left eye in
// the first ⌈W/2⌉ columns, the right eye in the rest. Depth is a blend of the row (bottom
// near) and the inverted luma, box-blurred; each eye samples every second source column,
// shifted half the disparity in opposite directions.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "abi/d3d11_cpu_abi.h"
#include "abi/stereo_engine_abi.h"

#if defined(_WIN32)
#define QUELLWYN_EXPORT extern "C" __declspec(dllexport)
#else
#define QUELLWYN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

std::mutex stateMutex;
std::condition_variable stateCv;
int loads = 0;
int unloads = 0;
int loadsWaiting = 0;
int rendersWaiting = 0;
bool folderRecorded = false;
std::optional<std::string> lastFolder;
bool loadHeld = false;
bool renderHeld = false;
int loadDelayMs = 0;
bool nullRenderer = false;
double paramK = 0.02;
double paramZ = 0.5;
std::atomic<int> liveRenderers{0};
int renderersAtUnload = -1;

// The source picture while its texture is locked.
struct Picture {
    uint32_t width = 0, height = 0, rowPitch = 0;
    const uint8_t* data = nullptr;
    int red = 0, blue = 2;  // byte offsets of red and blue in a pixel
};

// One-dimensional box blur of radius r along rows or columns, edges clamped.
void boxBlur(std::vector<float>& v, uint32_t w, uint32_t h, int r, bool alongRows) {
    if (r <= 0) return;
    std::vector<float> out(v.size());
    const int len = int(alongRows ? w : h);
    const int lines = int(alongRows ? h : w);
    for (int line = 0; line < lines; ++line) {
        auto at = [&](int i) -> float& {
            i = std::clamp(i, 0, len - 1);
            return alongRows ? v[size_t(line) * w + i] : v[size_t(i) * w + line];
        };
        float sum = 0;
        for (int i = -r; i <= r; ++i) sum += at(i);
        for (int i = 0; i < len; ++i) {
            (alongRows ? out[size_t(line) * w + i] : out[size_t(i) * w + line]) =
                sum / float(2 * r + 1);
            sum += at(i + r + 1) - at(i - r);
        }
    }
    v.swap(out);
}

// A GPU draws the rows of a frame side by side; so does this engine, over bands of rows on
// threads of its own that live for one render. Each band writes rows no other band touches;
// a thread that cannot be started leaves its band to the calling thread. A band is about a
// million pixels (1080p: two bands, 4K: four): drawing one takes about 10 ms, starting a
// thread for it some 50 µs; a picture of 720p and below is drawn on the calling thread.
void forRowBands(uint32_t rows, uint32_t width,
                 const std::function<void(uint32_t, uint32_t)>& band) {
    constexpr uint64_t kPixelsPerBand = uint64_t(1) << 20;
    constexpr uint32_t kMinRowsPerBand = 64;
    constexpr uint32_t kMaxBands = 4;  // more only queue behind each other on a busy machine
    const uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
    const uint64_t bySize = std::min<uint64_t>(
        (uint64_t(rows) * width + kPixelsPerBand / 2) / kPixelsPerBand, rows / kMinRowsPerBand);
    const uint32_t bands =
        uint32_t(std::clamp<uint64_t>(bySize, 1, std::min<uint32_t>(cores, kMaxBands)));
    if (bands == 1) {
        band(0, rows);
        return;
    }
    auto bandRows = [&](uint32_t i) { return std::pair(rows * i / bands, rows * (i + 1) / bands); };
    std::vector<std::thread> helpers;
    std::vector<uint32_t> leftOver;
    helpers.reserve(bands - 1);
    for (uint32_t i = 1; i < bands; ++i) {
        try {
            const auto [first, end] = bandRows(i);
            helpers.emplace_back(band, first, end);
        } catch (const std::system_error&) {
            leftOver.push_back(i);
        }
    }
    const auto [first, end] = bandRows(0);
    band(first, end);
    for (uint32_t i : leftOver) {
        const auto [f, e] = bandRows(i);
        band(f, e);
    }
    for (auto& t : helpers) t.join();
}

struct Job {
    Picture source;
    double k, z;
    const TavrelD3d11CpuApi* api;
    TavrelD3dObject* target;
};

// Depth is estimated on a grid reduced to about 480 columns (one cell per `step` pixels each
// way, luma sampled at the cell's first pixel), which keeps large pictures cheap; pictures
// up to 480 columns wide get one cell per pixel.
void writeStereo(void* ctx, const TavrelD3dPixels* px) {
    const Job& job = *static_cast<const Job*>(ctx);
    const Picture& src = job.source;
    const uint32_t W = px->width, H = px->height;
    if (W == 0 || H == 0 || src.width == 0 || src.height == 0) return;
    const uint32_t step = std::max<uint32_t>(1, W / 480);
    const uint32_t gw = (W + step - 1) / step, gh = (H + step - 1) / step;
    std::vector<float> depth(size_t(gw) * gh);
    for (uint32_t gy = 0; gy < gh; ++gy) {
        const uint32_t y = gy * step;
        const uint32_t sy = std::min(y, src.height - 1);
        const float row = H > 1 ? float(y) / float(H - 1) : 0.0f;
        for (uint32_t gx = 0; gx < gw; ++gx) {
            const uint32_t x = std::min(gx * step, src.width - 1);
            const uint8_t* p = src.data + size_t(sy) * src.rowPitch + size_t(x) * 4;
            const float luma =
                (0.299f * p[src.red] + 0.587f * p[1] + 0.114f * p[src.blue]) / 255.0f;
            depth[size_t(gy) * gw + gx] = 0.7f * row + 0.3f * (1.0f - luma);
        }
    }
    const int radius = int(W / 64) / 2 / int(step);
    boxBlur(depth, gw, gh, radius, true);
    boxBlur(depth, gw, gh, radius, false);
    // Half the disparity of each cell: p = round(k·W·(D − z)), the eyes shifted by p/2.
    std::vector<int32_t> half(depth.size());
    for (size_t i = 0; i < depth.size(); ++i)
        half[i] = int32_t(std::llround(job.k * double(W) * (double(depth[i]) - job.z)) / 2);

    const bool bgra = px->format == TAVREL_DXGI_FORMAT_B8G8R8A8_UNORM;
    const int r = bgra ? 2 : 0;
    const uint32_t leftWidth = (W + 1) / 2;
    const int64_t last = int64_t(std::min(W, src.width)) - 1;
    // Output column i of either eye takes its depth at source column 2i.
    std::vector<uint32_t> cellOf((size_t(W) + 1) / 2 + 1);
    for (size_t i = 0; i < cellOf.size(); ++i)
        cellOf[i] = uint32_t(std::min<size_t>(2 * i, W - 1) / step);
    auto rows = [&](uint32_t firstRow, uint32_t endRow) {
        for (uint32_t y = firstRow; y < endRow; ++y) {
            const uint32_t sy = std::min(y, src.height - 1);
            const uint8_t* srow = src.data + size_t(sy) * src.rowPitch;
            const int32_t* hrow = half.data() + size_t(y / step) * gw;
            uint8_t* out = px->data + size_t(y) * px->rowPitch;
            // Pixels move as 32-bit words; red and blue trade places when the formats differ.
            const bool swap = r != src.red;
            auto eye = [&](uint32_t first, uint32_t count, int sign) {
                uint8_t* o = out + size_t(first) * 4;
                for (uint32_t i = 0; i < count; ++i, o += 4) {
                    const int64_t x =
                        std::clamp<int64_t>(2 * int64_t(i) + sign * hrow[cellOf[i]], 0, last);
                    uint32_t v;
                    std::memcpy(&v, srow + size_t(x) * 4, 4);
                    if (swap) v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
                    std::memcpy(o, &v, 4);
                }
            };
            eye(0, leftWidth, +1);
            eye(leftWidth, W - leftWidth, -1);
        }
    };
    forRowBands(H, W, rows);
}

void withSource(void* ctx, const TavrelD3dPixels* px) {
    auto* job = static_cast<Job*>(ctx);
    const bool bgra = px->format == TAVREL_DXGI_FORMAT_B8G8R8A8_UNORM;
    job->source =
        Picture{px->width, px->height, px->rowPitch, px->data, bgra ? 2 : 0, bgra ? 0 : 2};
    job->api->withViewPixels(job->target, writeStereo, job);
}

struct Renderer {
    StereoRenderer base;
    void* device = nullptr;
    void* context = nullptr;
    uint32_t width = 0, height = 0;
};

Renderer* self(StereoRenderer* r) { return reinterpret_cast<Renderer*>(r); }

void rReserved(StereoRenderer*) {}
void rSetDevice(StereoRenderer* r, void* device, void* context) {
    self(r)->device = device;
    self(r)->context = context;
}
void rSetSize(StereoRenderer* r, uint32_t w, uint32_t h) {
    self(r)->width = w;
    self(r)->height = h;
}
void rRender(StereoRenderer*, void* sourceView, void* targetView, int32_t) {
    double k, z;
    {
        std::unique_lock g(stateMutex);
        ++rendersWaiting;
        stateCv.notify_all();
        stateCv.wait(g, [] { return !renderHeld; });
        --rendersWaiting;
        k = paramK;
        z = paramZ;
    }
    // The source's lock is held while the target's is taken (source and target are
    // different textures).
    Job job{{}, k, z, tavrel_d3d11_cpu_api(), static_cast<TavrelD3dObject*>(targetView)};
    job.api->withViewPixels(static_cast<TavrelD3dObject*>(sourceView), withSource, &job);
}
void rPassThrough(StereoRenderer*, uintptr_t, uintptr_t, uintptr_t) {}
void rRelease(StereoRenderer* r) {
    delete self(r);
    --liveRenderers;
}

const StereoRendererTable rendererTable = {rReserved, rSetDevice,   rSetSize, rReserved,
                                           rRender,   rPassThrough, rRelease};

}  // namespace

QUELLWYN_EXPORT int32_t LoadStereoEngine(const char* cacheFolder) {
    std::unique_lock g(stateMutex);
    ++loadsWaiting;
    stateCv.notify_all();
    stateCv.wait(g, [] { return !loadHeld; });
    --loadsWaiting;
    if (int delay = loadDelayMs; delay > 0) {
        g.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        g.lock();
    }
    ++loads;
    folderRecorded = true;
    lastFolder = cacheFolder ? std::optional<std::string>(cacheFolder) : std::nullopt;
    return 0;
}

QUELLWYN_EXPORT int32_t UnloadStereoEngine(void) {
    std::lock_guard g(stateMutex);
    ++unloads;
    renderersAtUnload = liveRenderers.load();
    return 0;
}

QUELLWYN_EXPORT StereoRenderer* CreateStereoRenderer(void) {
    {
        std::lock_guard g(stateMutex);
        if (nullRenderer) return nullptr;
    }
    auto* r = new Renderer;
    r->base.table = &rendererTable;
    ++liveRenderers;
    return &r->base;
}

// Test hooks.
QUELLWYN_EXPORT int QuellwynTestLoadCount(void) {
    std::lock_guard g(stateMutex);
    return loads;
}
QUELLWYN_EXPORT int QuellwynTestUnloadCount(void) {
    std::lock_guard g(stateMutex);
    return unloads;
}
// -1: no load yet; 0: the last load had no folder; 1: `out` holds it (NUL-terminated).
QUELLWYN_EXPORT int QuellwynTestLastFolder(char* out, size_t size) {
    std::lock_guard g(stateMutex);
    if (!folderRecorded) return -1;
    if (!lastFolder) return 0;
    if (out && size > 0) {
        size_t n = std::min(size - 1, lastFolder->size());
        std::memcpy(out, lastFolder->data(), n);
        out[n] = 0;
    }
    return 1;
}
QUELLWYN_EXPORT void QuellwynTestSetLoadDelayMs(int ms) {
    std::lock_guard g(stateMutex);
    loadDelayMs = ms;
}
QUELLWYN_EXPORT void QuellwynTestHoldLoad(int hold) {
    std::lock_guard g(stateMutex);
    loadHeld = hold != 0;
    stateCv.notify_all();
}
QUELLWYN_EXPORT int QuellwynTestLoadsWaiting(void) {
    std::lock_guard g(stateMutex);
    return loadsWaiting;
}
QUELLWYN_EXPORT void QuellwynTestHoldRender(int hold) {
    std::lock_guard g(stateMutex);
    renderHeld = hold != 0;
    stateCv.notify_all();
}
QUELLWYN_EXPORT int QuellwynTestRendersWaiting(void) {
    std::lock_guard g(stateMutex);
    return rendersWaiting;
}
QUELLWYN_EXPORT void QuellwynTestNullRenderer(int on) {
    std::lock_guard g(stateMutex);
    nullRenderer = on != 0;
}
QUELLWYN_EXPORT void QuellwynTestSetParameters(double k, double z) {
    std::lock_guard g(stateMutex);
    paramK = k;
    paramZ = z;
}
QUELLWYN_EXPORT int QuellwynTestLiveRenderers(void) { return liveRenderers.load(); }
QUELLWYN_EXPORT int QuellwynTestRenderersAtUnload(void) {
    std::lock_guard g(stateMutex);
    return renderersAtUnload;
}
