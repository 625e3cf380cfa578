/* The CPU Direct3D 11 device's C table. The conversion plug-in's Linux GPU backend makes its
 * devices, textures and views through it; the stereo engine reaches a view's pixels through
 * it, under the texture's lock. One table per process: the device library is shared. */
#ifndef TAVREL_ABI_D3D11_CPU_ABI_H
#define TAVREL_ABI_D3D11_CPU_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Any object of the device: adapter, device, immediate context, texture or view. Reference
 * counted; every object a call hands out is the caller's to release. */
typedef struct TavrelD3dObject TavrelD3dObject;

/* DXGI formats and Direct3D flag values the device knows (values of the Windows headers). */
enum {
    TAVREL_DXGI_FORMAT_R8G8B8A8_UNORM = 28,
    TAVREL_DXGI_FORMAT_B8G8R8A8_UNORM = 87,
    TAVREL_D3D11_USAGE_DEFAULT = 0,
    TAVREL_D3D11_USAGE_STAGING = 3,
    TAVREL_D3D11_BIND_SHADER_RESOURCE = 0x8,
    TAVREL_D3D11_BIND_RENDER_TARGET = 0x20,
    TAVREL_D3D11_CPU_ACCESS_READ = 0x20000,
    TAVREL_D3D11_RESOURCE_MISC_SHARED = 0x2,
    TAVREL_D3D11_MAP_READ = 1,
    TAVREL_D3D_FEATURE_LEVEL_9_3 = 0x9300,
    TAVREL_D3D_FEATURE_LEVEL_10_0 = 0xa000,
    TAVREL_D3D_FEATURE_LEVEL_10_1 = 0xa100,
    TAVREL_D3D_FEATURE_LEVEL_11_0 = 0xb000
};

/* HRESULTs the device answers with. The cast is spelt in each language's own form: the C++
   code that uses them is built with C-style casts as errors. */
#ifdef __cplusplus
#define TAVREL_HRESULT(v) (static_cast<int32_t>(v))
#else
#define TAVREL_HRESULT(v) ((int32_t)(v))
#endif
#define TAVREL_S_OK TAVREL_HRESULT(0)
#define TAVREL_E_INVALIDARG TAVREL_HRESULT(0x80070057u)
#define TAVREL_E_OUTOFMEMORY TAVREL_HRESULT(0x8007000Eu)
#define TAVREL_E_FAIL TAVREL_HRESULT(0x80004005u)
#define TAVREL_DXGI_ERROR_NOT_FOUND TAVREL_HRESULT(0x887A0002u)

typedef struct TavrelD3dTextureDesc {
    uint32_t width;
    uint32_t height;
    uint32_t mipLevels;
    uint32_t arraySize;
    uint32_t format;
    uint32_t sampleCount;
    uint32_t sampleQuality;
    uint32_t usage;
    uint32_t bindFlags;
    uint32_t cpuAccessFlags;
    uint32_t miscFlags;
} TavrelD3dTextureDesc;

/* A texture's initial data: rows of `rowPitch` bytes, top row first. */
typedef struct TavrelD3dSubresourceData {
    const void* sysMem;
    uint32_t rowPitch;
} TavrelD3dSubresourceData;

typedef struct TavrelD3dMapped {
    void* data;
    uint32_t rowPitch;
    uint32_t depthPitch;
} TavrelD3dMapped;

/* A texture's pixels while its lock is held. */
typedef struct TavrelD3dPixels {
    uint8_t* data;
    uint32_t width;
    uint32_t height;
    uint32_t rowPitch;
    uint32_t format;
} TavrelD3dPixels;

