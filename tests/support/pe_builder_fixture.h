/*
 * put16 and put32 write little-endian values and grow the vector as needed, and every builder
 * below relies on that. dibIcon, iconGroup and versionBlock each make one resource's bytes;
 * buildPe lays a type-to-id table of such blobs into one section and wraps it in minimal headers,
 * and sampleExe combines them into a two-icon image with a version.
 */
#pragma once

// Builds small PE32+ images with a resource section: icons, icon groups, a version block.

#include <cstdint>
#include <map>
#include <vector>

namespace tavrel::test {

using Bytes = std::vector<std::uint8_t>;

// Writing past the end first grows the vector with zeros, so fields can be written in any order;
// bits above 16 are dropped.
inline void put16(Bytes& b, std::size_t off, std::uint32_t v) {
    if (b.size() < off + 2) b.resize(off + 2);
    b[off] = v & 0xFF;
    b[off + 1] = (v >> 8) & 0xFF;
}
inline void put32(Bytes& b, std::size_t off, std::uint32_t v) {
    put16(b, off, v & 0xFFFF);
    put16(b, off + 2, v >> 16);
}

// type -> id -> data
using ResourceTable = std::map<std::uint32_t, std::map<std::uint32_t, Bytes>>;

inline Bytes buildPe(const ResourceTable& table, std::size_t padTo = 0) {
    constexpr std::uint32_t kRva = 0x1000, kRaw = 0x200;
    // Resource section: directories first, then data entries, then data.
    Bytes rs;
    std::size_t dirCount = 1, leafCount = 0;
    for (const auto& [t, ids] : table) dirCount += 1 + ids.size(), leafCount += ids.size();
    (void)dirCount;
    // For sampleExe's three types, the root takes 16+3*8=40 bytes, so the type directories sit at
    // 40, 72 and 96, the four one-entry language directories sit at 120 to 192, the data entries
    // start at 216, and the data starts at 280.
    std::size_t off = 16 + table.size() * 8;
    std::vector<std::size_t> typeDirs;
    for (const auto& [t, ids] : table) typeDirs.push_back(off), off += 16 + ids.size() * 8;
    std::vector<std::size_t> langDirs;
    for (const auto& [t, ids] : table)
        for (std::size_t i = 0; i < ids.size(); ++i) langDirs.push_back(off), off += 16 + 8;
    const std::size_t leaves = off;
    off += leafCount * 16;
    rs.resize(off, 0);
    put16(rs, 14, static_cast<std::uint32_t>(table.size()));
    std::size_t ti = 0, li = 0;
    for (const auto& [t, ids] : table) {
        put32(rs, 16 + ti * 8, t);
        // The high bit marks an entry that points to a further directory rather than to a data
        // entry.
        put32(rs, 16 + ti * 8 + 4, 0x80000000u | static_cast<std::uint32_t>(typeDirs[ti]));
        put16(rs, typeDirs[ti] + 14, static_cast<std::uint32_t>(ids.size()));
        std::size_t k = 0;
        for (const auto& [id, data] : ids) {
            const std::size_t e = typeDirs[ti] + 16 + k * 8;
            put32(rs, e, id);
            put32(rs, e + 4, 0x80000000u | static_cast<std::uint32_t>(langDirs[li]));
            put16(rs, langDirs[li] + 14, 1);
            put32(rs, langDirs[li] + 16, 0x409);
            const std::size_t leaf = leaves + li * 16;
            put32(rs, langDirs[li] + 20, static_cast<std::uint32_t>(leaf));
            while (rs.size() % 4) rs.push_back(0);
            const std::size_t at = rs.size();
            rs.insert(rs.end(), data.begin(), data.end());
            put32(rs, leaf, kRva + static_cast<std::uint32_t>(at));
            put32(rs, leaf + 4, static_cast<std::uint32_t>(data.size()));
            ++k, ++li;
        }
        ++ti;
    }
    Bytes pe(kRaw, 0);
    pe[0] = 'M';
    pe[1] = 'Z';
    put32(pe, 0x3C, 0x40);
    pe[0x40] = 'P';
    pe[0x41] = 'E';
    put16(pe, 0x44, 0x8664);
    put16(pe, 0x46, 1);    // sections
    put16(pe, 0x54, 240);  // optional header size
    // The optional header follows the 20-byte file header after the signature; the resource
    // directory is the third entry of the table at opt+112.
    const std::size_t opt = 0x58;
    put16(pe, opt, 0x20b);
    put32(pe, opt + 108, 16);
    put32(pe, opt + 112 + 16, kRva);
    put32(pe, opt + 112 + 20, static_cast<std::uint32_t>(rs.size()));
    const std::size_t sec = opt + 240;
    const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
    for (int i = 0; i < 8; ++i) pe[sec + i] = static_cast<std::uint8_t>(name[i]);
    put32(pe, sec + 8, static_cast<std::uint32_t>(rs.size()));
    put32(pe, sec + 12, kRva);
    put32(pe, sec + 16, static_cast<std::uint32_t>(rs.size()));
    put32(pe, sec + 20, kRaw);
    pe.insert(pe.end(), rs.begin(), rs.end());
    if (pe.size() < padTo) pe.resize(padTo, 0xCC);
    return pe;
}

// A 32-bpp DIB icon image of `side` pixels: opaque colour `bgra` except a transparent
// top-left pixel.
inline Bytes dibIcon(int side, std::uint32_t bgra) {
    Bytes b(40, 0);
    put32(b, 0, 40);
    put32(b, 4, side);
    put32(b, 8, 2 * side);
    put16(b, 12, 1);
    put16(b, 14, 32);
    // Rows go bottom row first, so the top row is written last and its first pixel is the
    // transparent one.
    for (int y = side - 1; y >= 0; --y)
        for (int x = 0; x < side; ++x) {
            const std::size_t at = b.size();
            put32(b, at, (x == 0 && y == 0) ? 0u : bgra);
        }
    // Mask rows are padded to 32 bits: side 16 gives 4 bytes a row, side 48 gives 8; the mask
    // stays all zero.
    const int andStride = ((side + 31) / 32) * 4;
    b.resize(b.size() + static_cast<std::size_t>(andStride) * side, 0);
    return b;
}

inline Bytes iconGroup(const std::vector<std::pair<int, std::uint16_t>>& sidesAndIds) {
    Bytes g(6, 0);
    put16(g, 2, 1);
    put16(g, 4, static_cast<std::uint32_t>(sidesAndIds.size()));
    for (const auto& [side, id] : sidesAndIds) {
        const std::size_t e = g.size();
        g.resize(e + 14, 0);
        // A size byte cannot hold 256, so it is stored as 0.
        g[e] = static_cast<std::uint8_t>(side == 256 ? 0 : side);
        g[e + 1] = g[e];
        put16(g, e + 4, 1);
        put16(g, e + 6, 32);
        put16(g, e + 12, id);
    }
    return g;
}

inline Bytes versionBlock(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
    // 92 bytes: a 6-byte header, the key in UTF-16 with its terminator, padding to 40, then the
    // 52-byte fixed block.
    Bytes v(92, 0);
    put16(v, 0, 92);
    put16(v, 2, 52);
    const char16_t key[] = u"VS_VERSION_INFO";
    for (int i = 0; i < 16; ++i) put16(v, 6 + i * 2, key[i]);
    put32(v, 40, 0xFEEF04BD);
    put32(v, 48, (static_cast<std::uint32_t>(a) << 16) | b);
    put32(v, 52, (static_cast<std::uint32_t>(c) << 16) | d);
    return v;
}

inline Bytes sampleExe(std::size_t padTo = 0) {
    return buildPe({{3, {{1, dibIcon(16, 0xFF0000FFu)}, {2, dibIcon(48, 0xFF00FF00u)}}},
                    {14, {{1, iconGroup({{16, 1}, {48, 2}})}}},
                    {16, {{1, versionBlock(2, 5, 0, 17)}}}},
                   padTo);
}

}  // namespace tavrel::test
