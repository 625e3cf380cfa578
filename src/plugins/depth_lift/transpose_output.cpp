/*
 * Renders one RGBA picture through the stereo engine into a shared BGRA texture and registers that
 * texture with the engine's registrar so the app can show it. The constructor reads the arguments,
 * then posts InitTask to the pool and waits. InitTask builds the device and shared texture,
 * renders the frame and registers it, and the app hears one resize call with the texture id, or 0
 * on failure. The registrar reads the texture through LookupDescriptor, which takes _stateMutex
 * like every change to the id and the maps. Destruction unregisters the texture, has
 * ReleaseResources drop the Direct3D objects on the pool, and blocks until that release has
 * signalled.
 */
#include "plugins/depth_lift/transpose_output.h"

#include <cstdio>
#include <string>

#include "plugins/depth_lift/media_transpose.h"

namespace tavrel::depth_lift {
namespace {

constexpr const char* kFailure = "depth_lift: TransposeOutput: Failure: ";

// Set-up failures go to standard output with a fixed prefix and are flushed at once.
void failureLine(const char* text) {
    std::fprintf(stdout, "%s%s\n", kFailure, text);
    std::fflush(stdout);
}

// UTF-16 to UTF-8: a high surrogate followed by a low one forms one code point, and a lone
// surrogate becomes U+FFFD. Example: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
// written as the bytes F0 9F 98 80.
std::string utf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace

TransposeOutput::TransposeOutput(const engine::EncodableMap& arguments, ResizeCallback resize,
                                 engine::TextureRegistrar* registrar, ThreadPool& pool)
    : _registrar(registrar), _resize(std::move(resize)), _pool(pool) {
    // Every argument is read and checked before any device exists.
    const std::vector<uint8_t>* picture = nullptr;  // the map's bytes: the map outlives the set-up
    try {
        _transposeTo3d = GetTransposeTo3dArgument(arguments);
        _width = GetSideArgument(arguments, "width");
        _height = GetSideArgument(arguments, "height");
        picture = &DataArgumentOf(arguments);
    } catch (const ArgumentError& e) {
        std::fprintf(stderr, "depth_lift: TransposeOutput: %s\n", e.what());
        // The sides are zeroed so the failure report carries id 0 and size 0 x 0; no device or
        // pool job is started.
        _width = _height = 0;
        if (_resize) _resize(0, 0, 0);
        return;
    }
    // picture points into arguments, which stays alive because the wait below returns only after
    // InitTask has ended.
    auto done = _pool.TryPost([this, picture] { InitTask(*picture); });
    if (done) _pool.Wait(*done);
    // Reached when the pool had stopped or InitTask ended without reporting; the report then
    // carries the checked sides.
    if (!_resizeSent) {
        // The set-up failed before it reported: the app still hears of it.
        if (!done) std::fprintf(stderr, "depth_lift: TransposeOutput: the pool has stopped\n");
        std::lock_guard g(_stateMutex);
        SendResize(0);
    }
}

// Every caller of this method holds _stateMutex; id 0 tells the app the output failed.
void TransposeOutput::SendResize(int64_t id) {
    _resizeSent = true;
    if (_resize) _resize(id, _width, _height);
}

void TransposeOutput::Reserved() { std::fputs("not implement..\n", stdout); }

// A failed device reports at once. Past that point, RenderFrame failures only print, and
// RegisterTexture still runs and reports.
void TransposeOutput::InitTask(const std::vector<uint8_t>& picture) {
    if (!CreateDevice()) {
        std::lock_guard g(_stateMutex);
        SendResize(0);
        return;
    }
    // A picture shorter than its size says is no picture.
    static const std::vector<uint8_t> none;
    RenderFrame(picture.size() < size_t(_width) * size_t(_height) * 4 ? none : picture);
    RegisterTexture();
}

bool TransposeOutput::CreateDevice() {
    seam::GpuApi& gpu = seam::gpuApi();
    // Always the first adapter; its description is printed to standard output.
    if (seam::failed(gpu.enumAdapter0(_adapter.put())) || !_adapter) {
        failureLine("No IDXGIAdapter found.");
        return false;
    }
    std::u16string description;
    gpu.adapterDescription(_adapter.get(), description);
    std::fprintf(stdout, "%s\n", utf8(description).c_str());
    static const uint32_t levels[] = {TAVREL_D3D_FEATURE_LEVEL_11_0, TAVREL_D3D_FEATURE_LEVEL_10_1,
                                      TAVREL_D3D_FEATURE_LEVEL_10_0, TAVREL_D3D_FEATURE_LEVEL_9_3};
    uint32_t level = 0;
    seam::GpuObject* device = nullptr;
    seam::GpuObject* context = nullptr;
    seam::HRESULT hr = gpu.createDevice(_adapter.get(), levels, 4, &device, &level, &context);
    _device = seam::GpuRef(device);
    _context = seam::GpuRef(context);
    if (seam::failed(hr) || !_device || !_context) {
        failureLine("D3D11CreateDevice");
        return false;
    }
    gpu.setGpuThreadPriority(_device.get(), 5);
    // The level's major and minor parts sit in bits 12-15 and 8-11, so a value of 0xa100 prints as
    // 10_1.
    std::fprintf(stdout, "Direct3D Feature Level: %u_%u\n", (level >> 12) & 0xF,
                 (level >> 8) & 0xF);
    std::fflush(stdout);
    if (!CreateSharedTexture()) {
        failureLine("Failed to create 3D texture");
        return false;
    }
    return true;
}

bool TransposeOutput::CreateSharedTexture() {
    seam::GpuApi& gpu = seam::gpuApi();
    // Drops any previous output texture first, so a repeat call replaces it.
    _outputTexture.reset();
    seam::TextureDesc desc{};
    desc.width = uint32_t(_width);
    desc.height = uint32_t(_height);
    desc.mipLevels = 1;
    desc.arraySize = 1;
    // BGRA, matching the bgra8888 format RegisterTexture announces.
    desc.format = TAVREL_DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.sampleCount = 1;
    desc.usage = TAVREL_D3D11_USAGE_DEFAULT;
    desc.bindFlags = TAVREL_D3D11_BIND_SHADER_RESOURCE | TAVREL_D3D11_BIND_RENDER_TARGET;
    desc.miscFlags = TAVREL_D3D11_RESOURCE_MISC_SHARED;
    if (seam::failed(gpu.createTexture2D(_device.get(), desc, nullptr, _outputTexture.put()))) {
        failureLine("ID3D11Device::CreateTexture2D");
        return false;
    }
    seam::GpuRef resource;
    // The shared handle comes through the texture's resource interface; on either failure the
    // texture is dropped so no half-made output stays.
    if (seam::failed(gpu.queryResource(_outputTexture.get(), resource.put()))) {
        failureLine("ID3D11Texture2D::As");
        _outputTexture.reset();
        return false;
    }
    // _sharedHandle is what the registered descriptor hands to the engine.
    if (seam::failed(gpu.getSharedHandle(resource.get(), &_sharedHandle)) || !_sharedHandle) {
        failureLine("IDXGIResource::GetSharedHandle");
        _outputTexture.reset();
        return false;
    }
    return true;
}

void TransposeOutput::RenderFrame(const std::vector<uint8_t>& picture) {
    seam::GpuApi& gpu = seam::gpuApi();
    seam::TextureDesc desc{};
    desc.width = uint32_t(_width);
    desc.height = uint32_t(_height);
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = TAVREL_DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.sampleCount = 1;
    desc.usage = TAVREL_D3D11_USAGE_DEFAULT;
    desc.bindFlags = TAVREL_D3D11_BIND_SHADER_RESOURCE | TAVREL_D3D11_BIND_RENDER_TARGET;
    desc.miscFlags = TAVREL_D3D11_RESOURCE_MISC_SHARED;
    // An empty picture leaves the source texture without initial contents; the row pitch is width
    // * 4 bytes.
    seam::SubresourceData init{picture.empty() ? nullptr : picture.data(), uint32_t(_width * 4)};
    seam::GpuRef source;
    if (seam::failed(gpu.createTexture2D(_device.get(), desc, &init, source.put()))) {
        std::fputs("Failed to create texture\n", stderr);
        return;
    }
    seam::GpuRef resource;
    if (seam::failed(gpu.queryResource(source.get(), resource.put()))) {
        std::fputs("ID3D11Texture2D::As\n", stderr);
        return;
    }
    void* unused = nullptr;
    if (seam::failed(gpu.getSharedHandle(resource.get(), &unused))) {
        std::fputs("IDXGIResource::GetSharedHandle\n", stderr);
        return;
    }
    seam::GpuRef sourceView;
    if (seam::failed(gpu.createShaderResourceView(
            _device.get(), source.get(), TAVREL_DXGI_FORMAT_R8G8B8A8_UNORM, sourceView.put()))) {
        std::fputs("Failed to create shader resource view\n", stderr);
        return;
    }
    seam::GpuRef targetView;
    if (seam::failed(
            gpu.createRenderTargetView(_device.get(), _outputTexture.get(), targetView.put()))) {
        std::fputs("ID3D11Device::CreateRenderTargetView\n", stderr);
        return;
    }
    // A new engine object for this frame, released and deleted at the end; any earlier failure
    // returns without drawing.
    torvin::IMediaTranspose* transpose = CreateMediaTranspose();
    if (!transpose) {
        std::fputs("depth_lift: TransposeOutput: stereo engine not loaded\n", stderr);
        return;
    }
    transpose->SetDevice(_device.get(), _context.get());
    transpose->SetSize(uint32_t(_width), uint32_t(_height));
    // The render target and viewport cover the whole output, width x height.
    gpu.setRenderTarget(_context.get(), targetView.get());
    gpu.setViewport(_context.get(), float(_width), float(_height));
    transpose->Render(sourceView.get(), targetView.get());
    // Submits the queued commands before InitTask goes on to register the texture.
    gpu.flush(_context.get());
    transpose->Release();
    delete transpose;
}

void TransposeOutput::RegisterTexture() {
    // A previously registered texture is unregistered first; its map entries are erased when the
    // engine calls back through OnTextureFreed.
    if (int64_t held = _textureId.exchange(0); held > 0 && _registrar)
        _registrar->unregisterTexture(held, [this, held] { OnTextureFreed(held); });
    auto descriptor = std::make_unique<engine::GpuSurfaceDescriptor>();
    descriptor->structSize = sizeof(engine::GpuSurfaceDescriptor);
    descriptor->handle = _sharedHandle;
    descriptor->width = descriptor->visibleWidth = size_t(_width);
    descriptor->height = descriptor->visibleHeight = size_t(_height);
    descriptor->format = engine::PixelFormat::bgra8888;
    // The descriptor has nothing to release: the texture stays with this object.
    descriptor->releaseCallback = [](void*) {};
    descriptor->releaseContext = nullptr;
    auto texture = std::make_unique<engine::TextureVariant>(
        engine::GpuSurfaceTexture(engine::GpuSurfaceType::dxgiSharedHandle,
                                  [this](size_t w, size_t h) { return LookupDescriptor(w, h); }));
    // Registration and the map updates happen under _stateMutex, so LookupDescriptor sees the id
    // together with its descriptor.
    std::lock_guard g(_stateMutex);
    const int64_t id = _registrar ? _registrar->registerTexture(texture.get()) : -1;
    // Ids below 1 are failures; without a registrar the id is -1.
    if (id < 1) {
        std::fprintf(stderr, "depth_lift: TransposeOutput: the texture was not registered\n");
        SendResize(0);
        return;
    }
    _textures[id] = std::move(texture);
    _descriptors[id] = std::move(descriptor);
    _textureId = id;
    SendResize(id);
}

// The sizes asked for are ignored: the output has one size, fixed at construction.
const engine::GpuSurfaceDescriptor* TransposeOutput::LookupDescriptor(size_t, size_t) {
    std::lock_guard g(_stateMutex);
    const int64_t id = _textureId.load();
    if (id == 0) return nullptr;
    auto it = _descriptors.find(id);
    return it == _descriptors.end() ? nullptr : it->second.get();
}

void TransposeOutput::OnTextureFreed(int64_t id) {
    if (id == 0) return;
    std::fprintf(stdout, "Free Texture: %lld\n", static_cast<long long>(id));
    std::lock_guard g(_stateMutex);
    // During destruction the maps are left to ReleaseResources, which clears them itself.
    if (_destroying) return;
    _textures.erase(id);
    _descriptors.erase(id);
}

void TransposeOutput::OnUnregistered(std::promise<int>* signal) {
    // Engine thread: the release runs on the pool like every Direct3D step; without a pool
    // it runs here.
    if (!_pool.TryPost([this, signal] { ReleaseResources(signal); })) ReleaseResources(signal);
}

void TransposeOutput::ReleaseResources(std::promise<int>* signal) {
    {
        // Maps, context, device, output texture and adapter go together under the lock, so no
        // lookup sees a half-released state.
        std::lock_guard g(_stateMutex);
        _textures.clear();
        _descriptors.clear();
        _context.reset();
        _device.reset();
        _outputTexture.reset();
        _adapter.reset();
    }
    // Fulfilled after unlocking: the destructor may free the output as soon as it returns.
    signal->set_value(1);
}

TransposeOutput::~TransposeOutput() {
    // Set first, so a late OnTextureFreed leaves the maps alone.
    _destroying = true;
    std::promise<int> signal;
    std::future<int> released = signal.get_future();
    const int64_t id = _textureId.load();
    if (id > 0 && _registrar) {
        // The release starts only from the unregister callback, through OnUnregistered.
        _registrar->unregisterTexture(id, [this, &signal] { OnUnregistered(&signal); });
    } else if (auto done = _pool.TryPost([this, &signal] { ReleaseResources(&signal); })) {
        // Nothing registered: nothing can still read the texture, so release at once.
        _pool.Wait(*done);
    } else {
        ReleaseResources(&signal);
    }
    // signal lives in this stack frame, so the destructor must not return before ReleaseResources
    // has set it.
    released.wait();
    _textureId = 0;
    _resize = nullptr;
}

}  // namespace tavrel::depth_lift
