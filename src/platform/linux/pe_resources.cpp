/*
 * Reads icons and version data out of a Windows PE image held in a caller's byte span.
 * `PeResources::parse` checks the DOS and PE headers, finds the resource data directory, copies
 * the section table and slices out the bytes of the section that holds the resource tree. `ofType`
 * and `find` walk that tree (type, name, language) and turn each data entry's RVA into file bytes
 * through the sections. `extractFirstIcon` chains these with `parseIconGroup`, `decodeIconImage`
 * and `scaleIcon`. A `PeResources` keeps only spans into the caller's buffer, so the buffer must
 * outlive it.
 */
#include "platform/linux/pe_resources.h"

#include <stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tavrel::platform::pe {

namespace {

// True when `n` bytes from `off` lie inside `s`; testing `off` first lets `n` be compared with
// `size - off` without the sum overflowing (size 10, off 8, n 3: 3 <= 2 fails).
bool has(std::span<const std::uint8_t> s, std::size_t off, std::size_t n) {
    return off <= s.size() && n <= s.size() - off;
}
// The little-endian readers do no bounds checks of their own; every caller checks the range with
// `has` first.
std::uint16_t u16(std::span<const std::uint8_t> s, std::size_t off) {
    return static_cast<std::uint16_t>(s[off] | (s[off + 1] << 8));
}
std::uint32_t u32(std::span<const std::uint8_t> s, std::size_t off) {
    return static_cast<std::uint32_t>(s[off]) | (static_cast<std::uint32_t>(s[off + 1]) << 8) |
           (static_cast<std::uint32_t>(s[off + 2]) << 16) |
           (static_cast<std::uint32_t>(s[off + 3]) << 24);
}
// The signed view of a field, for the DIB width and height.
std::int32_t i32(std::span<const std::uint8_t> s, std::size_t off) {
    return static_cast<std::int32_t>(u32(s, off));
}

// Caps each decoded side at 1024, which bounds the pixel buffers a file can make us allocate.
constexpr int kMaxIconSide = 1024;

}  // namespace

std::optional<PeResources> PeResources::parse(std::span<const std::uint8_t> file) {
    // The DOS header must be at least 0x40 bytes long so that the PE header offset at 0x3C can be
    // read.
    if (!has(file, 0, 0x40) || file[0] != 'M' || file[1] != 'Z') return std::nullopt;
    const std::uint32_t peOff = u32(file, 0x3C);
    // 24 bytes is the "PE\0\0" signature plus the 20-byte COFF header; the section count is at +6
    // and the optional header's size at +20.
    if (!has(file, peOff, 24) || std::memcmp(file.data() + peOff, "PE\0\0", 4) != 0)
        return std::nullopt;
    const std::uint16_t sectionCount = u16(file, peOff + 6);
    const std::uint16_t optSize = u16(file, peOff + 20);
    const std::size_t opt = peOff + 24;
    if (!has(file, opt, optSize) || optSize < 2) return std::nullopt;
    const std::uint16_t magic = u16(file, opt);
    std::size_t countOff, dirOff;
    // 0x10b is PE32 and 0x20b PE32+. Their data-directory count and directory array sit at
    // different offsets because PE32+ has wider fields before them.
    if (magic == 0x10b) {
        countOff = 92;
        dirOff = 96;
    } else if (magic == 0x20b) {
        countOff = 108;
        dirOff = 112;
    } else {
        return std::nullopt;
    }
    // The resource directory is entry 2 (8 bytes each, hence +16), so the header must hold at
    // least three entries and must also declare at least three.
    if (optSize < dirOff + 3 * 8) return std::nullopt;
    if (u32(file, opt + countOff) < 3) return std::nullopt;
    const std::uint32_t rsrcRva = u32(file, opt + dirOff + 16);
    const std::uint32_t rsrcSize = u32(file, opt + dirOff + 20);
    if (rsrcRva == 0 || rsrcSize == 0) return std::nullopt;

    PeResources r;
    r._file = file;
    // The section table follows the optional header, with 40 bytes per section; the fields are
    // read from the standard offsets 12, 8, 20 and 16.
    const std::size_t table = opt + optSize;
    if (!has(file, table, static_cast<std::size_t>(sectionCount) * 40)) return std::nullopt;
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
        const std::size_t s = table + static_cast<std::size_t>(i) * 40;
        r._sections.push_back(
            {u32(file, s + 12), u32(file, s + 8), u32(file, s + 20), u32(file, s + 16)});
    }
    // The directory's offsets are relative to its start and may reach to the end of the
    // section that holds it.
    for (const Section& sec : r._sections) {
        // A section covers the larger of its virtual and raw sizes. The slice still ends at its
        // raw data, clamped to the file. If no section holds the RVA, `_rsrc` stays empty and the
        // size check below rejects the file.
        const std::uint32_t span = std::max(sec.size, sec.rawSize);
        if (rsrcRva >= sec.va && rsrcRva - sec.va < span) {
            const std::uint64_t start = static_cast<std::uint64_t>(sec.raw) + (rsrcRva - sec.va);
            const std::uint64_t end = std::min<std::uint64_t>(
                static_cast<std::uint64_t>(sec.raw) + sec.rawSize, file.size());
            if (start >= end) return std::nullopt;
            r._rsrc = file.subspan(static_cast<std::size_t>(start),
                                   static_cast<std::size_t>(end - start));
            break;
        }
    }
    // 16 bytes is the root directory's header, which `ofType` reads without checking again.
    if (r._rsrc.size() < 16) return std::nullopt;
    return r;
}

