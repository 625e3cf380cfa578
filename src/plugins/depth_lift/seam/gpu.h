#pragma once

// The Direct3D 11 and DXGI calls the conversions make, in their Windows shape: HRESULTs,
// objects the caller releases, descriptions as the Windows records. The Windows backend
// passes them to the real API; the Linux backend to the CPU device.
#include <cstdint>
#include <string>

#include "abi/d3d11_cpu_abi.h"

namespace tavrel::depth_lift::seam {

using HRESULT = int32_t;
inline bool failed(HRESULT hr) { return hr < 0; }

// Any adapter, device, context, texture, resource or view (an interface pointer on Windows).
struct GpuObject;

using TextureDesc = TavrelD3dTextureDesc;
using SubresourceData = TavrelD3dSubresourceData;
using MappedSubresource = TavrelD3dMapped;

class GpuApi {
public:
    virtual ~GpuApi() = default;
    // CreateDXGIFactory1 + EnumAdapters(0); the factory is released at once.
    virtual HRESULT enumAdapter0(GpuObject** adapter) = 0;
    // IDXGIAdapter::GetDesc's Description.
    virtual HRESULT adapterDescription(GpuObject* adapter, std::u16string& description) = 0;
    // D3D11CreateDevice on an explicit adapter (driver type unknown), no flags.
    virtual HRESULT createDevice(GpuObject* adapter, const uint32_t* levels, uint32_t levelCount,
                                 GpuObject** device, uint32_t* featureLevel,
                                 GpuObject** context) = 0;
    // IDXGIDevice::SetGPUThreadPriority, when the device offers it.
    virtual HRESULT setGpuThreadPriority(GpuObject* device, int32_t priority) = 0;
    virtual HRESULT createTexture2D(GpuObject* device, const TextureDesc& desc,
                                    const SubresourceData* initialData, GpuObject** texture) = 0;
    // ID3D11Texture2D::As<IDXGIResource>.
    virtual HRESULT queryResource(GpuObject* texture, GpuObject** resource) = 0;
    virtual HRESULT getSharedHandle(GpuObject* resource, void** handle) = 0;
    virtual HRESULT createShaderResourceView(GpuObject* device, GpuObject* texture, uint32_t format,
                                             GpuObject** view) = 0;
    virtual HRESULT createRenderTargetView(GpuObject* device, GpuObject* texture,
                                           GpuObject** view) = 0;
    virtual void setRenderTarget(GpuObject* context, GpuObject* view) = 0;
    virtual void setViewport(GpuObject* context, float width, float height) = 0;
    virtual void copyResource(GpuObject* context, GpuObject* destination, GpuObject* source) = 0;
    virtual void flush(GpuObject* context) = 0;
    virtual HRESULT map(GpuObject* context, GpuObject* texture, uint32_t subresource,
                        uint32_t mapType, MappedSubresource* mapped) = 0;
    virtual void unmap(GpuObject* context, GpuObject* texture, uint32_t subresource) = 0;
    virtual uint32_t release(GpuObject* object) = 0;
    // At the plug-in's registration: the Linux device becomes the engine's surface lookup.
    virtual void onPluginRegistered() {}
};

GpuApi& gpuApi();
// Null restores the backend.
void setGpuApiForTest(GpuApi* api);

// Releases the object it holds when it goes.
class GpuRef {
public:
    GpuRef() = default;
    explicit GpuRef(GpuObject* o) : _o(o) {}
    GpuRef(const GpuRef&) = delete;
    GpuRef& operator=(const GpuRef&) = delete;
    GpuRef(GpuRef&& other) noexcept : _o(other._o) { other._o = nullptr; }
    GpuRef& operator=(GpuRef&& other) noexcept {
        if (this != &other) {
            reset();
            _o = other._o;
            other._o = nullptr;
        }
        return *this;
    }
    ~GpuRef() { reset(); }
    void reset() {
        if (_o) gpuApi().release(_o);
        _o = nullptr;
    }
    GpuObject* get() const { return _o; }
    GpuObject** put() {
        reset();
        return &_o;
    }
    explicit operator bool() const { return _o != nullptr; }

private:
    GpuObject* _o = nullptr;
};

}  // namespace tavrel::depth_lift::seam
