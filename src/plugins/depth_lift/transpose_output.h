#pragma once

// A texture output: one RGBA picture drawn by the stereo engine into a shared texture,
// registered with the engine's texture registrar as a GPU surface.
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "engine/texture_registrar.h"
#include "plugins/depth_lift/seam/gpu.h"
#include "plugins/depth_lift/thread_pool.h"
#include "plugins/depth_lift/transpose.h"

namespace tavrel::depth_lift {

class TransposeOutput final : public Transpose {
public:
    // Texture id (0: none), width, height.
    using ResizeCallback = std::function<void(int64_t id, int64_t width, int64_t height)>;

    // Returns once the set-up has run on the pool and "Resize" has been sent.
    TransposeOutput(const engine::EncodableMap& arguments, ResizeCallback resize,
                    engine::TextureRegistrar* registrar, ThreadPool& pool);
    // Unregisters the texture and returns once the Direct3D objects are released.
    ~TransposeOutput() override;

    void Reserved() override;
    void WaitIdle() override {}

private:
    void InitTask(const std::vector<uint8_t>& picture);
    bool CreateDevice();
    bool CreateSharedTexture();
    void RenderFrame(const std::vector<uint8_t>& picture);
    void RegisterTexture();
    void SendResize(int64_t id);
    const engine::GpuSurfaceDescriptor* LookupDescriptor(size_t width, size_t height);
    void OnTextureFreed(int64_t id);
    void OnUnregistered(std::promise<int>* signal);
    void ReleaseResources(std::promise<int>* signal);

    bool _transposeTo3d = false;
    int64_t _width = 1;
    int64_t _height = 1;
    seam::GpuRef _adapter;
    seam::GpuRef _device;
    seam::GpuRef _context;
    void* _sharedHandle = nullptr;
    seam::GpuRef _outputTexture;
    engine::TextureRegistrar* _registrar;
    std::atomic<int64_t> _textureId{0};
    std::mutex _stateMutex;
    std::map<int64_t, std::unique_ptr<engine::TextureVariant>> _textures;
    std::map<int64_t, std::unique_ptr<engine::GpuSurfaceDescriptor>> _descriptors;
    ResizeCallback _resize;
    ThreadPool& _pool;
    std::atomic<bool> _destroying{false};
    bool _resizeSent = false;  // pool thread, then read after the wait
};

}  // namespace tavrel::depth_lift
