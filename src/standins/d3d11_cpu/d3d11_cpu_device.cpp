// A small CPU Direct3D 11 device: 2D textures are byte arrays with rows padded to 256 bytes,
// views point at their texture, copies and maps move bytes. Shared handles live in one
// locked process table, which is also the engine's shared-surface lookup.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "abi/d3d11_cpu_abi.h"
#include "engine/texture_registrar.h"

#if defined(_WIN32)
#define TAVREL_D3D_CPU_EXPORT extern "C" __declspec(dllexport)
#else
#define TAVREL_D3D_CPU_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Every object carries its kind, so the entry points can check it before a static_cast and refuse
// a wrong object with TAVREL_E_INVALIDARG.
enum class Kind { adapter, device, context, texture, view };

// The count starts at 1 for the caller that created the object; releaseObject deletes it through
// the virtual destructor when the count reaches zero.
struct TavrelD3dObject {
    explicit TavrelD3dObject(Kind k) : kind(k) {}
    virtual ~TavrelD3dObject() = default;
    const Kind kind;
    std::atomic<uint32_t> refs{1};
};

namespace {

// Caps both width and height; at 4 bytes a pixel, the widest row is 65536 bytes, which is already
// a multiple of kPitchAlign.
constexpr uint32_t kMaxSize = 16384;
// Rows are rounded up to this size: a width of 100 gives 400 bytes, which becomes a pitch of 512.
constexpr uint32_t kPitchAlign = 256;

std::atomic<int64_t> liveTextureCount{0};
std::atomic<int64_t> liveViewCount{0};
// One injected result per call, read by injected(); a non-zero value makes that entry point return
// it before it does any work. failCall sets these values and resetForTest clears them.
std::atomic<int32_t> failures[TAVREL_D3D_CALL_COUNT];
// Zero means no override, so createDevice picks the first level offered.
std::atomic<uint32_t> featureLevelOverride{0};

std::mutex settingsMutex;
std::u16string adapterName = u"CPU Direct3D 11 device";

// This gate lets tests stop shared-surface reads: while readsHeld is set, withSurface blocks, and
// readsWaiting counts the reads that have reached it.
std::mutex readGateMutex;
std::condition_variable readGateCv;
bool readsHeld = false;
int64_t readsWaiting = 0;

int32_t injected(TavrelD3dCall call) { return failures[call].load(); }

// Texture memory, as a driver keeps it: blocks of released textures are kept (a few, by
// size) and handed to the next texture of the same size, so a conversion per frame does not
// pay the system for fresh pages each time (on this machine a 4K texture's first touch costs
// more than the drawing). Large fresh blocks ask for huge pages where the system has them.
class StorageRecycler {
public:
    static constexpr size_t kMinKept = size_t(1) << 20;  // smaller blocks go straight back
    static constexpr size_t kMaxKeptBytes = size_t(256) << 20;
    static constexpr size_t kMaxKeptBlocks = 6;

    // A block of `size` bytes; zeroed when `zeroed` (fresh memory is zero already).
    uint8_t* take(size_t size, bool zeroed) {
        if (size >= kMinKept) {
            std::unique_lock g(_mutex);
            for (auto it = _kept.begin(); it != _kept.end(); ++it) {
                if (it->size != size) continue;
                uint8_t* block = it->data;
                _keptBytes -= size;
                _kept.erase(it);
                // The mutex is released before the memset, so zeroing a large block does not block
                // other textures' take and give calls.
                g.unlock();
                if (zeroed) std::memset(block, 0, size);
                return block;
            }
        }
        return fresh(size);
    }
    // Keeps blocks between kMinKept and kMaxKeptBytes and evicts the oldest first. For example,
    // with five kept 48 MiB blocks (240 MiB), giving a 32 MiB block evicts one because 272 MiB
    // exceeds the cap; that leaves five blocks totalling 224 MiB.
    void give(uint8_t* block, size_t size) {
        if (!block) return;
        if (size >= kMinKept) {
            std::lock_guard g(_mutex);
            if (size <= kMaxKeptBytes) {
                while (!_kept.empty() &&
                       (_kept.size() >= kMaxKeptBlocks || _keptBytes + size > kMaxKeptBytes)) {
                    release(_kept.front().data, _kept.front().size);  // the oldest goes
                    _keptBytes -= _kept.front().size;
                    _kept.erase(_kept.begin());
                }
                _kept.push_back({block, size});
                _keptBytes += size;
                return;
            }
        }
        // Blocks under 1 MiB or over the 256 MiB cap are freed at once.
        release(block, size);
    }

private:
    struct Block {
        uint8_t* data;
        size_t size;
    };
    // On Linux, blocks of at least kMinKept come from mmap and smaller ones from new[]. release()
    // uses the same size test, so each block must be given back with the size it was taken with.
    static uint8_t* fresh(size_t size) {
#if defined(__linux__)
        if (size >= kMinKept) {
            void* p =
                ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            // A failed mapping is reported as std::bad_alloc, just as a failed new[] would be.
            if (p == MAP_FAILED) throw std::bad_alloc();
            ::madvise(p, size, MADV_HUGEPAGE);  // a hint: without huge pages it still works
            return static_cast<uint8_t*>(p);
        }
#endif
        return new uint8_t[size]();
    }
    static void release(uint8_t* block, size_t size) {
#if defined(__linux__)
        if (size >= kMinKept) {
            ::munmap(block, size);
            return;
        }
#endif
        (void)size;
        delete[] block;
    }

