// Device facts as the Linux backend answers them for a machine: only from the machine's
// host/ folder when it has one, texts decoded from UTF-8, and the processor id from CPUID
// where the facts come from the running system.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/device_facts.h"
#include "platform/seam/com_wmi.h"
#include "platform/seam/registry.h"
#include "platform/seam/setupapi.h"
#include "support/machine_fixture.h"

namespace tavrel::test {
namespace {

using namespace tavrel::platform;

// One property of every object a WQL query gives; nullopt for a NULL value.
std::optional<std::vector<std::optional<std::u16string>>> query(const char16_t* wql,
                                                                const char16_t* property) {
    // The full COM chain runs: initialise, locator, ROOT\CIMV2 connection, query; nullopt when any
    // step fails, an empty vector when the query ran but matched nothing.
    ComApi& com = systemComApi();
    if (com.coInitializeEx(nullptr, kCOINIT_MULTITHREADED) < 0) return std::nullopt;
    std::optional<std::vector<std::optional<std::u16string>>> out;
    WbemLocator* locator = nullptr;
    WbemServices* services = nullptr;
    WbemEnumerator* objects = nullptr;
    // Short-circuit: each step runs only if the one before succeeded, and any pointer left null is
    // skipped by the releases below.
    if (com.coCreateInstance(kCLSID_WbemLocator, nullptr, kCLSCTX_INPROC_SERVER, kIID_IWbemLocator,
                             &locator) == kS_OK &&
        locator->connectServer(u"ROOT\\CIMV2", nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                               &services) == kS_OK &&
        services->execQuery(u"WQL", wql, 0, nullptr, &objects) == kS_OK) {
        out.emplace();
        WbemClassObject* object = nullptr;
        std::uint32_t returned = 0;
        // One object per call; the loop stops on any status other than S_OK or when no object
        // comes back.
        while (objects->next(kWBEM_INFINITE, 1, &object, &returned) == kS_OK && returned == 1) {
            Variant v;
            if (object->get(property, 0, &v) == kS_OK) {
                // Non-string values, NULL included, become nullopt; an object whose get fails adds
                // nothing, so the vector can be shorter than the object count.
                out->push_back(v.vt == kVT_BSTR ? std::optional(v.bstrVal) : std::nullopt);
            }
            // Cleared and released on every pass, even when get failed.
            com.variantClear(&v);
            object->release();
        }
    }
    if (objects) objects->release();
    if (services) services->release();
    if (locator) locator->release();
    // Balances the successful initialise at the top.
    com.coUninitialize();
    return out;
}

// Counts present monitors by enumerating indexes until the call fails.
std::size_t monitorCount() {
    SetupApi& api = systemSetupApi();
    const DevInfoSet set =
        api.setupDiGetClassDevsW(&kGUID_DEVCLASS_MONITOR, nullptr, 0, kDIGCF_PRESENT);
    SpDevInfoData data{};
    data.cbSize = sizeof data;
    std::size_t n = 0;
    while (api.setupDiEnumDeviceInfo(set, static_cast<std::uint32_t>(n), &data)) ++n;
    api.setupDiDestroyDeviceInfoList(set);
    return n;
}

class MachineFacts : public ::testing::Test {
protected:
    MachineBuilder machine;
    // Writes a file under the machine's host/ folder, the place the backend reads its facts from.
    void hostFile(const std::string& relative, const std::string& text) {
        const auto p = std::filesystem::path(machine.root()) / "host" / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
};

TEST_F(MachineFacts, EmptyHostFolderReportsNoFactOfTheRunningSystem) {
    using Values = std::vector<std::optional<std::u16string>>;
    const std::optional<std::u16string> none;
    // With an empty host/ folder the board and processor queries still give one object each,
    // holding NULL, while the controller and adapter queries give no objects.
    EXPECT_EQ(query(u"SELECT SerialNumber FROM Win32_BaseBoard", u"SerialNumber"), Values{none});
    EXPECT_EQ(query(u"SELECT ProcessorId FROM Win32_Processor", u"ProcessorId"), Values{none});
    EXPECT_EQ(query(u"SELECT Name FROM Win32_VideoController", u"Name"), Values{});
    EXPECT_EQ(
        query(u"SELECT MACAddress FROM Win32_NetworkAdapterConfiguration WHERE IPEnabled = 'TRUE'",
              u"MACAddress"),
        Values{});
    EXPECT_EQ(monitorCount(), 0u);

    // The boot-time hardware keys exist but hold nothing of the running system.
    RegistryApi& reg = systemRegistryApi();
    std::uint32_t size = 0;
    for (const auto& [key, value] :
         {std::pair{u"HARDWARE\\DESCRIPTION\\System\\BIOS", u"SystemProductName"},
          std::pair{u"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                    u"ProcessorNameString"}}) {
        // Each call must fail with file-not-found instead of returning a value.
        EXPECT_EQ(
            reg.regGetValueW(kHKEY_LOCAL_MACHINE, key, value, kRRF_RT_ANY, nullptr, nullptr, &size),
            kERROR_FILE_NOT_FOUND);
    }
}

TEST_F(MachineFacts, HostFolderFactsWithTextsDecodedFromUtf8) {
    // The text bytes are UTF-8, and the trailing newline is dropped, as the expected serial shows.
    hostFile("sys/class/dmi/id/board_serial", "S\xc3\xa9rie-7\n");
    hostFile("sys/class/drm/card0/device/vendor", "0x10de\n");
    hostFile("sys/class/drm/card0/device/device", "0x2484\n");
    // A vendor line, then a tab-indented device line; the controller name joins the two names
    // found through the sysfs vendor and device ids.
    hostFile(
        "usr/share/misc/pci.ids",
        "10de  Hersteller \xc3\x84\n\t2484  Grafik \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x8e\xae\n");
    hostFile(
        "proc/cpuinfo",
        "processor\t: 0\ncpu family\t: 6\nmodel\t\t: 158\nstepping\t: 10\nflags\t\t: fpu sse2\n");
    // A fixture tree has no address table: an interface that is up counts.
    hostFile("sys/class/net/eth0/operstate", "up\n");
    // Only eth0 is up, so only its address counts, reported in upper case.
    hostFile("sys/class/net/eth0/address", "aa:bb:cc:00:00:01\n");
    hostFile("sys/class/net/eth1/operstate", "down\n");
    hostFile("sys/class/net/eth1/address", "aa:bb:cc:00:00:02\n");
    using Values = std::vector<std::optional<std::u16string>>;
    EXPECT_EQ(query(u"SELECT SerialNumber FROM Win32_BaseBoard", u"SerialNumber"),
              Values{u"S\u00e9rie-7"});
    EXPECT_EQ(query(u"SELECT Name FROM Win32_VideoController", u"Name"),
              Values{u"Hersteller \u00c4 Grafik \u4e2d\u6587 \U0001F3AE"});
    // The two cpuinfo files in this document share family, model and stepping and differ only in
    // flags; the ids differ only in the first eight digits.
    EXPECT_EQ(query(u"SELECT ProcessorId FROM Win32_Processor", u"ProcessorId"),
              Values{u"04000001000906EA"});
    EXPECT_EQ(
        query(u"SELECT MACAddress FROM Win32_NetworkAdapterConfiguration WHERE IPEnabled = 'TRUE'",
              u"MACAddress"),
        Values{u"AA:BB:CC:00:00:01"});
}

TEST(ProcessorId, FromCpuidWhereTheProcessorHasItElseFromCpuinfo) {
    const auto root =
        std::filesystem::temp_directory_path() / ("tavrel_cpuid_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "proc");
    std::ofstream(root / "proc/cpuinfo")
        << "cpu family\t: 6\nmodel\t\t: 158\nstepping\t: 10\nflags\t\t: fpu\n";
    // Expected ids read the last value of the leaf (EDX) first and then the first (EAX): BFEBFBFF
    // then 000A0655.
    const linuxdev::CpuidLeaf leaf1{0x000A0655, 0x01020304, 0x7FFAFBFF, 0xBFEBFBFF};
    struct Case {
        const char* what;
        linuxdev::CpuidReader reader;
        std::string expected;
    };
    // With no leaf or no reader at all, the id falls back to the cpuinfo file above, giving
    // 00000001000906EA.
    const Case cases[] = {
        {"leaf 1 read: EDX then EAX",
         [&](std::uint32_t leaf) { return leaf == 1 ? std::optional(leaf1) : std::nullopt; },
         "BFEBFBFF000A0655"},
        {"no CPUID on this processor",
         [](std::uint32_t) { return std::optional<linuxdev::CpuidLeaf>(); }, "00000001000906EA"},
        {"no reader", nullptr, "00000001000906EA"},
    };
    for (const Case& c : cases) {
        linuxdev::DeviceFacts facts{root.string(), std::set<std::string>{}, c.reader};
        EXPECT_EQ(facts.processorId(), c.expected) << c.what;
    }
    std::filesystem::remove_all(root);

    // The instruction is asked only when the facts are the running system's.
    MachineBuilder machine;
    // With host/ present the facts come from that folder and no CPUID reader is set.
    EXPECT_FALSE(linuxdev::machineDeviceFacts(machine.root()).cpuid);
    // Removing the empty host/ folder makes the facts the running system's: root / and a CPUID
    // reader.
    std::filesystem::remove(machine.root() + "/host");
    const auto running = linuxdev::machineDeviceFacts(machine.root());
    EXPECT_EQ(running.root, "/");
    EXPECT_TRUE(running.cpuid);
}

}  // namespace
}  // namespace tavrel::test
