// Build-time tool: copies one face out of a font collection file (.ttc) into a font file of
// its own (.otf/.ttf), table for table, so the app registers the one face it uses instead of
// every face of the collection (the font library reads each face's character map on
// registration, and the CJK collections hold ten faces each).
//
//   font_face COLLECTION.ttc FAMILY OUT
//
// FAMILY is the face's family name as its name table gives it (name 1, Windows platform,
// Unicode): the first face of that family is taken. Every table of the face is copied
// unchanged; only the directory is written anew, each table's checksum computed again and
// the head table's whole-file checksum adjustment set for the new file, so the same input
// always gives the same bytes.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

int fail(const std::string& message) {
    std::fprintf(stderr, "font_face: %s\n", message.c_str());
    return 1;
}

std::uint32_t tag(const char (&t)[5]) {
    return std::uint32_t(std::uint8_t(t[0])) << 24 | std::uint32_t(std::uint8_t(t[1])) << 16 |
           std::uint32_t(std::uint8_t(t[2])) << 8 | std::uint32_t(std::uint8_t(t[3]));
}

// Big-endian reads that fail (false) past the end instead of reading out of bounds.
struct Reader {
    const Bytes& b;
    bool ok = true;
    std::uint32_t u16(std::size_t at) {
        if (at + 2 > b.size()) return ok = false, 0;
        return std::uint32_t(b[at]) << 8 | b[at + 1];
    }
    std::uint32_t u32(std::size_t at) {
        if (at + 4 > b.size()) return ok = false, 0;
        return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
               std::uint32_t(b[at + 2]) << 8 | b[at + 3];
    }
};

void put16(Bytes& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}
void put32(Bytes& out, std::uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xffff);
}
void set32(Bytes& out, std::size_t at, std::uint32_t v) {
    out[at] = std::uint8_t(v >> 24);
    out[at + 1] = std::uint8_t(v >> 16);
    out[at + 2] = std::uint8_t(v >> 8);
    out[at + 3] = std::uint8_t(v);
}

// The font checksum: the sum of the big-endian 32-bit words, the last one zero-padded.
std::uint32_t checksum(const Bytes& b, std::size_t at, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < length; i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k) word = word << 8 | (i + k < length ? b[at + i + k] : 0);
        sum += word;
    }
    return sum;
}

struct Table {
    std::uint32_t tag, offset, length;
};

// The face's tables as its directory at `at` lists them; empty when the directory is cut.
std::vector<Table> tables(const Bytes& file, std::size_t at, std::uint32_t& sfntVersion) {
    Reader r{file};
    sfntVersion = r.u32(at);
    const std::uint32_t n = r.u16(at + 4);
    std::vector<Table> result;
    for (std::uint32_t i = 0; i < n && r.ok; ++i) {
        const std::size_t rec = at + 12 + 16 * std::size_t(i);
        Table t{r.u32(rec), r.u32(rec + 8), r.u32(rec + 12)};
        if (std::size_t(t.offset) + t.length > file.size()) return {};
        result.push_back(t);
    }
    if (!r.ok) return {};
    return result;
}

// The face's family (name 1 on the Windows platform, Unicode BMP), as UTF-8 for ASCII
// names and with '?' for anything else; empty when the face has none.
std::string family(const Bytes& file, const std::vector<Table>& faceTables) {
    for (const Table& t : faceTables) {
        if (t.tag != tag("name")) continue;
        Reader r{file};
        const std::size_t base = t.offset;
        const std::uint32_t count = r.u16(base + 2);
        const std::size_t strings = base + r.u16(base + 4);
        for (std::uint32_t i = 0; i < count && r.ok; ++i) {
            const std::size_t rec = base + 6 + 12 * std::size_t(i);
            const std::uint32_t platform = r.u16(rec), encoding = r.u16(rec + 2),
                                language = r.u16(rec + 4), nameId = r.u16(rec + 6),
                                length = r.u16(rec + 8), offset = r.u16(rec + 10);
            if (platform != 3 || encoding != 1 || language != 0x409 || nameId != 1) continue;
            std::string name;
            for (std::uint32_t k = 0; k + 1 < length && r.ok; k += 2) {
                const std::uint32_t c = r.u16(strings + offset + k);
                name.push_back(c < 0x80 ? char(c) : '?');
            }
            return r.ok ? name : std::string();
        }
    }
    return {};
}

// One face's font file: the directory and the tables, each 4-byte aligned.
Bytes singleFace(const Bytes& file, std::uint32_t sfntVersion, const std::vector<Table>& in) {
    const std::uint32_t n = std::uint32_t(in.size());
    std::uint32_t power = 1, log2 = 0;
    while (power * 2 <= n) power *= 2, ++log2;
    Bytes out;
    put32(out, sfntVersion);
    put16(out, n);
    put16(out, power * 16);
    put16(out, log2);
    put16(out, n * 16 - power * 16);
    const std::size_t directory = out.size();
    out.resize(directory + 16 * std::size_t(n));
    std::size_t headAt = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const Table& t = in[i];
        const std::size_t at = out.size();
        out.insert(out.end(), file.begin() + t.offset, file.begin() + t.offset + t.length);
        out.resize((out.size() + 3) / 4 * 4, 0);
        if (t.tag == tag("head") && t.length >= 12) {
            headAt = at;
            set32(out, at + 8, 0);  // checkSumAdjustment: summed as zero, set below
        }
        const std::size_t rec = directory + 16 * std::size_t(i);
        set32(out, rec, t.tag);
        set32(out, rec + 4, checksum(out, at, t.length));
        set32(out, rec + 8, std::uint32_t(at));
        set32(out, rec + 12, t.length);
    }
    if (headAt) set32(out, headAt + 8, 0xB1B0AFBAu - checksum(out, 0, out.size()));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return fail("usage: font_face COLLECTION.ttc FAMILY OUT");
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) return fail(std::string("cannot read ") + argv[1]);
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Reader r{file};
    if (r.u32(0) != tag("ttcf")) return fail(std::string(argv[1]) + " is not a font collection");
    const std::uint32_t faces = r.u32(8);
    std::string seen;
    for (std::uint32_t i = 0; i < faces && r.ok; ++i) {
        const std::uint32_t at = r.u32(12 + 4 * std::size_t(i));
        std::uint32_t sfntVersion = 0;
        const std::vector<Table> faceTables = tables(file, at, sfntVersion);
        if (faceTables.empty()) return fail(std::string(argv[1]) + ": face directory cut short");
        const std::string name = family(file, faceTables);
        if (name != argv[2]) {
            seen += (seen.empty() ? "" : ", ") + name;
            continue;
        }
        const Bytes face = singleFace(file, sfntVersion, faceTables);
        std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(face.data()), std::streamsize(face.size()));
        out.close();
        if (!out) return fail(std::string("cannot write ") + argv[3]);
        return 0;
    }
    if (!r.ok) return fail(std::string(argv[1]) + ": collection header cut short");
    return fail(std::string("no face of the family \"") + argv[2] + "\" in " + argv[1] +
                " (it has: " + seen + ")");
}
