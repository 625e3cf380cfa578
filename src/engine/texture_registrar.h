#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

#include "engine/engine_export.h"

namespace tavrel::engine {

enum class PixelFormat : int32_t { none = 0, rgba8888 = 1, bgra8888 = 2 };

// A frame of a pixel-buffer texture: width × height pixels of 4 bytes (R, G, B, A, or
// B, G, R, A when `format` says so), rows packed, top row first. The callback's owner keeps
// the bytes alive until its next call or its unregistration.
//
// A frame may also be handed over rather than lent: with `hold` set, the bytes stay alive and
// unchanged for as long as any copy of `hold` lives, so the engine may keep and show them as
// they are instead of copying them. `opaque` promises that every pixel's alpha is 0xFF.
struct PixelBuffer {
    const uint8_t* buffer = nullptr;
    size_t width = 0;
    size_t height = 0;
    PixelFormat format = PixelFormat::rgba8888;
    bool opaque = false;
    std::shared_ptr<const void> hold = nullptr;
};

// Called on the engine's raster thread with the size the view wants; may return null.
using PixelBufferCallback = std::function<const PixelBuffer*(size_t width, size_t height)>;

class TAVREL_ENGINE_API PixelBufferTexture {
public:
    explicit PixelBufferTexture(PixelBufferCallback callback) : _callback(std::move(callback)) {}
    const PixelBuffer* copyPixelBuffer(size_t width, size_t height) const {
        return _callback(width, height);
    }

private:
    PixelBufferCallback _callback;
};

enum class GpuSurfaceType { dxgiSharedHandle, d3d11Texture2D };

// A GPU surface as a plug-in describes it. `structSize` is the size of this record (72 on
// 64-bit targets); the release callback, if any, runs with its context once the engine
// has finished reading the surface for a frame.
struct GpuSurfaceDescriptor {
    size_t structSize = sizeof(GpuSurfaceDescriptor);
    void* handle = nullptr;
    size_t width = 0;
    size_t height = 0;
    size_t visibleWidth = 0;
    size_t visibleHeight = 0;
    PixelFormat format = PixelFormat::none;
    void (*releaseCallback)(void* releaseContext) = nullptr;
    void* releaseContext = nullptr;
};
static_assert(sizeof(void*) != 8 || sizeof(GpuSurfaceDescriptor) == 72,
              "descriptor record is 72 bytes on 64-bit");

// Called on the engine's raster thread (never the UI thread) with the size the view
// wants; may return null while there is nothing to show.
using GpuSurfaceDescriptorCallback =
    std::function<const GpuSurfaceDescriptor*(size_t width, size_t height)>;

class TAVREL_ENGINE_API GpuSurfaceTexture {
public:
    GpuSurfaceTexture(GpuSurfaceType type, GpuSurfaceDescriptorCallback callback)
        : _type(type), _callback(std::move(callback)) {}
    GpuSurfaceType surfaceType() const { return _type; }
    const GpuSurfaceDescriptor* obtainDescriptor(size_t width, size_t height) const {
        return _callback(width, height);
    }

private:
    GpuSurfaceType _type;
    GpuSurfaceDescriptorCallback _callback;
};

using TextureVariant = std::variant<PixelBufferTexture, GpuSurfaceTexture>;

// A surface's pixels while a shared-surface lookup holds it: `rowBytes` per row.
struct SurfaceView {
    const uint8_t* data = nullptr;
    size_t width = 0;
    size_t height = 0;
    size_t rowBytes = 0;
    PixelFormat format = PixelFormat::none;
};

// Finds the pixels behind a GPU surface handle. Implemented by the graphics device stand-in;
// the engine calls it on its raster thread. `use` runs while the surface is held and must
// not keep the view. Returns false for an unknown handle.
class TAVREL_ENGINE_API SharedSurfaceLookup {
public:
    virtual ~SharedSurfaceLookup() = default;
    virtual bool withSurface(void* handle, const std::function<void(const SurfaceView&)>& use) = 0;
};

// Process-wide: the lookup that GPU-surface textures are read through (null: none).
TAVREL_ENGINE_API void setSharedSurfaceLookup(std::shared_ptr<SharedSurfaceLookup> lookup);
TAVREL_ENGINE_API std::shared_ptr<SharedSurfaceLookup> sharedSurfaceLookup();

// The plug-ins' view of the texture registrar. Thread-safe.
class TAVREL_ENGINE_API TextureRegistrar {
public:
    virtual ~TextureRegistrar() = default;
    // The texture object stays the caller's; it must live until unregistration completes.
    // Ids count from 1. Returns -1 once the engine has shut down.
    virtual int64_t registerTexture(TextureVariant* texture) = 0;
    // Asks for a new frame of the texture; false for an unknown id.
    virtual bool markTextureFrameAvailable(int64_t textureId) = 0;
    // The callback runs on an engine thread (not the UI thread) once the engine no longer
    // reads the texture, also for an unknown id, so a caller may block on it.
    virtual void unregisterTexture(int64_t textureId, std::function<void()> completion) = 0;
};

}  // namespace tavrel::engine
