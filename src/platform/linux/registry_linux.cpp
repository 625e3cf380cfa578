// The registry of the machine: system.reg as HKEY_LOCAL_MACHINE and user.reg as
// HKEY_CURRENT_USER, read only. The hardware keys Windows builds at boot are added from
// the Linux system's DMI and processor data unless the hive has them.

#include "platform/linux/registry_linux.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/linux/machine.h"
#include "platform/path/win_path.h"
#include "platform/seam/registry.h"

namespace tavrel::platform {

namespace linuxdev {
namespace {

// Reads the whole file and strips trailing newlines, blanks and carriage returns, so a one-line
// file such as a DMI field yields its bare text. A missing or unreadable file gives an empty
// string, which callers take to mean no value.
std::string readSmall(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s;
}

// Returns the text after the colon on the first line that starts with `field`, with leading blanks
// and tabs removed and trailing text kept. For "model name\t: Foo" it yields "Foo". Matching is by
// prefix only, so a longer field name that begins with `field` also matches. A line with no colon
// is skipped, and no match gives an empty string.
std::string cpuField(const std::string& cpuinfo, const std::string& field) {
    std::istringstream in(cpuinfo);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, field.size(), field) != 0) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string v = line.substr(colon + 1);
        v.erase(0, v.find_first_not_of(" \t"));
        return v;
    }
    return {};
}