// Maps an RVA range to file bytes. A range that reaches past the section's raw data is refused
// even when it lies within the virtual size, because that tail is not in the file. Example: va
// 0x1000, raw 0x400, rawSize 0x200; rva 0x1080 with size 0x40 gives file offset 0x480.
std::optional<std::span<const std::uint8_t>> PeResources::_rvaSpan(std::uint32_t rva,
                                                                   std::uint32_t size) const {
    for (const Section& sec : _sections) {
        const std::uint32_t span = std::max(sec.size, sec.rawSize);
        if (rva >= sec.va && rva - sec.va < span) {
            const std::uint64_t off = static_cast<std::uint64_t>(sec.raw) + (rva - sec.va);
            if (rva - sec.va > sec.rawSize || size > sec.rawSize - (rva - sec.va))
                return std::nullopt;
            if (off > _file.size() || size > _file.size() - off) return std::nullopt;
            return _file.subspan(static_cast<std::size_t>(off), size);
        }
    }
    return std::nullopt;
}

// Each directory lists its named plus its id entries (counts at +12 and +14), with entries from
// +16. An entry's second dword has its high bit set for a subdirectory. Starting at depth 2, as
// `ofType` does, the language directory's first entry must be a data entry, or nothing is
// returned.
std::optional<std::span<const std::uint8_t>> PeResources::_firstData(std::uint32_t dirOffset,
                                                                     int depth) const {
    // Name and language levels: follow the first entry down to a data entry.
    for (; depth < 3; ++depth) {
        if (!has(_rsrc, dirOffset, 16)) return std::nullopt;
        const std::uint32_t n = u16(_rsrc, dirOffset + 12) + u16(_rsrc, dirOffset + 14);
        if (n == 0 || !has(_rsrc, dirOffset + 16, 8)) return std::nullopt;
        const std::uint32_t target = u32(_rsrc, dirOffset + 16 + 4);
        const bool isDir = (target & 0x80000000u) != 0;
        const std::uint32_t off = target & 0x7FFFFFFFu;
        if (!isDir) {
            // A data entry holds the RVA at +0 and the size at +4.
            if (!has(_rsrc, off, 16)) return std::nullopt;
            return _rvaSpan(u32(_rsrc, off), u32(_rsrc, off + 4));
        }
        dirOffset = off;
    }
    return std::nullopt;
}

