// Icons of PE files as the GDI calls hand them out: a 32-bpp colour bitmap and a 1-bpp
// mask with word-aligned rows, both top-down.

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/pe_resources.h"
#include "platform/seam/files.h"
#include "platform/seam/icons_gdi.h"

namespace tavrel::platform {

namespace {

// The colour bits of an icon are shared with the bitmaps GetIconInfo hands out, never copied:
// at 256 × 256 a copy per icon was a third of a scan's icon work.
using SharedBits = std::shared_ptr<const std::vector<std::uint8_t>>;

// The header that getObjectW copies out, together with pixel bytes that may be shared with an
// icon.
struct Bitmap {
    BitmapInfo info;
    SharedBits bits;
};

// bgra holds four bytes per pixel, rows top-down. transparent holds one byte per pixel, nonzero
// where the pixel is see-through, and getIconInfo turns it into the 1-bpp mask.
struct Icon {
    int width = 0;
    int height = 0;
    SharedBits bgra;
    std::vector<std::uint8_t> transparent;
};

// The generic program icon the shell hands out for a file without icons of its own.
pe::DecodedIcon genericProgramIcon() {
    // 32 × 32, transparent except the block x 2..29, y 4..27. Rows 4 to 8, row 27 and columns 2
    // and 29 form the frame in blue (B 0xB0, G 0x60, R 0x20); the inside is white. Pixel (2, 4)
    // starts at byte (4 × 32 + 2) × 4 = 520.
    pe::DecodedIcon icon;
    icon.width = icon.height = 32;
    icon.bgra.assign(32 * 32 * 4, 0);
    icon.transparent.assign(32 * 32, 1);
    for (int y = 4; y < 28; ++y) {
        for (int x = 2; x < 30; ++x) {
            const bool frame = y < 9 || y == 27 || x == 2 || x == 29;
            std::uint8_t* p = icon.bgra.data() + (y * 32 + x) * 4;
            p[0] = frame ? 0xB0 : 0xFF;
            p[1] = frame ? 0x60 : 0xFF;
            p[2] = frame ? 0x20 : 0xFF;
            p[3] = 0xFF;
            icon.transparent[y * 32 + x] = 0;
        }
    }
    return icon;
}

// A null path gives nullopt; anything else goes through the files service's mapping to a native
// path.
std::optional<std::string> nativePath(const char16_t* path) {
    if (!path) return std::nullopt;
    return filesApi().nativePath(path);
}

class LinuxIconsGdiApi final : public IconsGdiApi {
public:
    // A missing or unreadable file answers 0xFFFFFFFF. Extraction serves only index 0, returns at
    // most one icon sized by cx alone, and always reports id 1.
    std::uint32_t privateExtractIconsW(const char16_t* file, std::int32_t index, std::int32_t cx,
                                       std::int32_t, HIcon* icons, std::uint32_t* ids,
                                       std::uint32_t count, std::uint32_t) override {
        const auto native = nativePath(file);
        if (!native) return 0xFFFFFFFFu;
        std::ifstream in(*native, std::ios::binary);
        if (!in) return 0xFFFFFFFFu;
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        // Without a buffer the call counts the file's icons (its icon groups), as Windows does.
        if (!icons) {
            // A file that does not parse as a PE file counts as having no icons.
            const auto resources = pe::PeResources::parse(bytes);
            return resources
                       ? static_cast<std::uint32_t>(resources->ofType(pe::kRT_GROUP_ICON).size())
                       : 0;
        }
        // Any other index, a zero count, or a size outside 1..256 yields no icons.
        if (index != 0 || count == 0 || cx <= 0 || cx > 256) return 0;
        auto icon = pe::extractFirstIcon(bytes, cx);
        if (!icon) return 0;
        icons[0] = addIcon(std::move(*icon));
        if (ids) ids[0] = 1;
        return 1;
    }
    // Checks only that the path is an existing regular file, passing an error code so the
    // filesystem call cannot throw. Every such file gets the generic program icon, with the index
    // set to 0.
    HIcon extractAssociatedIconW(std::uintptr_t, char16_t* path, std::uint16_t* index) override {
        const auto native = nativePath(path);
        std::error_code ec;
        if (!native || !std::filesystem::is_regular_file(*native, ec)) return 0;
        if (index) *index = 0;
        return addIcon(genericProgramIcon());
    }
    // Returns true only for a live icon handle. Bitmaps already handed out by getIconInfo stay
    // valid, since they hold their own reference to the colour bits.
    bool destroyIcon(HIcon icon) override {
        std::lock_guard g(_lock);
        return _icons.erase(icon) == 1;
    }
    // Each call makes two new bitmap handles that the caller must release with deleteObject. The
    // colour bitmap shares the icon's bits, while the mask is built afresh; the hotspot is the
    // centre.
    bool getIconInfo(HIcon icon, IconInfo* info) override {
        std::lock_guard g(_lock);
        const auto it = _icons.find(icon);
        if (it == _icons.end() || !info) return false;
        const Icon& d = it->second;
        Bitmap color;
        // The row stride is width × 4, since 32-bpp rows need no padding.
        color.info = {0, d.width, d.height, d.width * 4, 1, 32, nullptr};
        color.bits = d.bgra;
        Bitmap mask;
        // Mask rows are padded to whole 16-bit words: width 20 gives ((20 + 15) / 16) × 2 = 4
        // bytes, width 32 also 4. Bit 7 of each byte is the leftmost pixel, and a set bit marks a
        // transparent pixel.
        const int maskRow = ((d.width + 15) / 16) * 2;
        mask.info = {0, d.width, d.height, maskRow, 1, 1, nullptr};
        std::vector<std::uint8_t> maskBits(static_cast<std::size_t>(maskRow) * d.height, 0);
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x)
                if (d.transparent[static_cast<std::size_t>(y) * d.width + x])
                    maskBits[static_cast<std::size_t>(y) * maskRow + x / 8] |=
                        static_cast<std::uint8_t>(0x80 >> (x % 8));
        mask.bits = std::make_shared<const std::vector<std::uint8_t>>(std::move(maskBits));
        *info = IconInfo{true, static_cast<std::uint32_t>(d.width / 2),
                         static_cast<std::uint32_t>(d.height / 2), 0, 0};
        // Bitmap handles come from the same counter as icon handles, so the two kinds never
        // collide in lookups.
        info->hbmColor = _next++;
        _bitmaps[info->hbmColor] = std::move(color);
        info->hbmMask = _next++;
        _bitmaps[info->hbmMask] = std::move(mask);
        return true;
    }
    // Copies only the header, and only into a buffer at least that large; otherwise the result is
    // 0. Returns the number of bytes written.
    std::int32_t getObjectW(HBitmap object, std::int32_t size, void* out) override {
        std::lock_guard g(_lock);
        const auto it = _bitmaps.find(object);
        if (it == _bitmaps.end() || !out || size < static_cast<std::int32_t>(sizeof(BitmapInfo)))
            return 0;
        std::memcpy(out, &it->second.info, sizeof(BitmapInfo));
        return sizeof(BitmapInfo);
    }
    bool deleteObject(HBitmap object) override {
        std::lock_guard g(_lock);
        return _bitmaps.erase(object) == 1;
    }
    // Resolves only GetBitmapBits in gdi32.dll. The module name is compared case-insensitively,
    // the function name exactly.
    void* lookupProc(const char* module, const char* name) override {
        if (!module || !name || strcasecmp(module, "gdi32.dll") != 0 ||
            std::strcmp(name, "GetBitmapBits") != 0)
            return nullptr;
        return reinterpret_cast<void*>(&getBitmapBitsEntry);
    }