// Each of the two keys is built only when the parsed hive lacks it, so values the hive already has
// are never overwritten. Every fact path is prefixed with factsRoot.
void addVolatileKeys(Hive& hive, const std::string& factsRoot) {
    const std::u16string bios = u"HARDWARE\\DESCRIPTION\\System\\BIOS";
    if (!hive.contains(bios)) {
        const std::string dmi = factsRoot + "/sys/class/dmi/id/";
        const std::pair<const char16_t*, const char*> fields[] = {
            {u"SystemProductName", "product_name"}, {u"SystemManufacturer", "sys_vendor"},
            {u"SystemFamily", "product_family"},    {u"SystemVersion", "product_version"},
            {u"BaseBoardProduct", "board_name"},    {u"BaseBoardManufacturer", "board_vendor"},
            {u"BIOSVendor", "bios_vendor"},         {u"BIOSVersion", "bios_version"},
            {u"BIOSReleaseDate", "bios_date"}};
        // The key is added before any value, so it exists with no values when every DMI file is
        // missing or empty.
        hive.addKey(bios);
        for (const auto& [name, file] : fields) {
            const std::string v = readSmall(dmi + file);
            if (!v.empty()) hive.setValue(bios, {name, kREG_SZ, stringData(winpath::fromUtf8(v))});
        }
    }
    const std::u16string cpu = u"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
    if (!hive.contains(cpu)) {
        // A missing cpuinfo reads as empty text, so both fields come out empty and the key is left
        // with no values.
        std::ifstream in(factsRoot + "/proc/cpuinfo", std::ios::binary);
        const std::string info((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        hive.addKey(cpu);
        if (const auto name = cpuField(info, "model name"); !name.empty())
            hive.setValue(cpu,
                          {u"ProcessorNameString", kREG_SZ, stringData(winpath::fromUtf8(name))});
        if (const auto vendor = cpuField(info, "vendor_id"); !vendor.empty())
            hive.setValue(cpu,
                          {u"VendorIdentifier", kREG_SZ, stringData(winpath::fromUtf8(vendor))});
    }
}

// Cache entry for one hive file: the mtime in nanoseconds and the size it was parsed at, plus the
// resulting hive. The -1 defaults can never equal a stat result or the -2 used for an absent file.
struct CachedHive {
    std::int64_t mtimeNs = -1;
    std::int64_t size = -1;
    std::shared_ptr<const Hive> hive;
};

// Allocated once and never destroyed, so the lock can still be used by calls made during static
// destruction.
std::mutex& cacheLock() {
    static auto* m = new std::mutex;
    return *m;
}
// Maps each hive file path to its last parse; it is never destroyed, for the same reason as the
// lock.
std::map<std::string, CachedHive>& cache() {
    static auto* c = new std::map<std::string, CachedHive>;
    return *c;
}

}  // namespace

// Stats the file and reuses the cached hive when both mtime and size match, otherwise parses it
// again and replaces the entry. An absent file is keyed with -2 for both, so it stays cached as
// absent until it appears. The lock is not held while parsing, so two threads can parse the same
// changed file, and the one that stores last keeps the slot.
std::shared_ptr<const Hive> machineHive(const std::string& root, bool localMachine) {
    const std::string path = root + (localMachine ? "/system.reg" : "/user.reg");
    struct stat st {};
    const bool present = ::stat(path.c_str(), &st) == 0;
    const std::int64_t mtime =
        present ? std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec : -2;
    const std::int64_t size = present ? std::int64_t(st.st_size) : -2;
    {
        std::lock_guard g(cacheLock());
        const auto it = cache().find(path);
        if (it != cache().end() && it->second.mtimeNs == mtime && it->second.size == size)
            return it->second.hive;
    }
    auto hive = std::make_shared<Hive>();
    try {
        std::ifstream in(path, std::ios::binary);
        // An absent or unopenable file leaves the hive empty, but the local-machine hive still
        // gets the volatile keys below.
        if (present && in) {
            const std::string text((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            std::vector<std::string> errors;
            *hive = Hive::parse(text, &errors);
            // Each parse error goes to standard error as one line, prefixed with the file path.
            for (const auto& e : errors) std::fprintf(stderr, "%s:%s\n", path.c_str(), e.c_str());
        }
        if (localMachine) addVolatileKeys(*hive, hostFactsRoot(root));
    } catch (const std::exception& e) {
        // Only memory can run out here; the hive reads as empty rather than failing every call.
        std::fprintf(stderr, "%s: not read: %s\n", path.c_str(), e.what());
        // Replaced with a fresh hive, so a partly built one is never cached or returned.
        hive = std::make_shared<Hive>();
    }
    std::lock_guard g(cacheLock());
    // The empty fallback is cached as well, so a failed file is not read again until its mtime or
    // size changes.
    cache()[path] = {mtime, size, hive};
    return hive;
}

}  // namespace linuxdev

namespace {

using linuxdev::Hive;
using linuxdev::RegKeyNode;

// What an opened handle refers to: the hive snapshot taken when it was opened and the key path
// within it. The handle keeps reading that snapshot even after the file changes and the cache
// moves on.
struct OpenKey {
    std::shared_ptr<const Hive> hive;
    std::u16string path;
};

// Read-only registry. The predefined HKCU and HKLM map to the current machine's user and system
// hives, and opened keys live in _open under a numeric handle. HKCR and HKU count as predefined
// for closing, but resolve rejects them because they are never in _open.
class LinuxRegistryApi final : public RegistryApi {
public:
    std::int32_t regOpenKeyExW(HKey key, const char16_t* subKey, std::uint32_t, std::uint32_t,
                               HKey* result) override {
        if (!result) return kERROR_INVALID_PARAMETER;
        return openKey(key, subKey, result);
    }

    std::int32_t regOpenKeyW(HKey key, const char16_t* subKey, HKey* result) override {
        if (!result) return kERROR_INVALID_PARAMETER;
        // RegOpenKey hands back the same handle for an empty sub-key name.
        if (!subKey || !*subKey) {
            std::shared_ptr<const Hive> hive;
            std::u16string path;
            if (const auto rc = resolve(key, hive, path); rc != kERROR_SUCCESS) return rc;
            *result = key;
            return kERROR_SUCCESS;
        }
        return openKey(key, subKey, result);
    }

    std::int32_t regCloseKey(HKey key) override {
        // Predefined hives are never stored in _open, so closing one always succeeds. An unknown
        // or already closed handle yields ERROR_INVALID_HANDLE.
        if (isPredefined(key)) return kERROR_SUCCESS;
        std::lock_guard g(_lock);
        return _open.erase(key) ? kERROR_SUCCESS : kERROR_INVALID_HANDLE;
    }

    std::int32_t regGetValueW(HKey key, const char16_t* subKey, const char16_t* valueName,
                              std::uint32_t flags, std::uint32_t* type, void* data,
                              std::uint32_t* cbData) override {
        // At least one RRF_RT type bit is required, and a data buffer must come with a size.
        if ((flags & kRRF_RT_ANY) == 0 || (data && !cbData)) return kERROR_INVALID_PARAMETER;
        std::shared_ptr<const Hive> hive;
        std::u16string path;
        if (const auto rc = resolve(key, hive, path); rc != kERROR_SUCCESS) return rc;
        if (subKey && *subKey) path = join(path, subKey);
        const RegKeyNode* node = hive->find(path);
        if (!node) return kERROR_FILE_NOT_FOUND;
        const linuxdev::RegValue* value = findValue(*node, valueName);
        if (!value) return kERROR_FILE_NOT_FOUND;
        std::uint32_t valueType = value->type;
        std::vector<std::uint8_t> bytes = value->data;
        // After expansion the value reports as REG_SZ, so the type filter below tests the REG_SZ
        // bit, not REG_EXPAND_SZ.
        if (valueType == kREG_EXPAND_SZ && !(flags & kRRF_NOEXPAND)) {
            // Expanded and handed over as REG_SZ, as Windows does.
            bytes = linuxdev::stringData(
                linuxdev::expandEnvironmentStrings(linuxdev::currentMachineRoot(), textOf(bytes)));
            valueType = kREG_SZ;
        }
        if (!typeAllowed(valueType, flags)) return kERROR_UNSUPPORTED_TYPE;
        // String data that does not end in a UTF-16 NUL gets one. An odd byte count is padded
        // first so the terminator falls on a character boundary: 5 bytes become 6 and then 8, and
        // 4 bytes ending in 'b',0 become 6.
        if (isString(valueType) &&
            (bytes.size() < 2 || bytes[bytes.size() - 1] != 0 || bytes[bytes.size() - 2] != 0)) {
            if (bytes.size() % 2) bytes.push_back(0);
            bytes.insert(bytes.end(), {0, 0});
        }
        if (type) *type = valueType;
        const auto needed = static_cast<std::uint32_t>(bytes.size());
        // With no buffer the call only reports the size needed, including any terminator added
        // above.
        if (!data) {
            if (cbData) *cbData = needed;
            return kERROR_SUCCESS;
        }
        // A buffer that is too small receives no bytes and gets back the size needed.
        if (*cbData < needed) {
            *cbData = needed;
            return kERROR_MORE_DATA;
        }
        std::memcpy(data, bytes.data(), bytes.size());
        *cbData = needed;
        return kERROR_SUCCESS;
    }

    // Unlike regGetValueW, this returns the stored type and bytes unchanged: no expansion, no
    // added terminator and no sub-key. A non-null reserved pointer is rejected.
    std::int32_t regQueryValueExW(HKey key, const char16_t* valueName, std::uint32_t* reserved,
                                  std::uint32_t* type, std::uint8_t* data,
                                  std::uint32_t* cbData) override {
        if (reserved || (data && !cbData)) return kERROR_INVALID_PARAMETER;
        std::shared_ptr<const Hive> hive;
        std::u16string path;
        if (const auto rc = resolve(key, hive, path); rc != kERROR_SUCCESS) return rc;
        const RegKeyNode* node = hive->find(path);
        if (!node) return kERROR_FILE_NOT_FOUND;
        const linuxdev::RegValue* value = findValue(*node, valueName);
        if (!value) return kERROR_FILE_NOT_FOUND;
        if (type) *type = value->type;
        const auto needed = static_cast<std::uint32_t>(value->data.size());
        if (!data) {
            if (cbData) *cbData = needed;
            return kERROR_SUCCESS;
        }
        if (*cbData < needed) {
            *cbData = needed;
            return kERROR_MORE_DATA;
        }
        std::memcpy(data, value->data.data(), value->data.size());
        *cbData = needed;
        return kERROR_SUCCESS;
    }

    // Sub-keys are taken by index in node->subKeys. A null buffer, or one that cannot hold the
    // name plus its NUL (cchName counts characters), yields ERROR_MORE_DATA. An index past the end
    // yields ERROR_NO_MORE_ITEMS.
    std::int32_t regEnumKeyW(HKey key, std::uint32_t index, char16_t* name,
                             std::uint32_t cchName) override {
        std::shared_ptr<const Hive> hive;
        std::u16string path;
        if (const auto rc = resolve(key, hive, path); rc != kERROR_SUCCESS) return rc;
        const RegKeyNode* node = hive->find(path);
        if (!node) return kERROR_FILE_NOT_FOUND;
        if (index >= node->subKeys.size()) return kERROR_NO_MORE_ITEMS;
        const std::u16string& sub = node->subKeys[index];
        if (!name || sub.size() + 1 > cchName) return kERROR_MORE_DATA;
        std::memcpy(name, sub.data(), sub.size() * sizeof(char16_t));
        name[sub.size()] = 0;
        return kERROR_SUCCESS;
    }

    // Counts only handles made by openKey; the predefined keys are never entries.
    std::size_t openCount() {
        std::lock_guard g(_lock);
        return _open.size();
    }

private:
    static bool isPredefined(HKey key) {
        return key == kHKEY_CURRENT_USER || key == kHKEY_LOCAL_MACHINE ||
               key == kHKEY_CLASSES_ROOT || key == kHKEY_USERS;
    }

    static bool isString(std::uint32_t t) {
        return t == kREG_SZ || t == kREG_EXPAND_SZ || t == kREG_MULTI_SZ;
    }

    // Maps a value type to its RRF_RT bit. A type outside the listed ones passes only when every
    // bit of RRF_RT_ANY is set.
    static bool typeAllowed(std::uint32_t t, std::uint32_t flags) {
        switch (t) {
        case kREG_NONE:
            return flags & kRRF_RT_REG_NONE;
        case kREG_SZ:
            return flags & kRRF_RT_REG_SZ;
        case kREG_EXPAND_SZ:
            return flags & kRRF_RT_REG_EXPAND_SZ;
        case kREG_BINARY:
            return flags & kRRF_RT_REG_BINARY;
        case kREG_DWORD:
            return flags & kRRF_RT_REG_DWORD;
        case kREG_MULTI_SZ:
            return flags & kRRF_RT_REG_MULTI_SZ;
        case kREG_QWORD:
            return flags & kRRF_RT_REG_QWORD;
        default:
            return (flags & kRRF_RT_ANY) == kRRF_RT_ANY;
        }
    }

    // Decodes little-endian UTF-16 up to the first NUL, and a trailing odd byte is dropped. For
    // example, bytes 41 00 42 00 00 00 give "AB".
    static std::u16string textOf(const std::vector<std::uint8_t>& bytes) {
        std::u16string s;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
            if (!c) break;
            s += c;
        }
        return s;
    }

    // Looks the name up in its folded form, so it matches only when the values map is keyed by
    // folded names. A null name looks up the empty-named default value.
    static const linuxdev::RegValue* findValue(const RegKeyNode& node, const char16_t* name) {
        const auto it =
            node.values.find(winpath::folded(name ? std::u16string(name) : std::u16string()));
        return it == node.values.end() ? nullptr : &it->second;
    }

    // An empty base is the hive root, so a path never gets a leading backslash.
    static std::u16string join(const std::u16string& base, std::u16string_view sub) {
        if (base.empty()) return std::u16string(sub);
        return base + u'\\' + std::u16string(sub);
    }

    // Predefined keys are resolved again on every call, so they see the hive file's current state
    // through machineHive. An opened handle returns copies of its stored hive and path, taken
    // under the lock.
    std::int32_t resolve(HKey key, std::shared_ptr<const Hive>& hive, std::u16string& path) {
        if (key == kHKEY_CURRENT_USER || key == kHKEY_LOCAL_MACHINE) {
            const std::string root = linuxdev::currentMachineRoot();
            hive = linuxdev::machineHive(root, key == kHKEY_LOCAL_MACHINE);
            path.clear();
            return kERROR_SUCCESS;
        }
        std::lock_guard g(_lock);
        const auto it = _open.find(key);
        if (it == _open.end()) return kERROR_INVALID_HANDLE;
        hive = it->second.hive;
        path = it->second.path;
        return kERROR_SUCCESS;
    }

    std::int32_t openKey(HKey key, const char16_t* subKey, HKey* result) {
        std::shared_ptr<const Hive> hive;
        std::u16string path;
        if (const auto rc = resolve(key, hive, path); rc != kERROR_SUCCESS) return rc;
        if (subKey && *subKey) {
            // A sub-key that starts with a backslash is refused instead of joined, which would
            // produce a doubled separator.
            if (*subKey == u'\\') return kERROR_BAD_PATHNAME;
            path = join(path, subKey);
        }
        // The key must exist before a handle is made, so every entry in _open names a key that was
        // present in its snapshot.
        if (!hive->find(path)) return kERROR_FILE_NOT_FOUND;
        std::lock_guard g(_lock);
        // Handles step by 4 from 0x1000, so the first is 0x1004 and the next 0x1008.
        _next += 4;
        _open[_next] = {std::move(hive), std::move(path)};
        *result = _next;
        return kERROR_SUCCESS;
    }

    std::mutex _lock;
    std::map<HKey, OpenKey> _open;
    HKey _next = 0x1000;
};

// Single instance that is never destroyed. systemRegistryApi and openRegistryKeyCount both reach
// it, so the count describes the handles of the API that callers use.
LinuxRegistryApi& backend() {
    static auto* api = new LinuxRegistryApi;
    return *api;
}

}  // namespace

RegistryApi& systemRegistryApi() { return backend(); }

std::size_t linuxdev::openRegistryKeyCount() { return backend().openCount(); }

}  // namespace tavrel::platform