// Only the first root entry whose integer id equals `type` and that points to a directory is used;
// named types are skipped. Each name under it gives one `Resource`: the first language's data, or
// a direct data entry. Named resources get id 0, and entries whose data cannot be mapped are
// dropped.
std::vector<Resource> PeResources::ofType(std::uint32_t type) const {
    std::vector<Resource> out;
    const std::uint32_t rootN = u16(_rsrc, 12) + u16(_rsrc, 14);
    for (std::uint32_t i = 0; i < rootN; ++i) {
        const std::size_t e = 16 + static_cast<std::size_t>(i) * 8;
        if (!has(_rsrc, e, 8)) break;
        const std::uint32_t name = u32(_rsrc, e);
        const std::uint32_t target = u32(_rsrc, e + 4);
        if ((name & 0x80000000u) || name != type || !(target & 0x80000000u)) continue;
        const std::uint32_t typeDir = target & 0x7FFFFFFFu;
        if (!has(_rsrc, typeDir, 16)) break;
        const std::uint32_t n = u16(_rsrc, typeDir + 12) + u16(_rsrc, typeDir + 14);
        for (std::uint32_t k = 0; k < n; ++k) {
            const std::size_t ne = typeDir + 16 + static_cast<std::size_t>(k) * 8;
            if (!has(_rsrc, ne, 8)) break;
            const std::uint32_t id = u32(_rsrc, ne);
            const std::uint32_t t = u32(_rsrc, ne + 4);
            std::optional<std::span<const std::uint8_t>> data;
            if (t & 0x80000000u) {
                data = _firstData(t & 0x7FFFFFFFu, 2);
            } else if (has(_rsrc, t, 16)) {
                data = _rvaSpan(u32(_rsrc, t), u32(_rsrc, t + 4));
            }
            if (data) out.push_back({(id & 0x80000000u) ? 0u : id, *data});
        }
        break;
    }
    return out;
}

// Rebuilds the whole list on each call, so looking up many ids walks the tree once per id.
std::optional<std::span<const std::uint8_t>> PeResources::find(std::uint32_t type,
                                                               std::uint32_t id) const {
    for (const Resource& r : ofType(type)) {
        if (r.id == id) return r.bytes;
    }
    return std::nullopt;
}

// Returns an empty list unless the header's type word is 1 (icon). Entries are 14 bytes each and
// are read from bytes 0, 1, 6, 8 and 12; a truncated list ends early rather than failing.
std::vector<IconGroupEntry> parseIconGroup(std::span<const std::uint8_t> group) {
    std::vector<IconGroupEntry> out;
    if (!has(group, 0, 6) || u16(group, 2) != 1) return out;
    const std::uint16_t count = u16(group, 4);
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::size_t e = 6 + static_cast<std::size_t>(i) * 14;
        if (!has(group, e, 14)) break;
        out.push_back(
            {group[e], group[e + 1], u16(group, e + 6), u32(group, e + 8), u16(group, e + 12)});
    }
    return out;
}

namespace {

// The size must fit stb's `int` length. Probing the header first rejects oversized images before
// any pixels are allocated. The image is then forced to four channels, red and blue are swapped
// into BGRA, and fully transparent pixels are marked.
std::optional<DecodedIcon> decodePng(std::span<const std::uint8_t> image) {
    if (image.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(image.data(), static_cast<int>(image.size()), &w, &h, &channels))
        return std::nullopt;
    if (w <= 0 || h <= 0 || w > kMaxIconSide || h > kMaxIconSide) return std::nullopt;
    stbi_uc* rgba =
        stbi_load_from_memory(image.data(), static_cast<int>(image.size()), &w, &h, &channels, 4);
    if (!rgba) return std::nullopt;
    DecodedIcon icon;
    icon.width = w;
    icon.height = h;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    icon.bgra.resize(n * 4);
    icon.transparent.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        icon.bgra[i * 4 + 0] = rgba[i * 4 + 2];
        icon.bgra[i * 4 + 1] = rgba[i * 4 + 1];
        icon.bgra[i * 4 + 2] = rgba[i * 4 + 0];
        icon.bgra[i * 4 + 3] = rgba[i * 4 + 3];
        icon.transparent[i] = rgba[i * 4 + 3] == 0 ? 1 : 0;
    }
    stbi_image_free(rgba);
    return icon;
}

