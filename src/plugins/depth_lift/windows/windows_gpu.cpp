// The Windows GPU backend: DXGI and Direct3D 11 as they are.
#include <d3d11.h>
#include <dxgi.h>
#include <windows.h>

#include "plugins/depth_lift/seam/gpu.h"

namespace tavrel::depth_lift::seam {
namespace {

// GpuObject is an opaque pointer type; u, as and g only reinterpret it and change no reference
// counts.
IUnknown* u(GpuObject* x) { return reinterpret_cast<IUnknown*>(x); }
template <typename T>
T* as(GpuObject* x) {
    return reinterpret_cast<T*>(x);
}
GpuObject* g(IUnknown* x) { return reinterpret_cast<GpuObject*>(x); }

class D3dGpuApi final : public GpuApi {
public:
    HRESULT enumAdapter0(GpuObject** adapter) override {
        *adapter = nullptr;
        IDXGIFactory1* factory = nullptr;
        HRESULT hr =
            CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory));
        if (FAILED(hr)) return hr;
        IDXGIAdapter* a = nullptr;
        hr = factory->EnumAdapters(0, &a);
        // The factory is released at once; the adapter keeps its own reference, which the caller
        // owns and frees with release.
        factory->Release();
        if (SUCCEEDED(hr)) *adapter = g(a);
        return hr;
    }
    HRESULT adapterDescription(GpuObject* adapter, std::u16string& description) override {
        DXGI_ADAPTER_DESC desc{};
        HRESULT hr = as<IDXGIAdapter>(adapter)->GetDesc(&desc);
        description.clear();
        // Description holds 128 wide characters; copying stops at its first null, and a failed
        // GetDesc leaves the text empty.
        for (size_t i = 0; SUCCEEDED(hr) && i < 128 && desc.Description[i]; ++i)
            description.push_back(char16_t(desc.Description[i]));
        return hr;
    }
    HRESULT createDevice(GpuObject* adapter, const uint32_t* levels, uint32_t n, GpuObject** device,
                         uint32_t* level, GpuObject** context) override {
        ID3D11Device* d = nullptr;
        ID3D11DeviceContext* c = nullptr;
        D3D_FEATURE_LEVEL got{};
        // Direct3D 11 needs D3D_DRIVER_TYPE_UNKNOWN with an explicit adapter; a null adapter takes
        // the default hardware device. The levels are passed as D3D_FEATURE_LEVEL values.
        HRESULT hr = D3D11CreateDevice(
            as<IDXGIAdapter>(adapter), adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE,
            nullptr, 0, reinterpret_cast<const D3D_FEATURE_LEVEL*>(levels), n, D3D11_SDK_VERSION,
            &d, &got, &c);
        *device = g(d);
        *context = g(c);
        // level may be null when the caller doesn't need the feature level reached.
        if (level) *level = uint32_t(got);
        // device and context are written even on failure, then null; on success the caller owns
        // one reference to each.
        return hr;
    }
    HRESULT setGpuThreadPriority(GpuObject* device, int32_t priority) override {
        IDXGIDevice* dxgi = nullptr;
        HRESULT hr =
            u(device)->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgi));
        if (FAILED(hr)) return hr;
        // The DXGI interface is only needed for this call; its reference from QueryInterface is
        // dropped straight after.
        hr = dxgi->SetGPUThreadPriority(priority);
        dxgi->Release();
        return hr;
    }
    HRESULT createTexture2D(GpuObject* device, const TextureDesc& desc, const SubresourceData* init,
                            GpuObject** texture) override {
        D3D11_TEXTURE2D_DESC d{};
        d.Width = desc.width;
        d.Height = desc.height;
        d.MipLevels = desc.mipLevels;
        d.ArraySize = desc.arraySize;
        // Each field maps one to one onto the Direct3D description, so format, usage and flags
        // must already hold Direct3D values.
        d.Format = DXGI_FORMAT(desc.format);
        d.SampleDesc.Count = desc.sampleCount;
        d.SampleDesc.Quality = desc.sampleQuality;
        d.Usage = D3D11_USAGE(desc.usage);
        d.BindFlags = desc.bindFlags;
        d.CPUAccessFlags = desc.cpuAccessFlags;
        d.MiscFlags = desc.miscFlags;
        D3D11_SUBRESOURCE_DATA data{};
        // Only the first subresource can be filled, using its row pitch; without init the texture
        // starts undefined.
        if (init) {
            data.pSysMem = init->sysMem;
            data.SysMemPitch = init->rowPitch;
        }
        ID3D11Texture2D* t = nullptr;
        HRESULT hr = as<ID3D11Device>(device)->CreateTexture2D(&d, init ? &data : nullptr, &t);
        *texture = g(t);
        return hr;
    }
    HRESULT queryResource(GpuObject* texture, GpuObject** resource) override {
        IDXGIResource* r = nullptr;
        HRESULT hr =
            u(texture)->QueryInterface(__uuidof(IDXGIResource), reinterpret_cast<void**>(&r));
        *resource = g(r);
        return hr;
    }
    HRESULT getSharedHandle(GpuObject* resource, void** handle) override {
        HANDLE h = nullptr;
        HRESULT hr = as<IDXGIResource>(resource)->GetSharedHandle(&h);
        *handle = h;
        return hr;
    }
    HRESULT createShaderResourceView(GpuObject* device, GpuObject* texture, uint32_t format,
                                     GpuObject** view) override {
        // A 2D view over mip level 0 only, in the given format.
        D3D11_SHADER_RESOURCE_VIEW_DESC d{};
        d.Format = DXGI_FORMAT(format);
        d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        d.Texture2D.MostDetailedMip = 0;
        d.Texture2D.MipLevels = 1;
        ID3D11ShaderResourceView* v = nullptr;
        HRESULT hr =
            as<ID3D11Device>(device)->CreateShaderResourceView(as<ID3D11Resource>(texture), &d, &v);
        *view = g(v);
        return hr;
    }
    HRESULT createRenderTargetView(GpuObject* device, GpuObject* texture,
                                   GpuObject** view) override {
        ID3D11RenderTargetView* v = nullptr;
        // A null description gives a view of mip 0 in the texture's own format.
        HRESULT hr = as<ID3D11Device>(device)->CreateRenderTargetView(as<ID3D11Resource>(texture),
                                                                      nullptr, &v);
        *view = g(v);
        return hr;
    }
    void setRenderTarget(GpuObject* context, GpuObject* view) override {
        ID3D11RenderTargetView* v = as<ID3D11RenderTargetView>(view);
        // One target and no depth-stencil view.
        as<ID3D11DeviceContext>(context)->OMSetRenderTargets(1, &v, nullptr);
    }
    void setViewport(GpuObject* context, float width, float height) override {
        // Origin at 0,0 with the full depth range 0 to 1.
        D3D11_VIEWPORT vp{0.0f, 0.0f, width, height, 0.0f, 1.0f};
        as<ID3D11DeviceContext>(context)->RSSetViewports(1, &vp);
    }
    void copyResource(GpuObject* context, GpuObject* d, GpuObject* s) override {
        as<ID3D11DeviceContext>(context)->CopyResource(as<ID3D11Resource>(d),
                                                       as<ID3D11Resource>(s));
    }
    // Sends queued commands to the GPU without waiting for them to finish.
    void flush(GpuObject* context) override { as<ID3D11DeviceContext>(context)->Flush(); }
    HRESULT map(GpuObject* context, GpuObject* texture, uint32_t sub, uint32_t type,
                MappedSubresource* m) override {
        D3D11_MAPPED_SUBRESOURCE r{};
        // Map flags 0 mean the call waits for the GPU rather than returning at once while the
        // resource is busy. The output is filled even on failure.
        HRESULT hr = as<ID3D11DeviceContext>(context)->Map(as<ID3D11Resource>(texture), sub,
                                                           D3D11_MAP(type), 0, &r);
        m->data = r.pData;
        m->rowPitch = r.RowPitch;
        m->depthPitch = r.DepthPitch;
        return hr;
    }
    void unmap(GpuObject* context, GpuObject* texture, uint32_t sub) override {
        as<ID3D11DeviceContext>(context)->Unmap(as<ID3D11Resource>(texture), sub);
    }
    // A null object returns 0; otherwise the count left after this release.
    uint32_t release(GpuObject* object) override { return object ? u(object)->Release() : 0; }
};

}  // namespace

GpuApi& backendGpuApi() {
    // A function-local static, built once on first use, even with concurrent first calls.
    static D3dGpuApi api;
    return api;
}

}  // namespace tavrel::depth_lift::seam
