// The Linux GPU backend: the CPU Direct3D device's table.
#include "abi/d3d11_cpu_abi.h"
#include "plugins/depth_lift/seam/gpu.h"

namespace tavrel::depth_lift::seam {
namespace {

// Both casts only reinterpret the pointer: a GpuObject from this backend is the CPU device's
// TavrelD3dObject, and it goes back to the table unchanged.
TavrelD3dObject* o(GpuObject* x) { return reinterpret_cast<TavrelD3dObject*>(x); }
TavrelD3dObject** po(GpuObject** x) { return reinterpret_cast<TavrelD3dObject**>(x); }

class CpuGpuApi final : public GpuApi {
public:
    // Bound once, when backendGpuApi first builds the static instance, to the table
    // tavrel_d3d11_cpu_api returns. Every method forwards to it through o and po.
    const TavrelD3d11CpuApi& t = *tavrel_d3d11_cpu_api();

    HRESULT enumAdapter0(GpuObject** adapter) override { return t.enumAdapter0(po(adapter)); }
    HRESULT adapterDescription(GpuObject* adapter, std::u16string& description) override {
        // The buffer starts zeroed, so if the table writes nothing the description comes out
        // empty. The copy stops at the first zero or after 128 units, and hr is returned whatever
        // the copy found.
        uint16_t buf[128] = {};
        HRESULT hr = t.adapterDescription(o(adapter), buf);
        description.clear();
        for (size_t i = 0; i < 128 && buf[i]; ++i) description.push_back(char16_t(buf[i]));
        return hr;
    }
    HRESULT createDevice(GpuObject* adapter, const uint32_t* levels, uint32_t n, GpuObject** device,
                         uint32_t* level, GpuObject** context) override {
        return t.createDevice(o(adapter), levels, n, po(device), level, po(context));
    }
    HRESULT setGpuThreadPriority(GpuObject* device, int32_t p) override {
        return t.setGpuThreadPriority(o(device), p);
    }
    HRESULT createTexture2D(GpuObject* device, const TextureDesc& desc, const SubresourceData* init,
                            GpuObject** texture) override {
        // desc is passed by address; init may be null and is passed on as it is.
        return t.createTexture2D(o(device), &desc, init, po(texture));
    }
    HRESULT queryResource(GpuObject* texture, GpuObject** resource) override {
        return t.queryResource(o(texture), po(resource));
    }
    HRESULT getSharedHandle(GpuObject* resource, void** handle) override {
        return t.getSharedHandle(o(resource), handle);
    }
    HRESULT createShaderResourceView(GpuObject* device, GpuObject* texture, uint32_t format,
                                     GpuObject** view) override {
        return t.createShaderResourceView(o(device), o(texture), format, po(view));
    }
    HRESULT createRenderTargetView(GpuObject* device, GpuObject* texture,
                                   GpuObject** view) override {
        return t.createRenderTargetView(o(device), o(texture), po(view));
    }
    void setRenderTarget(GpuObject* c, GpuObject* v) override { t.setRenderTarget(o(c), o(v)); }
    void setViewport(GpuObject* c, float w, float h) override { t.setViewport(o(c), w, h); }
    void copyResource(GpuObject* c, GpuObject* d, GpuObject* s) override {
        t.copyResource(o(c), o(d), o(s));
    }
    void flush(GpuObject* c) override { t.flush(o(c)); }
    HRESULT map(GpuObject* c, GpuObject* tex, uint32_t sub, uint32_t type,
                MappedSubresource* m) override {
        return t.map(o(c), o(tex), sub, type, m);
    }
    void unmap(GpuObject* c, GpuObject* tex, uint32_t sub) override { t.unmap(o(c), o(tex), sub); }
    // Returns the table's count for the object after the release.
    uint32_t release(GpuObject* x) override { return t.release(o(x)); }
    void onPluginRegistered() override { t.installSurfaceLookup(); }
};

}  // namespace

// A function-local static, built on first use and kept until exit; seam::gpuApi falls back to it
// when no test override is set.
GpuApi& backendGpuApi() {
    static CpuGpuApi api;
    return api;
}

}  // namespace tavrel::depth_lift::seam
