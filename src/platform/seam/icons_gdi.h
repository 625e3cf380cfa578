#pragma once

// Icon extraction, icon information and GDI bitmaps, shaped like user32/shell32/gdi32.

#include <cstdint>

#include "platform/seam/win32_types.h"

namespace tavrel::platform {

using HIcon = std::uintptr_t;
using HBitmap = std::uintptr_t;

// sizeof(BITMAP) on 64-bit Windows.
inline constexpr std::int32_t kBITMAP_SIZE = 32;

// BITMAP: 32 bytes on 64-bit Windows.
struct BitmapInfo {
    std::int32_t bmType = 0;
    std::int32_t bmWidth = 0;
    std::int32_t bmHeight = 0;
    std::int32_t bmWidthBytes = 0;  // bytes per row, a multiple of 2
    std::uint16_t bmPlanes = 0;
    std::uint16_t bmBitsPixel = 0;
    void* bmBits = nullptr;
};

// ICONINFO
struct IconInfo {
    bool fIcon = false;
    std::uint32_t xHotspot = 0;
    std::uint32_t yHotspot = 0;
    HBitmap hbmMask = 0;
    HBitmap hbmColor = 0;
};

// GetBitmapBits as bound by name from gdi32: rows top-down, each bmWidthBytes long.
using GetBitmapBitsProc = std::int32_t (*)(HBitmap bitmap, std::int32_t count, void* bits);

class IconsGdiApi {
public:
    virtual ~IconsGdiApi() = default;

    virtual std::uint32_t privateExtractIconsW(const char16_t* file, std::int32_t index,
                                               std::int32_t cx, std::int32_t cy, HIcon* icons,
                                               std::uint32_t* ids, std::uint32_t count,
                                               std::uint32_t flags) = 0;
    // `path` is a writable buffer of kMAX_PATH units; the call may put another path in it.
    virtual HIcon extractAssociatedIconW(std::uintptr_t instance, char16_t* path,
                                         std::uint16_t* index) = 0;
    virtual bool destroyIcon(HIcon icon) = 0;
    virtual bool getIconInfo(HIcon icon, IconInfo* info) = 0;
    // GetObjectW on a bitmap: the bytes copied into `out` (0 on failure).
    virtual std::int32_t getObjectW(HBitmap object, std::int32_t size, void* out) = 0;
    virtual bool deleteObject(HBitmap object) = 0;
    // GetProcAddress(LoadLibrary(module), name): the function or null.
    virtual void* lookupProc(const char* module, const char* name) = 0;
};

IconsGdiApi& iconsGdiApi();
void setIconsGdiApiForTest(IconsGdiApi* api);
IconsGdiApi& systemIconsGdiApi();

}  // namespace tavrel::platform
