// Version resources of PE files inside the machine; the running program's own version from
// the host's version data.

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/linux/host_version.h"
#include "platform/linux/pe_resources.h"
#include "platform/seam/files.h"
#include "platform/seam/version_info.h"

namespace tavrel::platform {

namespace linuxdev {
namespace {
// Guards gHostVersion, which setHostFileVersion writes and versionBlock reads through
// hostFileVersion.
std::mutex gHostLock;
// Stays empty until setHostFileVersion is called; while it is empty, the running program's own
// path has no version data.
std::optional<std::array<std::uint16_t, 4>> gHostVersion;
}  // namespace
void setHostFileVersion(std::array<std::uint16_t, 4> version) {
    std::lock_guard g(gHostLock);
    gHostVersion = version;
}
std::optional<std::array<std::uint16_t, 4>> hostFileVersion() {
    std::lock_guard g(gHostLock);
    return gHostVersion;
}
}  // namespace linuxdev

namespace {

// Widens each byte to one code unit, so a non-ASCII UTF-8 path becomes several units instead of
// decoded characters.
std::u16string toU16(const std::string& s) {
    std::u16string out;
    for (unsigned char c : s) out += static_cast<char16_t>(c);
    return out;
}

std::u16string selfPath() {
    char buf[4096];
    // Leaves one byte of room and takes the length from n, since readlink does not terminate the
    // text; a failure gives an empty path.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return toU16(std::string(buf, static_cast<std::size_t>(n)));
}

// A VS_VERSIONINFO block holding only the fixed part.
std::vector<std::uint8_t> syntheticBlock(const std::array<std::uint16_t, 4>& v) {
    // 92 bytes hold the 6-byte header, the 32-byte key, 2 bytes of padding and the 52-byte fixed
    // part starting at offset 40, whose size also goes in the value-length field.
    std::vector<std::uint8_t> b(92, 0);
    auto put16 = [&](std::size_t off, std::uint16_t x) {
        b[off] = x & 0xFF;
        b[off + 1] = x >> 8;
    };
    auto put32 = [&](std::size_t off, std::uint32_t x) {
        put16(off, x & 0xFFFF);
        put16(off + 2, x >> 16);
    };
    put16(0, 92);
    put16(2, 52);
    const char16_t key[] = u"VS_VERSION_INFO";
    // Copies 15 characters plus the terminator into bytes 6 to 37; bytes 38 and 39 stay zero so
    // the fixed part is aligned.
    for (std::size_t i = 0; i < 16; ++i) put16(6 + i * 2, key[i]);
    put32(40, 0xFEEF04BDu);
    put32(44, 0x00010000u);
    // The version is packed as two 32-bit halves; for example {1,2,3,4} writes 0x00010002 at 48
    // and 0x00030004 at 52.
    put32(48, (static_cast<std::uint32_t>(v[0]) << 16) | v[1]);
    put32(52, (static_cast<std::uint32_t>(v[2]) << 16) | v[3]);
    // The same version is written again as the product version.
    put32(56, (static_cast<std::uint32_t>(v[0]) << 16) | v[1]);
    put32(60, (static_cast<std::uint32_t>(v[2]) << 16) | v[3]);
    return b;
}

std::optional<std::vector<std::uint8_t>> versionBlock(const char16_t* path) {
    if (!path) return std::nullopt;
    const std::u16string p(path);
    // Only an exact match with the running program's path gets the synthetic block; every other
    // path is read as a file inside the machine.
    if (p == selfPath()) {
        const auto v = linuxdev::hostFileVersion();
        if (!v) return std::nullopt;
        return syntheticBlock(*v);
    }
    const auto native = filesApi().nativePath(path);
    if (!native) return std::nullopt;
    std::ifstream in(*native, std::ios::binary);
    if (!in) return std::nullopt;
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    const auto res = pe::PeResources::parse(bytes);
    if (!res) return std::nullopt;
    const auto all = res->ofType(pe::kRT_VERSION);
    // Only the first version resource is used, and an empty one counts as having none.
    if (all.empty() || all.front().bytes.empty()) return std::nullopt;
    return std::vector<std::uint8_t>(all.front().bytes.begin(), all.front().bytes.end());
}

class LinuxVersionInfoApi final : public VersionInfoApi {
public:
    std::uint32_t getFileVersionInfoSizeW(const char16_t* path, std::uint32_t* handle) override {
        // The handle is always set to 0, whatever happens next.
        if (handle) *handle = 0;
        const auto b = versionBlock(path);
        return b ? static_cast<std::uint32_t>(b->size()) : 0;
    }
    bool getFileVersionInfoW(const char16_t* path, std::uint32_t, std::uint32_t size,
                             void* block) override {
        // Each call reads and parses the file again, so the size reported earlier and the block
        // copied here come from separate reads.
        const auto b = versionBlock(path);
        // A short buffer would leave the block's own length pointing past its end.
        if (!b || !block || size < b->size()) return false;
        std::memcpy(block, b->data(), b->size());
        return true;
    }
    bool verQueryValueW(const void* block, const char16_t* subBlock, void** buffer,
                        std::uint32_t* length) override {
        if (!block || !subBlock || !buffer || !length) return false;
        // Only the root query for the fixed part is answered; string-table queries always fail.
        if (std::u16string(subBlock) != u"\\") return false;
        const auto* bytes = static_cast<const std::uint8_t*>(block);
        // The length comes from the block's own first two bytes, so the block must be one filled
        // by getFileVersionInfoW.
        const std::size_t total = bytes[0] | (bytes[1] << 8);
        const auto off = pe::fixedFileInfoOffset({bytes, total});
        if (!off) return false;
        *buffer = const_cast<std::uint8_t*>(bytes + *off);
        *length = sizeof(FixedFileInfo);
        return true;
    }
    std::u16string currentExecutablePath() override { return selfPath(); }
    bool fileExists(const char16_t* path) override {
        if (!path) return false;
        // The running program is named by its own native path, which is outside the machine.
        if (std::u16string_view(path) == selfPath()) return true;
        const auto native = filesApi().nativePath(path);
        std::error_code ec;
        // A path with no native form, or one that names a directory, counts as absent.
        return native && std::filesystem::is_regular_file(*native, ec);
    }
};

}  // namespace

VersionInfoApi& systemVersionInfoApi() {
    static auto* api = new LinuxVersionInfoApi();
    return *api;
}

}  // namespace tavrel::platform
