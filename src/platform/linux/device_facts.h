#pragma once

// Device facts of a Linux system, read below a root folder ("/" on the real system, a
// fixture tree in tests), with the machine's own overrides.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct ifaddrs;

namespace tavrel::platform::linuxdev {

// "<class>.<property>" to value, from the machine's "device_facts.txt"; its "edid" lines
// list fixture EDID files (relative to the machine) that replace the attached monitors.
struct MachineOverrides {
    std::map<std::string, std::string> properties;
    std::vector<std::string> edidFiles;
};
MachineOverrides readMachineOverrides(const std::string& machineRoot);

struct DeviceFacts {
    std::string root = "/";
    // Interfaces that hold an address; nullopt asks the running system.
    std::optional<std::set<std::string>> addressedInterfaces;

    std::string boardSerial() const;
    std::vector<std::string> gpuNames() const;
    std::string processorId() const;
    // MACs of interfaces that are up and hold an address, by interface index, upper case.
    std::vector<std::string> macAddresses() const;
    // EDID blocks of connected monitors, in connector-name order.
    std::vector<std::vector<std::uint8_t>> connectedEdids() const;
};

// The processor id as Windows writes it (EDX then EAX of CPUID leaf 1, hexadecimal) from
// the text of /proc/cpuinfo; "" when the text lacks the family, model or stepping.
std::string processorIdFromCpuinfo(const std::string& cpuinfo);

// Names of the interfaces in a getifaddrs list that hold an IP address (v4 or v6); the
// link-layer entry every interface has does not count.
std::set<std::string> ipAddressedInterfaces(const ifaddrs* list);

// Vendor and device name from a pci.ids text; "" when not listed.
std::string pciName(const std::string& pciIds, unsigned vendor, unsigned device);

}  // namespace tavrel::platform::linuxdev
