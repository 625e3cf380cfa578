// The icon and version backends read files through the machine's Windows paths:
// drive links, both separators, names found without regard to case, refused names, and
// no way around the machine with a native path.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/seam/icons_gdi.h"
#include "platform/seam/version_info.h"
#include "support/machine_fixture.h"
#include "support/pe_builder_fixture.h"

namespace tavrel::test {
namespace {

using namespace tavrel::platform;

// Creates the parent folders and truncates any existing file before writing.
void writeBytes(const std::string& path, const Bytes& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Widens byte by byte, which is correct only for ASCII text.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class DevicePaths : public ::testing::Test {
protected:
    void SetUp() override {
        // The same sample executable on drive C and on drive D, so both drives have a file to
        // find.
        writeBytes(machine.driveC() + "/Games/Run.exe", sampleExe());
        writeBytes(machine.drive('d') + "/Tools/Other.exe", sampleExe());
    }
    MachineBuilder machine;
};

TEST_F(DevicePaths, VersionAndIconOfFilesNamedAsWindowsNamesThem) {
    struct Case {
        const char* what;
        std::u16string path;
        bool found;
    };
    const std::string nativeFile = machine.driveC() + "/Games/Run.exe";
    // D:\tools\other.exe must reach Tools\Other.exe through D's link with case-blind lookup; E:
    // has no link, CON is a reserved device name, and native or relative text must not reach any
    // file.
    const Case cases[] = {
        {"exact name", u"C:\\Games\\Run.exe", true},
        {"other case, forward slashes", u"c:/GAMES/run.EXE", true},
        {"mixed separators, repeated", u"C:\\\\Games//Run.exe", true},
        {"drive through its link", u"D:\\tools\\other.exe", true},
        {"drive without a link", u"E:\\Tools\\Other.exe", false},
        {"missing file", u"C:\\Games\\Gone.exe", false},
        {"refused device name", u"C:\\Games\\CON", false},
        {"relative text", u"Games\\Run.exe", false},
        {"native absolute path stays outside the machine", u16(nativeFile), false},
    };
    VersionInfoApi& versions = systemVersionInfoApi();
    IconsGdiApi& icons = systemIconsGdiApi();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(versions.fileExists(c.path.c_str()), c.found);
        std::uint32_t handle = 7;
        const std::uint32_t size = versions.getFileVersionInfoSizeW(c.path.c_str(), &handle);
        EXPECT_EQ(size != 0, c.found);
        if (c.found) {
            std::vector<std::uint8_t> block(size);
            ASSERT_TRUE(versions.getFileVersionInfoW(c.path.c_str(), 0, size, block.data()));
            void* fixed = nullptr;
            std::uint32_t length = 0;
            ASSERT_TRUE(versions.verQueryValueW(block.data(), u"\\", &fixed, &length));
            FixedFileInfo info;
            std::memcpy(&info, fixed, sizeof info);
            // The sample executable carries version 2.5.17: major and minor packed into the MS
            // word, build 17 in the LS word with revision 0.
            EXPECT_EQ(info.dwFileVersionMS, (2u << 16) | 5u);
            EXPECT_EQ(info.dwFileVersionLS, 17u);
        }

        HIcon icon = 0;
        std::uint32_t id = 0;
        const std::uint32_t n =
            icons.privateExtractIconsW(c.path.c_str(), 0, 32, 32, &icon, &id, 1, 0);
        // Failure from this call is 0xFFFFFFFF, not 0.
        EXPECT_EQ(n, c.found ? 1u : 0xFFFFFFFFu);
        if (n == 1) {
            EXPECT_TRUE(icons.destroyIcon(icon));
        }

        // A writable copy, because extractAssociatedIconW takes a non-const buffer.
        std::u16string text = c.path;
        std::uint16_t index = 3;
        const HIcon associated = icons.extractAssociatedIconW(0, text.data(), &index);
        EXPECT_EQ(associated != 0, c.found);
        if (associated) {
            EXPECT_TRUE(icons.destroyIcon(associated));
        }
    }
}

}  // namespace
}  // namespace tavrel::test