// The height field counts the colour image and the AND mask together, so a 32×32 icon stores 64.
// Only uncompressed images are accepted.
std::optional<DecodedIcon> decodeDib(std::span<const std::uint8_t> image) {
    if (!has(image, 0, 40)) return std::nullopt;
    const std::uint32_t headerSize = u32(image, 0);
    const std::int32_t w = i32(image, 4);
    const std::int32_t h2 = i32(image, 8);
    const std::uint16_t bpp = u16(image, 14);
    const std::uint32_t compression = u32(image, 16);
    std::uint32_t colorsUsed = u32(image, 32);
    if (headerSize < 40 || w <= 0 || h2 <= 0 || w > kMaxIconSide || h2 / 2 > kMaxIconSide ||
        compression != 0)
        return std::nullopt;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return std::nullopt;
    const int h = h2 / 2;
    if (h <= 0) return std::nullopt;
    std::size_t off = headerSize;
    std::vector<std::uint32_t> palette;
    // A count of 0 means the full 2^bpp colours. The palette is padded with zeros to 2^bpp, so
    // every index the pixel bits can form is in range (4 bpp with 3 colours gives 16 entries, 13
    // of them black).
    if (bpp <= 8) {
        const std::uint32_t maxColors = 1u << bpp;
        if (colorsUsed == 0 || colorsUsed > maxColors) colorsUsed = maxColors;
        if (!has(image, off, colorsUsed * 4)) return std::nullopt;
        for (std::uint32_t i = 0; i < colorsUsed; ++i) palette.push_back(u32(image, off + i * 4));
        palette.resize(maxColors, 0);
        off += colorsUsed * 4;
    }
    // Rows are padded to 4 bytes: width 20 at 4 bpp is 80 bits, so 12 bytes; its 1-bit mask row is
    // 4 bytes. A mask cut short by the end of the data is ignored, and every pixel stays opaque.
    const std::size_t xorStride = ((static_cast<std::size_t>(w) * bpp + 31) / 32) * 4;
    const std::size_t andStride = ((static_cast<std::size_t>(w) + 31) / 32) * 4;
    if (!has(image, off, xorStride * h)) return std::nullopt;
    const std::size_t andOff = off + xorStride * h;
    const bool hasMask = has(image, andOff, andStride * h);

    DecodedIcon icon;
    icon.width = w;
    icon.height = h;
    icon.bgra.assign(static_cast<std::size_t>(w) * h * 4, 0);
    icon.transparent.assign(static_cast<std::size_t>(w) * h, 0);
    bool anyAlpha = false;
    for (int y = 0; y < h; ++y) {
        const std::size_t row =
            off + static_cast<std::size_t>(h - 1 - y) * xorStride;  // rows are bottom-up
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = icon.bgra.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            std::uint32_t c = 0;
            switch (bpp) {
            case 32:
                c = u32(image, row + x * 4);
                break;
            case 24:
                c = image[row + x * 3] | (image[row + x * 3 + 1] << 8) |
                    (static_cast<std::uint32_t>(image[row + x * 3 + 2]) << 16);
                break;
            case 8:
                c = palette[image[row + x]];
                break;
            case 4:
                // The high nibble is the left pixel of each pair.
                c = palette[(image[row + x / 2] >> ((x % 2) ? 0 : 4)) & 0xF];
                break;
            case 1:
                // The most significant bit is the leftmost pixel.
                c = palette[(image[row + x / 8] >> (7 - x % 8)) & 1];
                break;
            }
            px[0] = c & 0xFF;
            px[1] = (c >> 8) & 0xFF;
            px[2] = (c >> 16) & 0xFF;
            // Palette entries and 24-bit pixels store blue, green and red in rising bytes, so they
            // copy straight into BGRA. Only 32-bit pixels carry their own alpha.
            px[3] = bpp == 32 ? (c >> 24) & 0xFF : 0xFF;
            if (bpp == 32 && px[3] != 0) anyAlpha = true;
            if (hasMask) {
                const std::size_t mrow = andOff + static_cast<std::size_t>(h - 1 - y) * andStride;
                icon.transparent[static_cast<std::size_t>(y) * w + x] =
                    (image[mrow + x / 8] >> (7 - x % 8)) & 1;
            }
        }
    }
    // A 32-bit image without alpha relies on its AND mask, like the older depths.
    if (bpp == 32 && !anyAlpha) {
        for (std::size_t i = 0; i < icon.transparent.size(); ++i)
            icon.bgra[i * 4 + 3] = icon.transparent[i] ? 0 : 0xFF;
    } else if (bpp != 32) {
        // Below 32 bits, alpha is 0xFF except where the mask marks a pixel transparent. With real
        // alpha, the mask only sets the `transparent` flags.
        for (std::size_t i = 0; i < icon.transparent.size(); ++i)
            if (icon.transparent[i]) icon.bgra[i * 4 + 3] = 0;
    }
    return icon;
}

}  // namespace

