/*
 * Checks the registry of the Linux backend. Hives are read from files under the machine's root,
 * such as user.reg. Key and value names are matched regardless of case, and value types are
 * filtered. Results follow Win32 codes for short buffers, enumeration ends, and handle closing.
 * MachineBuilder writes keys and values into those files before each test reads them through
 * systemRegistryApi(), mostly via getSz.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/linux/registry_linux.h"
#include "platform/path/win_path.h"
#include "platform/seam/registry.h"
#include "support/machine_fixture.h"

namespace tavrel::platform {
namespace {

using test::MachineBuilder;

class MachineRegistry : public ::testing::Test {
protected:
    RegistryApi& reg = systemRegistryApi();
    MachineBuilder machine;

    // Passes a zeroed buffer of bytes/2 + 1 units but declares only bytes, so a value that fills
    // the declared space is still terminated. On success, out gets the text up to the first NUL.
    // On failure, out is left as it was.
    std::int32_t getSz(HKey hive, const char16_t* key, const char16_t* name, std::u16string* out,
                       std::uint32_t flags = kRRF_RT_REG_SZ, std::uint32_t bytes = 1024) {
        std::vector<char16_t> buf(bytes / 2 + 1, 0);
        std::uint32_t size = bytes, type = 0;
        const auto rc = reg.regGetValueW(hive, key, name, flags, &type, buf.data(), &size);
        if (rc == 0 && out) *out = buf.data();
        return rc;
    }
};

// user() writes the current user's hive and system() writes the local machine's. A key in one is
// not visible through the other.
TEST_F(MachineRegistry, HivesAreTheMachineFilesAndNamesIgnoreCase) {
    machine.user("Software\\Valve\\Steam", "SteamExe", MachineBuilder::sz("C:\\Steam\\steam.exe"))
        .system("SOFTWARE\\Only\\Machine", "V", MachineBuilder::sz("lm"));
    std::u16string v;
    EXPECT_EQ(getSz(kHKEY_CURRENT_USER, u"SOFTWARE\\VALVE\\steam", u"steamexe", &v), 0);
    EXPECT_EQ(v, u"C:\\Steam\\steam.exe");
    EXPECT_EQ(getSz(kHKEY_LOCAL_MACHINE, u"Software\\Valve\\Steam", u"SteamExe", &v),
              kERROR_FILE_NOT_FOUND);
    EXPECT_EQ(getSz(kHKEY_LOCAL_MACHINE, u"software\\only\\machine", u"v", &v), 0);
    EXPECT_EQ(v, u"lm");
    EXPECT_EQ(getSz(kHKEY_CURRENT_USER, u"Software\\Valve\\Steam", u"Missing", &v),
              kERROR_FILE_NOT_FOUND);
}

// "dword:00000010" is hexadecimal, so it reads as 16. Asking for it with the REG_SZ filter gives
// UNSUPPORTED_TYPE. For the 600-character string, 1024 bytes are too few: the call reports
// MORE_DATA and sets size to (600 + 1) × 2 = 1202 bytes, counting the NUL.
TEST_F(MachineRegistry, GetValueFiltersTypesAndReportsShortBuffers) {
    machine.user("K", "Dw", "dword:00000010")
        .user("K", "Long", MachineBuilder::sz(std::string(600, 'x')))
        .user("K", "Exp", "str(2):\"%USERPROFILE%\\\\Documents\"");
    std::u16string v;
    EXPECT_EQ(getSz(kHKEY_CURRENT_USER, u"K", u"Dw", &v), kERROR_UNSUPPORTED_TYPE);
    std::uint32_t dw = 0, size = 4, type = 0;
    EXPECT_EQ(
        reg.regGetValueW(kHKEY_CURRENT_USER, u"K", u"Dw", kRRF_RT_REG_DWORD, &type, &dw, &size), 0);
    EXPECT_EQ(dw, 16u);

    std::vector<char16_t> buf(512, 0);
    size = 1024;
    EXPECT_EQ(reg.regGetValueW(kHKEY_CURRENT_USER, u"K", u"Long", kRRF_RT_REG_SZ, &type, buf.data(),
                               &size),
              kERROR_MORE_DATA);
    EXPECT_EQ(size, 1202u);

    // REG_EXPAND_SZ comes back expanded as REG_SZ from RegGetValue, raw from RegQueryValueEx.
    EXPECT_EQ(getSz(kHKEY_CURRENT_USER, u"K", u"Exp", &v), 0);
    // The doubled backslash in the hive text is one backslash in the value, and %USERPROFILE%
    // expands to the machine's user profile.
    EXPECT_EQ(v, u"C:\\users\\" + winpath::fromUtf8(linuxdev::linuxUserName()) + u"\\Documents");
    HKey k = 0;
    ASSERT_EQ(reg.regOpenKeyExW(kHKEY_CURRENT_USER, u"K", 0, kKEY_READ, &k), 0);
    std::fill(buf.begin(), buf.end(), 0);
    size = 1024;
    EXPECT_EQ(reg.regQueryValueExW(k, u"Exp", nullptr, &type,
                                   reinterpret_cast<std::uint8_t*>(buf.data()), &size),
              0);
    EXPECT_EQ(type, kREG_EXPAND_SZ);
    EXPECT_EQ(std::u16string(buf.data()), u"%USERPROFILE%\\Documents");
    EXPECT_EQ(reg.regCloseKey(k), 0);
}

// Subkeys are enumerated in case-insensitive order, not in the order they were created. Every
// index from 3 up ends the enumeration. Each open adds to openRegistryKeyCount and each close
// removes from it. Closing a handle twice is refused, closing a hive handle changes nothing, and a
// failed open leaves no handle behind.
TEST_F(MachineRegistry, EnumerationOrderEndAndHandleOwnership) {
    machine.userKey("Branch\\zeta").userKey("Branch\\Alpha").userKey("Branch\\mid\\child");
    const std::size_t before = linuxdev::openRegistryKeyCount();
    HKey branch = 0;
    ASSERT_EQ(reg.regOpenKeyExW(kHKEY_CURRENT_USER, u"branch", 0, kKEY_READ, &branch), 0);
    std::vector<std::u16string> names;
    char16_t name[260];
    for (std::uint32_t i = 0; reg.regEnumKeyW(branch, i, name, 260) == 0; ++i)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"mid", u"zeta"}));
    EXPECT_EQ(reg.regEnumKeyW(branch, 3, name, 260), kERROR_NO_MORE_ITEMS);
    EXPECT_EQ(reg.regEnumKeyW(branch, 100, name, 260), kERROR_NO_MORE_ITEMS);
    // "Alpha" plus its NUL needs 6 units, one more than given.
    EXPECT_EQ(reg.regEnumKeyW(branch, 0, name, 5), kERROR_MORE_DATA);  // "Alpha" needs 6
    HKey sub = 0;
    ASSERT_EQ(reg.regOpenKeyW(branch, u"MID", &sub), 0);
    EXPECT_NE(sub, branch);
    EXPECT_EQ(linuxdev::openRegistryKeyCount(), before + 2);
    EXPECT_EQ(reg.regCloseKey(sub), 0);
    EXPECT_EQ(reg.regCloseKey(branch), 0);
    EXPECT_EQ(reg.regCloseKey(branch), kERROR_INVALID_HANDLE);
    EXPECT_EQ(reg.regCloseKey(kHKEY_CURRENT_USER), 0);  // the hives are never really closed
    EXPECT_EQ(linuxdev::openRegistryKeyCount(), before);
    EXPECT_EQ(reg.regOpenKeyExW(kHKEY_CURRENT_USER, u"Branch\\nope", 0, kKEY_READ, &sub),
              kERROR_FILE_NOT_FOUND);
    EXPECT_EQ(linuxdev::openRegistryKeyCount(), before);
}

// Without user.reg the current user's hive is empty, so its keys are not found. Writing the file
// afterwards is enough for the next read to see the value; no reopen step is needed.
TEST_F(MachineRegistry, MissingHiveIsEmptyAndChangedFileIsReread) {
    std::filesystem::remove(machine.root() + "/user.reg");
    HKey k = 0;
    EXPECT_EQ(reg.regOpenKeyExW(kHKEY_CURRENT_USER, u"Software", 0, kKEY_READ, &k),
              kERROR_FILE_NOT_FOUND);
    machine.user("Software", "v", MachineBuilder::sz("now"));
    std::u16string v;
    EXPECT_EQ(getSz(kHKEY_CURRENT_USER, u"Software", u"v", &v), 0);
    EXPECT_EQ(v, u"now");
}

// 99999999999999999999 is beyond the 64-bit range. Only the value carrying it is dropped: the key
// still opens without throwing, and "ok" stays readable. Both rounds check the same outcome, the
// second from the hive kept after the first read.
TEST_F(MachineRegistry, MalformedNumberInTheHiveLeavesEveryOtherValueReadable) {
    machine.rawHive(
        "user.reg",
        "WINE REGISTRY Version 2\n[Software\\\\App]\n\"v\"=str(99999999999999999999):\"x\"\n"
        "\"ok\"=\"fine\"\n");
    std::u16string v;
    for (int round = 0; round < 2; ++round) {  // the hive is kept after the first read
        HKey k = 0;
        EXPECT_NO_THROW(EXPECT_EQ(
            reg.regOpenKeyExW(kHKEY_CURRENT_USER, u"Software\\App", 0, kKEY_READ, &k), 0));
        EXPECT_EQ(reg.regCloseKey(k), 0);
        EXPECT_EQ(getSz(kHKEY_CURRENT_USER, u"Software\\App", u"ok", &v), 0);
        EXPECT_EQ(v, u"fine");
        EXPECT_EQ(getSz(kHKEY_CURRENT_USER, u"Software\\App", u"v", &v), kERROR_FILE_NOT_FOUND);
    }
}

// The facts come from files under host/ in the machine's root. The trailing newline is dropped
// from each. Once a hive defines the BIOS key, that key replaces the facts entirely, so
// SystemManufacturer is no longer found even though the facts still have it.
TEST_F(MachineRegistry, VolatileHardwareKeysComeFromTheMachinesFacts) {
    const std::string dmi = machine.root() + "/host/sys/class/dmi/id";
    std::filesystem::create_directories(dmi);
    std::filesystem::create_directories(machine.root() + "/host/proc");
    std::ofstream(dmi + "/product_name") << "Board X1\n";
    std::ofstream(dmi + "/sys_vendor") << "Maker Co\n";
    std::ofstream(machine.root() + "/host/proc/cpuinfo")
        << "processor\t: 0\nmodel name\t: Test CPU @ 3.00GHz\n";
    std::u16string v;
    EXPECT_EQ(getSz(kHKEY_LOCAL_MACHINE, u"HARDWARE\\DESCRIPTION\\System\\BIOS",
                    u"SystemProductName", &v),
              0);
    EXPECT_EQ(v, u"Board X1");
    EXPECT_EQ(getSz(kHKEY_LOCAL_MACHINE, u"HARDWARE\\DESCRIPTION\\System\\BIOS",
                    u"SystemManufacturer", &v),
              0);
    EXPECT_EQ(v, u"Maker Co");
    EXPECT_EQ(getSz(kHKEY_LOCAL_MACHINE, u"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                    u"ProcessorNameString", &v),
              0);
    EXPECT_EQ(v, u"Test CPU @ 3.00GHz");

    // A hive that defines the key wins over the facts.
    machine.system("HARDWARE\\DESCRIPTION\\System\\BIOS", "SystemProductName",
                   MachineBuilder::sz("From Hive"));
    EXPECT_EQ(getSz(kHKEY_LOCAL_MACHINE, u"HARDWARE\\DESCRIPTION\\System\\BIOS",
                    u"SystemProductName", &v),
              0);
    EXPECT_EQ(v, u"From Hive");
    EXPECT_EQ(getSz(kHKEY_LOCAL_MACHINE, u"HARDWARE\\DESCRIPTION\\System\\BIOS",
                    u"SystemManufacturer", &v),
              kERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace tavrel::platform
