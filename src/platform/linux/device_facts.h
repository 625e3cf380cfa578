#pragma once

// Device facts of a Linux system, read below a root folder ("/" on the real system, a
// fixture tree in tests), with the machine's own overrides.

#include <cstdint>
#include <functional>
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

// The four registers one CPUID leaf gives.
struct CpuidLeaf {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
// Reads a CPUID leaf; nullopt where the processor has no such instruction or leaf.
using CpuidReader = std::function<std::optional<CpuidLeaf>(std::uint32_t leaf)>;
// The running processor's instruction (x86 only; nullopt elsewhere).
std::optional<CpuidLeaf> cpuidInstruction(std::uint32_t leaf);

struct DeviceFacts {
    std::string root = "/";
    // Interfaces that hold an address; nullopt asks the running system when `root` is "/",
    // and counts every interface that is up below any other root (a fixture tree has no
    // address table).
    std::optional<std::set<std::string>> addressedInterfaces;
    // Where the processor id comes from first; empty reads it from cpuinfo only.
    CpuidReader cpuid;

    std::string boardSerial() const;
    std::vector<std::string> gpuNames() const;
    std::string processorId() const;
    // MACs of interfaces that are up and hold an address, by interface index, upper case.
    std::vector<std::string> macAddresses() const;
    // EDID blocks of connected monitors, in connector-name order.
    std::vector<std::vector<std::uint8_t>> connectedEdids() const;
};

// The facts of a machine: read below its host-facts root (its `host/` folder, else "/"),
// with the processor's own CPUID only when that root is the running system.
DeviceFacts machineDeviceFacts(const std::string& machineRoot);

// The processor id as Windows writes it: EDX then EAX of CPUID leaf 1, 16 hexadecimal digits.
std::string processorIdFromCpuid(const CpuidLeaf& leaf1);
// The same id rebuilt from the text of /proc/cpuinfo; "" when the text lacks the family,
// model or stepping.
std::string processorIdFromCpuinfo(const std::string& cpuinfo);

// Names of the interfaces in a getifaddrs list that hold an IP address (v4 or v6); the
// link-layer entry every interface has does not count.
std::set<std::string> ipAddressedInterfaces(const ifaddrs* list);

// Vendor and device name from a pci.ids text; "" when not listed.
std::string pciName(const std::string& pciIds, unsigned vendor, unsigned device);

}  // namespace tavrel::platform::linuxdev