    std::mutex _mutex;
    std::vector<Block> _kept;
    size_t _keptBytes = 0;
};

StorageRecycler& textureMemory() {
    // The recycler is never destroyed, so a Texture destroyed late during process exit still has a
    // recycler to give its block to.
    static auto* recycler = new StorageRecycler;  // never destroyed: textures may outlive exit
    return *recycler;
}

struct Texture final : TavrelD3dObject {
    Texture() : TavrelD3dObject(Kind::texture) { ++liveTextureCount; }
    ~Texture() override;
    TavrelD3dTextureDesc desc{};
    uint32_t rowPitch = 0;
    // Rows of rowPitch bytes; zero where no initial data was given.
    struct Bytes {
        // On destruction the block goes back to the recycler together with its count, which is the
        // size take() was asked for.
        uint8_t* block = nullptr;
        size_t count = 0;
        Bytes() = default;
        Bytes(const Bytes&) = delete;
        Bytes& operator=(const Bytes&) = delete;
        ~Bytes() { textureMemory().give(block, count); }
        uint8_t* data() const { return block; }
        size_t size() const { return count; }
    } bytes;
    // Guards the bytes during copyResource, withLockedPixels and withSurface. map() hands out the
    // pointer without taking this lock.
    std::mutex lock;
    // Stays null until the first getSharedHandle; the destructor removes a non-null handle from
    // the table.
    void* sharedHandle = nullptr;
};

struct View final : TavrelD3dObject {
    View(Texture* t, bool rt, uint32_t f)
        : TavrelD3dObject(Kind::view), texture(t), renderTarget(rt), format(f) {
        // Each view holds a reference on its texture, so the texture outlives the view; ~View
        // drops that reference.
        texture->refs.fetch_add(1);
        ++liveViewCount;
    }
    ~View() override;
    Texture* texture;
    bool renderTarget;
    uint32_t format;
};

struct Device final : TavrelD3dObject {
    Device() : TavrelD3dObject(Kind::device) {}
    int32_t gpuPriority = 0;
};

struct Context final : TavrelD3dObject {
    Context() : TavrelD3dObject(Kind::context) {}
};

struct Adapter final : TavrelD3dObject {
    Adapter() : TavrelD3dObject(Kind::adapter) {}
};

// Returns the count left after the release, or 0 for a null object.
uint32_t releaseObject(TavrelD3dObject* o) {
    if (!o) return 0;
    uint32_t left = o->refs.fetch_sub(1) - 1;
    if (left == 0) delete o;
    return left;
}

// The process table of shared handles.
std::mutex handleMutex;
std::map<void*, Texture*> handles;
// Handles are handed out in steps of 4 under handleMutex and never reused, so a stale handle finds
// no entry.
uintptr_t nextHandle = 0x40000000;

// The entry is erased under handleMutex. A withSurface that already holds a reference keeps the
// count above zero, so this destructor cannot run while such a read is in progress.
Texture::~Texture() {
    if (sharedHandle) {
        std::lock_guard g(handleMutex);
        handles.erase(sharedHandle);
    }
    --liveTextureCount;
}

View::~View() {
    releaseObject(texture);
    --liveViewCount;
}

// Both formats use 4 bytes a pixel, which createTexture2D relies on when it computes rowBytes as
// width * 4.
bool knownFormat(uint32_t f) {
    return f == TAVREL_DXGI_FORMAT_R8G8B8A8_UNORM || f == TAVREL_DXGI_FORMAT_B8G8R8A8_UNORM;
}

Texture* asTexture(TavrelD3dObject* o) {
    return o && o->kind == Kind::texture ? static_cast<Texture*>(o) : nullptr;
}

// Each call creates a new adapter with one reference, which the caller must release.
int32_t enumAdapter0(TavrelD3dObject** adapter) {
    if (!adapter) return TAVREL_E_INVALIDARG;
    *adapter = nullptr;
    if (int32_t hr = injected(TAVREL_D3D_CALL_ENUM_ADAPTER)) return hr;
    *adapter = new Adapter;
    return TAVREL_S_OK;
}

// Copies at most 127 code units and always adds a terminating zero, so a longer name is cut short.
int32_t adapterDescription(TavrelD3dObject* adapter, uint16_t description[128]) {
    if (!adapter || adapter->kind != Kind::adapter || !description) return TAVREL_E_INVALIDARG;
    std::lock_guard g(settingsMutex);
    size_t n = std::min<size_t>(adapterName.size(), 127);
    for (size_t i = 0; i < n; ++i) description[i] = adapterName[i];
    description[n] = 0;
    return TAVREL_S_OK;
}

// The adapter may be null. With no levels offered, the four default levels are used. The first
// level offered wins unless an override is set, and that override must be among the levels
// offered. A device and a context are created only for non-null output pointers.
int32_t createDevice(TavrelD3dObject* adapter, const uint32_t* levels, uint32_t levelCount,
                     TavrelD3dObject** device, uint32_t* level, TavrelD3dObject** context) {
    if (device) *device = nullptr;
    if (context) *context = nullptr;
    if (adapter && adapter->kind != Kind::adapter) return TAVREL_E_INVALIDARG;
    if (int32_t hr = injected(TAVREL_D3D_CALL_CREATE_DEVICE)) return hr;
    static const uint32_t defaults[] = {
        TAVREL_D3D_FEATURE_LEVEL_11_0, TAVREL_D3D_FEATURE_LEVEL_10_1, TAVREL_D3D_FEATURE_LEVEL_10_0,
        TAVREL_D3D_FEATURE_LEVEL_9_3};
    if (!levels || levelCount == 0) {
        levels = defaults;
        levelCount = 4;
    }
    uint32_t chosen = levels[0];
    if (uint32_t forced = featureLevelOverride.load()) {
        bool offered = std::find(levels, levels + levelCount, forced) != levels + levelCount;
        if (!offered) return TAVREL_E_INVALIDARG;
        chosen = forced;
    }
    if (level) *level = chosen;
    if (device) *device = new Device;
    if (context) *context = new Context;
    return TAVREL_S_OK;
}

// Only priorities from -7 to 7 are accepted; the value is stored and nothing else reads it.
int32_t setGpuThreadPriority(TavrelD3dObject* device, int32_t priority) {
    if (!device || device->kind != Kind::device || priority < -7 || priority > 7)
        return TAVREL_E_INVALIDARG;
    static_cast<Device*>(device)->gpuPriority = priority;
    return TAVREL_S_OK;
}

// A staging texture needs CPU access and no bind flags, a default texture must have no CPU access,
// and every other usage is refused. Initial data needs a pointer and a pitch of at least width *
// 4.
int32_t createTexture2D(TavrelD3dObject* device, const TavrelD3dTextureDesc* desc,
                        const TavrelD3dSubresourceData* initialData, TavrelD3dObject** texture) {
    if (texture) *texture = nullptr;
    if (!device || device->kind != Kind::device || !desc || !texture) return TAVREL_E_INVALIDARG;
    if (int32_t hr = injected(TAVREL_D3D_CALL_CREATE_TEXTURE)) return hr;
    if (desc->width == 0 || desc->height == 0 || desc->width > kMaxSize || desc->height > kMaxSize)
        return TAVREL_E_INVALIDARG;
    if (!knownFormat(desc->format) || desc->mipLevels > 1 || desc->arraySize != 1 ||
        desc->sampleCount != 1 || desc->sampleQuality != 0)
        return TAVREL_E_INVALIDARG;
    bool staging = desc->usage == TAVREL_D3D11_USAGE_STAGING;
    if (staging && (desc->bindFlags != 0 || desc->cpuAccessFlags == 0)) return TAVREL_E_INVALIDARG;
    if (!staging && desc->usage != TAVREL_D3D11_USAGE_DEFAULT) return TAVREL_E_INVALIDARG;
    if (!staging && desc->cpuAccessFlags != 0) return TAVREL_E_INVALIDARG;
    const uint32_t rowBytes = desc->width * 4;
    if (initialData && (!initialData->sysMem || initialData->rowPitch < rowBytes))
        return TAVREL_E_INVALIDARG;
    // The unique_ptr frees the texture if take() throws.
    auto t = std::make_unique<Texture>();
    t->desc = *desc;
    t->rowPitch = (rowBytes + kPitchAlign - 1) / kPitchAlign * kPitchAlign;
    const size_t total = size_t(t->rowPitch) * desc->height;
    // A single copy is possible only when the source pitch equals the texture's pitch and the rows
    // have no padding. For example, a width of 64 gives 256 bytes, which needs no padding, so the
    // block is not zeroed first; any other case zeroes the block, which covers the padding.
    const bool filledAtOnce =
        initialData && initialData->rowPitch == t->rowPitch && t->rowPitch == rowBytes;
    t->bytes.block = textureMemory().take(total, !filledAtOnce);
    t->bytes.count = total;
    if (filledAtOnce) {
        std::memcpy(t->bytes.data(), initialData->sysMem, total);
    } else {
        if (initialData) {
            const auto* src = static_cast<const uint8_t*>(initialData->sysMem);
            for (uint32_t y = 0; y < desc->height; ++y)
                std::memcpy(t->bytes.data() + size_t(y) * t->rowPitch,
                            src + size_t(y) * initialData->rowPitch, rowBytes);
        }
    }
    *texture = t.release();
    return TAVREL_S_OK;
}

// Returns the same texture with one more reference, which the caller must release.
int32_t queryResource(TavrelD3dObject* texture, TavrelD3dObject** resource) {
    if (resource) *resource = nullptr;
    if (!asTexture(texture) || !resource) return TAVREL_E_INVALIDARG;
    if (int32_t hr = injected(TAVREL_D3D_CALL_QUERY_RESOURCE)) return hr;
    texture->refs.fetch_add(1);
    *resource = texture;
    return TAVREL_S_OK;
}

// Requires the shared flag. The first call gives the texture a handle and enters it in the table;
// later calls return the same handle.
int32_t getSharedHandle(TavrelD3dObject* resource, void** handle) {
    Texture* t = asTexture(resource);
    if (handle) *handle = nullptr;
    if (!t || !handle) return TAVREL_E_INVALIDARG;
    if (int32_t hr = injected(TAVREL_D3D_CALL_GET_SHARED_HANDLE)) return hr;
    if (!(t->desc.miscFlags & TAVREL_D3D11_RESOURCE_MISC_SHARED)) return TAVREL_E_INVALIDARG;
    std::lock_guard g(handleMutex);
    if (!t->sharedHandle) {
        t->sharedHandle = reinterpret_cast<void*>(nextHandle);
        nextHandle += 4;
        handles[t->sharedHandle] = t;
    }
    *handle = t->sharedHandle;
    return TAVREL_S_OK;
}

int32_t createShaderResourceView(TavrelD3dObject* device, TavrelD3dObject* texture, uint32_t format,
                                 TavrelD3dObject** view) {
    if (view) *view = nullptr;
    Texture* t = asTexture(texture);
    if (!device || device->kind != Kind::device || !t || !view) return TAVREL_E_INVALIDARG;
    if (int32_t hr = injected(TAVREL_D3D_CALL_CREATE_SRV)) return hr;
    // The view's format must equal the texture's format, since no format conversion exists here.
    if (!(t->desc.bindFlags & TAVREL_D3D11_BIND_SHADER_RESOURCE) || format != t->desc.format)
        return TAVREL_E_INVALIDARG;
    *view = new View(t, false, format);
    return TAVREL_S_OK;
}

int32_t createRenderTargetView(TavrelD3dObject* device, TavrelD3dObject* texture,
                               TavrelD3dObject** view) {
    if (view) *view = nullptr;
    Texture* t = asTexture(texture);
    if (!device || device->kind != Kind::device || !t || !view) return TAVREL_E_INVALIDARG;
    if (int32_t hr = injected(TAVREL_D3D_CALL_CREATE_RTV)) return hr;
    if (!(t->desc.bindFlags & TAVREL_D3D11_BIND_RENDER_TARGET)) return TAVREL_E_INVALIDARG;
    *view = new View(t, true, t->desc.format);
    return TAVREL_S_OK;
}

// These calls accept anything and do nothing; drawing has no effect on the bytes.
void setRenderTarget(TavrelD3dObject*, TavrelD3dObject*) {}
void setViewport(TavrelD3dObject*, float, float) {}
void flush(TavrelD3dObject*) {}

// Any mismatch makes the copy a silent no-op. Equal size and format give equal pitches, so both
// textures hold the same number of bytes. Copying a texture onto itself is skipped, which also
// keeps scoped_lock from locking one mutex twice.
void copyResource(TavrelD3dObject* context, TavrelD3dObject* destination, TavrelD3dObject* source) {
    Texture* d = asTexture(destination);
    Texture* s = asTexture(source);
    if (!context || !d || !s || d == s) return;
    if (d->desc.width != s->desc.width || d->desc.height != s->desc.height ||
        d->desc.format != s->desc.format)
        return;
    std::scoped_lock both(d->lock, s->lock);
    std::memcpy(d->bytes.data(), s->bytes.data(), d->bytes.size());
}

// Only subresource 0 of a staging texture can be mapped, and a READ map needs CPU read access. The
// texture's own storage is returned without its lock, so a 100 x 50 texture gives a rowPitch of
// 512 and a depthPitch of 25600.
int32_t map(TavrelD3dObject* context, TavrelD3dObject* texture, uint32_t subresource,
            uint32_t mapType, TavrelD3dMapped* mapped) {
    Texture* t = asTexture(texture);
    if (mapped) *mapped = TavrelD3dMapped{};
    if (!context || !t || !mapped || subresource != 0) return TAVREL_E_INVALIDARG;
    if (int32_t hr = injected(TAVREL_D3D_CALL_MAP)) return hr;
    if (t->desc.usage != TAVREL_D3D11_USAGE_STAGING) return TAVREL_E_INVALIDARG;
    if (mapType == TAVREL_D3D11_MAP_READ &&
        !(t->desc.cpuAccessFlags & TAVREL_D3D11_CPU_ACCESS_READ))
        return TAVREL_E_INVALIDARG;
    mapped->data = t->bytes.data();
    mapped->rowPitch = t->rowPitch;
    mapped->depthPitch = uint32_t(t->bytes.size());
    return TAVREL_S_OK;
}

// Has nothing to undo, because map() lends the storage itself.
void unmap(TavrelD3dObject*, TavrelD3dObject*, uint32_t) {}

// Returns the new count, or 0 for a null object.
uint32_t addRef(TavrelD3dObject* o) { return o ? o->refs.fetch_add(1) + 1 : 0; }

// The texture lock is held while the callback runs, so the callback must not call anything here
// that locks the same texture.
void withLockedPixels(Texture* t, void (*use)(void*, const TavrelD3dPixels*), void* context) {
    std::lock_guard g(t->lock);
    TavrelD3dPixels px{t->bytes.data(), t->desc.width, t->desc.height, t->rowPitch, t->desc.format};
    use(context, &px);
}

// Returns 0 for a null or non-view object or a null callback, and 1 once the callback has run.
int withViewPixels(TavrelD3dObject* view, void (*use)(void*, const TavrelD3dPixels*),
                   void* context) {
    if (!view || view->kind != Kind::view || !use) return 0;
    withLockedPixels(static_cast<View*>(view)->texture, use, context);
    return 1;
}

class CpuSurfaceLookup final : public tavrel::engine::SharedSurfaceLookup {
public:
    // Passes the test gate first, then takes a reference under handleMutex, reads under the
    // texture lock, and releases the reference last; that release may delete the texture if every
    // other reference went meanwhile.
    bool withSurface(void* handle,
                     const std::function<void(const tavrel::engine::SurfaceView&)>& use) override {
        {
            std::unique_lock g(readGateMutex);
            ++readsWaiting;
            readGateCv.notify_all();
            readGateCv.wait(g, [] { return !readsHeld; });
            --readsWaiting;
        }
        Texture* t = nullptr;
        {
            std::lock_guard g(handleMutex);
            auto it = handles.find(handle);
            // An unknown handle, or one erased by a destroyed texture, makes the lookup fail
            // without calling `use`.
            if (it == handles.end()) return false;
            t = it->second;
            // A texture whose last reference is going may still sit in the table; skip it.
            uint32_t r = t->refs.load();
            do {
                // The compare-exchange adds a reference only while the count is non-zero, so a
                // texture already being deleted is never revived.
                if (r == 0) return false;
            } while (!t->refs.compare_exchange_weak(r, r + 1));
        }
        {
            std::lock_guard g(t->lock);
            // Any format other than BGRA is reported as RGBA, since knownFormat admits only these
            // two formats.
            tavrel::engine::SurfaceView v{t->bytes.data(), t->desc.width, t->desc.height,
                                          t->rowPitch,
                                          t->desc.format == TAVREL_DXGI_FORMAT_B8G8R8A8_UNORM
                                              ? tavrel::engine::PixelFormat::bgra8888
                                              : tavrel::engine::PixelFormat::rgba8888};
            use(v);
        }
        releaseObject(t);
        return true;
    }
};

void installSurfaceLookup() {
    // Each call installs a fresh lookup object.
    tavrel::engine::setSharedSurfaceLookup(std::make_shared<CpuSurfaceLookup>());
}

// A null description restores the default name; any other value is copied up to its first zero
// code unit, with no length limit here.
void setAdapterDescription(const uint16_t* description) {
    std::lock_guard g(settingsMutex);
    if (!description) {
        adapterName = u"CPU Direct3D 11 device";
        return;
    }
    adapterName.clear();
    while (*description) adapterName.push_back(char16_t(*description++));
}

// Passing 0 clears the override.
void setFeatureLevel(uint32_t level) { featureLevelOverride = level; }

void failCall(TavrelD3dCall call, int32_t hr) {
    // A call number outside the table is ignored.
    if (call >= 0 && call < TAVREL_D3D_CALL_COUNT) failures[call] = hr;
}

// Counts only textures and views; adapters, devices and contexts are not tracked.
int64_t liveObjects() { return liveTextureCount.load() + liveViewCount.load(); }
int64_t liveTextures() { return liveTextureCount.load(); }

// Clearing the hold wakes every blocked withSurface.
void holdSurfaceReads(int hold) {
    std::lock_guard g(readGateMutex);
    readsHeld = hold != 0;
    readGateCv.notify_all();
}

int64_t surfaceReadsWaiting() {
    std::lock_guard g(readGateMutex);
    return readsWaiting;
}

// Live textures, views and shared handles are not touched; only injected failures, the level
// override, the adapter name and the read gate are reset.
void resetForTest() {
    for (auto& f : failures) f = 0;
    featureLevelOverride = 0;
    setAdapterDescription(nullptr);
    holdSurfaceReads(0);
}

// The entries must follow the field order of TavrelD3d11CpuApi, and the first field carries the
// structure's size.
const TavrelD3d11CpuApi table = {
    sizeof(TavrelD3d11CpuApi),
    enumAdapter0,
    adapterDescription,
    createDevice,
    setGpuThreadPriority,
    createTexture2D,
    queryResource,
    getSharedHandle,
    createShaderResourceView,
    createRenderTargetView,
    setRenderTarget,
    setViewport,
    copyResource,
    flush,
    map,
    unmap,
    addRef,
    releaseObject,
    withViewPixels,
    installSurfaceLookup,
    setAdapterDescription,
    setFeatureLevel,
    failCall,
    liveObjects,
    liveTextures,
    holdSurfaceReads,
    surfaceReadsWaiting,
    resetForTest,
};

}  // namespace

// Returns a pointer to a static table that stays valid for the life of the process.
TAVREL_D3D_CPU_EXPORT const TavrelD3d11CpuApi* tavrel_d3d11_cpu_api(void) { return &table; }
