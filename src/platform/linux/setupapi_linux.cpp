// Monitor enumeration from the DRM connectors (or the machine's fixture EDIDs), with one
// device key per monitor that holds its "EDID" value.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "platform/linux/device_facts.h"
#include "platform/linux/machine.h"
#include "platform/seam/setupapi.h"

namespace tavrel::platform {

namespace {

// Last error for each thread. Only failing setupDiEnumDeviceInfo and setupDiOpenDevRegKey calls
// set it, and success never clears it.
thread_local std::uint32_t tLastError = 0;

// Compares two NUL-terminated strings, ignoring case for ASCII letters only. Both must end
// together, so "EDIDX" does not equal "EDID".
bool equalsIgnoreCase(const char16_t* a, const char16_t* b) {
    for (; *a && *b; ++a, ++b) {
        char16_t x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = static_cast<char16_t>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return false;
    }
    return *a == *b;
}

// Machine overrides that list EDID files take precedence over the device facts. Each listed file
// becomes one monitor in list order, and a relative path resolves against the machine root.
std::vector<std::vector<std::uint8_t>> presentMonitors() {
    const std::string machine = linuxdev::currentMachineRoot();
    const auto overrides = linuxdev::readMachineOverrides(machine);
    if (!overrides.edidFiles.empty()) {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& f : overrides.edidFiles) {
            std::filesystem::path p(f);
            if (p.is_relative()) p = std::filesystem::path(machine) / p;
            std::ifstream in(p, std::ios::binary);
            // A listed file that cannot be read is still a monitor, one without an EDID.
            out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return out;
    }
    return linuxdev::machineDeviceFacts(machine).connectedEdids();
}

class LinuxSetupApi final : public SetupApi {
public:
    // Every call makes a new set, even for a class other than monitors, which gets an empty list.
    // The EDIDs are captured at this moment, so later changes do not reach an existing set.
    DevInfoSet setupDiGetClassDevsW(const Guid* classGuid, const char16_t*, std::uintptr_t,
                                    std::uint32_t) override {
        std::lock_guard g(_lock);
        std::vector<std::vector<std::uint8_t>> devices;
        if (classGuid && *classGuid == kGUID_DEVCLASS_MONITOR) devices = presentMonitors();
        const DevInfoSet h = _next++;
        _sets[h] = std::move(devices);
        return h;
    }
    // devInst is the position in the set plus one, so index 0 gives devInst 1.
    // setupDiOpenDevRegKey maps it back and rejects 0.
    bool setupDiEnumDeviceInfo(DevInfoSet set, std::uint32_t index, SpDevInfoData* data) override {
        std::lock_guard g(_lock);
        const auto it = _sets.find(set);
        if (it == _sets.end()) {
            tLastError = kERROR_INVALID_HANDLE;
            return false;
        }
        if (!data || data->cbSize != kSP_DEVINFO_DATA_SIZE) {
            tLastError = kERROR_INVALID_USER_BUFFER;
            return false;
        }
        if (index >= it->second.size()) {
            tLastError = kERROR_NO_MORE_ITEMS;
            return false;
        }
        data->classGuid = kGUID_DEVCLASS_MONITOR;
        data->devInst = index + 1;
        return true;
    }
    // Copies the chosen EDID into a new key entry, so the key stays readable after its set is
    // destroyed.
    DevRegKey setupDiOpenDevRegKey(DevInfoSet set, SpDevInfoData* data, std::uint32_t,
                                   std::uint32_t, std::uint32_t, std::uint32_t) override {
        std::lock_guard g(_lock);
        const auto it = _sets.find(set);
        if (it == _sets.end() || !data || data->devInst == 0 || data->devInst > it->second.size()) {
            tLastError = kERROR_INVALID_HANDLE;
            return kINVALID_HANDLE_VALUE;
        }
        // Sets and keys draw from one counter, so a set handle never equals a key handle.
        const DevRegKey k = _next++;
        _keys[k] = it->second[data->devInst - 1];
        return k;
    }
    bool setupDiDestroyDeviceInfoList(DevInfoSet set) override {
        std::lock_guard g(_lock);
        return _sets.erase(set) == 1;
    }
    std::int32_t regQueryValueExW(DevRegKey key, const char16_t* name, std::uint32_t*,
                                  std::uint32_t* type, std::uint8_t* data,
                                  std::uint32_t* size) override {
        std::lock_guard g(_lock);
        const auto it = _keys.find(key);
        if (it == _keys.end()) return kERROR_INVALID_HANDLE;
        // The key holds only the EDID value, and a monitor with an empty EDID reports it as not
        // found.
        if (!name || !equalsIgnoreCase(name, u"EDID") || it->second.empty())
            return kERROR_FILE_NOT_FOUND;
        const auto len = static_cast<std::uint32_t>(it->second.size());
        if (type) *type = kREG_BINARY;
        if (!data) {
            if (size) *size = len;
            return kERROR_SUCCESS;
        }
        if (!size) return kERROR_INVALID_HANDLE;
        if (*size < len) {
            *size = len;
            return kERROR_MORE_DATA;
        }
        // Copies only when the caller's size is at least the EDID length, and then reports the
        // length written.
        std::memcpy(data, it->second.data(), len);
        *size = len;
        return kERROR_SUCCESS;
    }
    std::int32_t regCloseKey(DevRegKey key) override {
        std::lock_guard g(_lock);
        return _keys.erase(key) == 1 ? kERROR_SUCCESS : kERROR_INVALID_HANDLE;
    }
    std::uint32_t getLastError() override { return tLastError; }

private:
    std::mutex _lock;
    std::intptr_t _next = 0x1000;
    // Each set handle maps to the EDID bytes of its devices, in enumeration order.
    std::map<DevInfoSet, std::vector<std::vector<std::uint8_t>>> _sets;
    // Each device key handle maps to its own copy of one monitor's EDID.
    std::map<DevRegKey, std::vector<std::uint8_t>> _keys;
};

}  // namespace

SetupApi& systemSetupApi() {
    static auto* api = new LinuxSetupApi();
    return *api;
}

}  // namespace tavrel::platform