/* The calls a test can make fail, one slot each. */
typedef enum TavrelD3dCall {
    TAVREL_D3D_CALL_ENUM_ADAPTER = 0,
    TAVREL_D3D_CALL_CREATE_DEVICE,
    TAVREL_D3D_CALL_CREATE_TEXTURE,
    TAVREL_D3D_CALL_QUERY_RESOURCE,
    TAVREL_D3D_CALL_GET_SHARED_HANDLE,
    TAVREL_D3D_CALL_CREATE_SRV,
    TAVREL_D3D_CALL_CREATE_RTV,
    TAVREL_D3D_CALL_MAP,
    TAVREL_D3D_CALL_COUNT
} TavrelD3dCall;

typedef struct TavrelD3d11CpuApi {
    size_t structSize;

    /* DXGI: the factory's adapter 0 and its description (UTF-16, NUL-terminated, 128 units). */
    int32_t (*enumAdapter0)(TavrelD3dObject** adapter);
    int32_t (*adapterDescription)(TavrelD3dObject* adapter, uint16_t description[128]);

    /* D3D11CreateDevice on an adapter with the feature levels in order of preference. */
    int32_t (*createDevice)(TavrelD3dObject* adapter, const uint32_t* levels, uint32_t levelCount,
                            TavrelD3dObject** device, uint32_t* level, TavrelD3dObject** context);
    int32_t (*setGpuThreadPriority)(TavrelD3dObject* device, int32_t priority);

    /* Textures; `initialData` may be null (no initial content). */
    int32_t (*createTexture2D)(TavrelD3dObject* device, const TavrelD3dTextureDesc* desc,
                               const TavrelD3dSubresourceData* initialData,
                               TavrelD3dObject** texture);
    int32_t (*queryResource)(TavrelD3dObject* texture, TavrelD3dObject** resource);
    int32_t (*getSharedHandle)(TavrelD3dObject* resource, void** handle);
    int32_t (*createShaderResourceView)(TavrelD3dObject* device, TavrelD3dObject* texture,
                                        uint32_t format, TavrelD3dObject** view);
    int32_t (*createRenderTargetView)(TavrelD3dObject* device, TavrelD3dObject* texture,
                                      TavrelD3dObject** view);

    /* Immediate context. */
    void (*setRenderTarget)(TavrelD3dObject* context, TavrelD3dObject* view);
    void (*setViewport)(TavrelD3dObject* context, float width, float height);
    void (*copyResource)(TavrelD3dObject* context, TavrelD3dObject* destination,
                         TavrelD3dObject* source);
    void (*flush)(TavrelD3dObject* context);
    int32_t (*map)(TavrelD3dObject* context, TavrelD3dObject* texture, uint32_t subresource,
                   uint32_t mapType, TavrelD3dMapped* mapped);
    void (*unmap)(TavrelD3dObject* context, TavrelD3dObject* texture, uint32_t subresource);

    uint32_t (*addRef)(TavrelD3dObject* object);
    uint32_t (*release)(TavrelD3dObject* object);

    /* Runs `use` with the pixels of a view's texture under its lock; false for no view. */
    int (*withViewPixels)(TavrelD3dObject* view,
                          void (*use)(void* context, const TavrelD3dPixels* pixels), void* context);

    /* Makes this device the engine's shared-surface lookup (shared handle to pixels). */
    void (*installSurfaceLookup)(void);

    /* Test hooks. */
    void (*setAdapterDescription)(const uint16_t* description); /* null: the default */
    void (*setFeatureLevel)(uint32_t level);                    /* 0: the highest asked for */
    void (*failCall)(TavrelD3dCall call, int32_t hr);           /* S_OK clears it */
    int64_t (*liveObjects)(void);                               /* textures and views alive */
    int64_t (*liveTextures)(void);
    void (*holdSurfaceReads)(int hold); /* the lookup waits while held */
    int64_t (*surfaceReadsWaiting)(void);
    void (*resetForTest)(void);
} TavrelD3d11CpuApi;

/* Exported by the device library. */
const TavrelD3d11CpuApi* tavrel_d3d11_cpu_api(void);

#ifdef __cplusplus
}
#endif

#endif