// Anything without the PNG signature is taken as a DIB.
std::optional<DecodedIcon> decodeIconImage(std::span<const std::uint8_t> image) {
    static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (image.size() >= 8 && std::memcmp(image.data(), kPng, 8) == 0) return decodePng(image);
    return decodeDib(image);
}

// Nearest-neighbour scaling: each target pixel copies source pixel (x*w/size, y*h/size), computed
// in 64 bits. Scaling 48 to 32, y=31 reads source row 46. An icon already at the size is returned
// as a copy.
DecodedIcon scaleIcon(const DecodedIcon& icon, int size) {
    if (icon.width == size && icon.height == size) return icon;
    DecodedIcon out;
    out.width = size;
    out.height = size;
    out.bgra.resize(static_cast<std::size_t>(size) * size * 4);
    out.transparent.resize(static_cast<std::size_t>(size) * size);
    for (int y = 0; y < size; ++y) {
        const int sy = static_cast<int>(static_cast<long long>(y) * icon.height / size);
        for (int x = 0; x < size; ++x) {
            const int sx = static_cast<int>(static_cast<long long>(x) * icon.width / size);
            const std::size_t s = static_cast<std::size_t>(sy) * icon.width + sx;
            const std::size_t d = static_cast<std::size_t>(y) * size + x;
            std::memcpy(out.bgra.data() + d * 4, icon.bgra.data() + s * 4, 4);
            out.transparent[d] = icon.transparent[s];
        }
    }
    return out;
}

// The block starts with its length, value length and type. The 16-unit key with its terminator
// follows at 6, and is then padded to 4 bytes (6+32=38 becomes 40). The fixed info there must be
// 52 bytes within the declared length and start with 0xFEEF04BD. The offset returned is from the
// block's start.
std::optional<std::size_t> fixedFileInfoOffset(std::span<const std::uint8_t> block) {
    if (!has(block, 0, 6)) return std::nullopt;
    const std::uint16_t length = u16(block, 0);
    const std::uint16_t valueLength = u16(block, 2);
    if (length > block.size() || valueLength < 52) return std::nullopt;
    static const char16_t kKey[] = u"VS_VERSION_INFO";
    std::size_t off = 6;
    for (std::size_t i = 0; i < 16; ++i, off += 2) {
        if (!has(block, off, 2) || u16(block, off) != static_cast<std::uint16_t>(kKey[i]))
            return std::nullopt;
    }
    off = (off + 3) & ~static_cast<std::size_t>(3);
    if (!has(block, off, 52) || off + 52 > length || u32(block, off) != 0xFEEF04BDu)
        return std::nullopt;
    return off;
}

}  // namespace tavrel::platform::pe

namespace tavrel::platform::pe {

// Uses only the first icon group. Entries are ordered by distance from `size` (width 0 counts as
// 256), then deeper colour first; the stable sort keeps file order on ties. For size 32, entries
// 16, 32@4, 32@32 and 0 are tried as 32@32, 32@4, 16, 256. The first that decodes is scaled to
// `size`.
std::optional<DecodedIcon> extractFirstIcon(std::span<const std::uint8_t> file, int size) {
    const auto res = PeResources::parse(file);
    if (!res) return std::nullopt;
    const auto groups = res->ofType(kRT_GROUP_ICON);
    if (groups.empty()) return std::nullopt;
    auto entries = parseIconGroup(groups.front().bytes);
    // Closest side first, then the deeper colour.
    std::stable_sort(entries.begin(), entries.end(),
                     [size](const IconGroupEntry& a, const IconGroupEntry& b) {
                         const int da = std::abs((a.width == 0 ? 256 : a.width) - size);
                         const int db = std::abs((b.width == 0 ? 256 : b.width) - size);
                         if (da != db) return da < db;
                         return a.bitCount > b.bitCount;
                     });
    for (const IconGroupEntry& e : entries) {
        const auto image = res->find(kRT_ICON, e.id);
        if (!image) continue;
        auto icon = decodeIconImage(*image);
        if (icon) return scaleIcon(*icon, size);
    }
    return std::nullopt;
}

}  // namespace tavrel::platform::pe
