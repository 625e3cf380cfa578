#pragma once

// Reader of the resources of a PE file (icon groups, icons, version information). Every
// offset is checked against the file; a file that is not a valid PE yields nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavrel::platform::pe {

inline constexpr std::uint32_t kRT_ICON = 3;
inline constexpr std::uint32_t kRT_GROUP_ICON = 14;
inline constexpr std::uint32_t kRT_VERSION = 16;

struct Resource {
    std::uint32_t id = 0;  // 0 for a resource named by a string
    std::span<const std::uint8_t> bytes;
};

class PeResources {
public:
    // nullopt when `file` is not a PE image or has no readable resource directory.
    static std::optional<PeResources> parse(std::span<const std::uint8_t> file);

    // The resources of a type in directory order, each in its first language.
    std::vector<Resource> ofType(std::uint32_t type) const;
    std::optional<std::span<const std::uint8_t>> find(std::uint32_t type, std::uint32_t id) const;

private:
    struct Section {
        std::uint32_t va, size, raw, rawSize;
    };
    std::optional<std::span<const std::uint8_t>> _rvaSpan(std::uint32_t rva,
                                                          std::uint32_t size) const;
    std::optional<std::span<const std::uint8_t>> _firstData(std::uint32_t dirOffset,
                                                            int depth) const;

    std::span<const std::uint8_t> _file;
    std::vector<Section> _sections;
    std::span<const std::uint8_t> _rsrc;  // the resource section from the directory's start
};

struct IconGroupEntry {
    std::uint8_t width = 0;  // 0 stands for 256
    std::uint8_t height = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t bytesInRes = 0;
    std::uint16_t id = 0;
};

std::vector<IconGroupEntry> parseIconGroup(std::span<const std::uint8_t> group);

// An icon image as 32-bit BGRA rows top-down plus a per-pixel transparency mask.
struct DecodedIcon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;
    std::vector<std::uint8_t> transparent;  // 1 where the AND mask is set
};

// A PNG or DIB icon image; nullopt for anything it cannot read.
std::optional<DecodedIcon> decodeIconImage(std::span<const std::uint8_t> image);

// Nearest-neighbour scaling to `size` × `size`.
DecodedIcon scaleIcon(const DecodedIcon& icon, int size);

// Offset of VS_FIXEDFILEINFO inside a VS_VERSIONINFO block; nullopt when absent.
std::optional<std::size_t> fixedFileInfoOffset(std::span<const std::uint8_t> block);

}  // namespace tavrel::platform::pe

namespace tavrel::platform::pe {

// The first icon of the file's first icon group, in the entry closest to `size` pixels and
// scaled to `size` × `size`: what an extraction at that size gives. nullopt when the file is
// not a PE image or has no readable icon.
std::optional<DecodedIcon> extractFirstIcon(std::span<const std::uint8_t> file, int size);

}  // namespace tavrel::platform::pe