    // Copies at most count bytes, fewer when the bitmap is smaller. The shared pointer taken under
    // the lock keeps the bits alive even if deleteObject removes the bitmap during the copy.
    std::int32_t getBitmapBits(HBitmap bitmap, std::int32_t count, void* bits) {
        if (!bits || count <= 0) return 0;
        SharedBits source;
        {
            std::lock_guard g(_lock);
            const auto it = _bitmaps.find(bitmap);
            if (it == _bitmaps.end()) return 0;
            source = it->second.bits;
        }
        // Copied outside the lock, so scans on several threads do not wait on each other.
        const std::size_t n = std::min(static_cast<std::size_t>(count), source->size());
        std::memcpy(bits, source->data(), n);
        return static_cast<std::int32_t>(n);
    }

private:
    // A plain function pointer carries no object, so this static entry forwards to the single
    // instance.
    static std::int32_t getBitmapBitsEntry(HBitmap bitmap, std::int32_t count, void* bits);

    // The pixel data is moved into its shared block before the lock is taken, keeping the locked
    // section short.
    HIcon addIcon(pe::DecodedIcon decoded) {
        Icon icon{decoded.width, decoded.height,
                  std::make_shared<const std::vector<std::uint8_t>>(std::move(decoded.bgra)),
                  std::move(decoded.transparent)};
        std::lock_guard g(_lock);
        const HIcon h = _next++;
        _icons[h] = std::move(icon);
        return h;
    }

    std::mutex _lock;
    // One counter serves icons and bitmaps. It starts at 0x10000, so no handle is 0, and handles
    // are never reused.
    std::uintptr_t _next = 0x10000;
    std::map<HIcon, Icon> _icons;
    std::map<HBitmap, Bitmap> _bitmaps;
};

// Shared by systemIconsGdiApi and the GetBitmapBits entry; created on first use and never deleted.
LinuxIconsGdiApi& instance() {
    static auto* api = new LinuxIconsGdiApi();
    return *api;
}

std::int32_t LinuxIconsGdiApi::getBitmapBitsEntry(HBitmap bitmap, std::int32_t count, void* bits) {
    return instance().getBitmapBits(bitmap, count, bits);
}

}  // namespace

IconsGdiApi& systemIconsGdiApi() { return instance(); }

}  // namespace tavrel::platform
