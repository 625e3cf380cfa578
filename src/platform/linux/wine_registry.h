#pragma once

// One registry hive held in memory, read from Wine's registry text format:
//
//   WINE REGISTRY Version 2
//   [Software\\Valve\\Steam] 1700000000
//   "SteamExe"="C:\\Program Files (x86)\\Steam\\steam.exe"
//   "Path"=str(2):"%ProgramFiles%\\x"
//   "Count"=dword:0000002a
//   "Blob"=hex:01,02,03        (long data goes on over lines ending in a backslash)
//   @="the key's default value"
//
// Key and value names compare without regard to case; sub-keys are listed in the order
// Windows gives (by folded name). A line that cannot be read is skipped with one error, and
// so is a key deeper than Windows allows (512 levels below the hive).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrel::platform::linuxdev {

struct RegValue {
    std::u16string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

struct RegKeyNode {
    std::u16string name;                                  // as written, last part only
    std::unordered_map<std::u16string, RegValue> values;  // by folded name
    std::vector<std::u16string> subKeys;                  // names as written, Windows order
    std::unordered_map<std::u16string, std::unique_ptr<RegKeyNode>> children;  // by folded name
};

// The deepest key Windows creates, counted in names below the hive's root.
inline constexpr std::size_t kMaxKeyDepth = 512;

class Hive {
public:
    Hive();

    // Errors are "<line>: <what>" texts, one per skipped line.
    static Hive parse(std::string_view text, std::vector<std::string>* errors = nullptr);

    // `path` with single backslashes, any case; "" is the hive's root.
    const RegKeyNode* find(std::u16string_view path) const;
    bool contains(std::u16string_view path) const { return find(path) != nullptr; }

    // Adds the key and its missing parents; the node of the key, or null for a key deeper
    // than kMaxKeyDepth (nothing is added then).
    RegKeyNode* addKey(std::u16string_view path);
    // False when the key is too deep to exist.
    bool setValue(std::u16string_view keyPath, RegValue value);

    // Keys including the hive's root.
    std::size_t keyCount() const { return _count; }

private:
    std::unique_ptr<RegKeyNode> _root;
    std::size_t _count = 1;
};

// The UTF-16 bytes of a string value with its terminating NUL, as Windows stores it.
std::vector<std::uint8_t> stringData(std::u16string_view text);

}  // namespace tavrel::platform::linuxdev
