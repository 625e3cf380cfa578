/*
 * Tests WindowsAPI's registry reads, launcher presence checks, machine facts and special folder
 * paths against a simulated machine set up with MachineBuilder. Registry calls go through a
 * GuardedRegistry seam that counts opens and closes and refuses the keys listed in its refused
 * list. The fixture gathers log lines through a console sink so tests can check what was logged,
 * and TearDown compares the platform's open key count with the one taken in SetUp. The folder and
 * presence tests swap in a failing FoldersApi or FaultyFiles for the length of a scope.
 */
#include "utils/windows_api.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <mutex>

#include "platform/linux/registry_linux.h"
#include "platform/seam/folders.h"
#include "platform/seam/registry.h"
#include "platform/seam/seam_override.h"
#include "support/guarded_registry.h"
#include "support/machine_fixture.h"
#include "utils/log/xlog.h"
#include "windows_api_test_peer.h"

namespace tavrel {
namespace {

using platform::HKey;
using test::GuardedRegistry;
using test::MachineBuilder;

class WindowsApiRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        // Lines are appended under _lock because logged() reads the same list; the sink captures
        // this, so TearDown clears it before the fixture is destroyed.
        log_testing::setConsoleSink([this](const QString& line) {
            std::lock_guard g(_lock);
            _lines << line;
        });
        // SetUp runs after the members below are built, so the baseline already counts anything
        // they opened.
        _before = platform::linuxdev::openRegistryKeyCount();
    }
    void TearDown() override {
        log_testing::setConsoleSink({});
        // Nothing these operations opened for themselves is left open.
        EXPECT_EQ(platform::linuxdev::openRegistryKeyCount(), _before);
    }
    bool logged(const QString& text) {
        // Flushing first lets buffered lines reach the sink before the search; any captured line
        // containing text as a substring counts as a match.
        TdLog::flush();
        std::lock_guard g(_lock);
        for (const auto& l : _lines)
            if (l.contains(text)) return true;
        return false;
    }

    // The seam installs guarded as the registry API through setRegistryApiForTest, so every
    // WindowsAPI registry call in these tests passes through its counters and refusals.
    MachineBuilder machine;
    GuardedRegistry guarded;
    platform::ScopedSeamOverride<platform::RegistryApi> seam{&platform::setRegistryApiForTest,
                                                             guarded};

private:
    std::mutex _lock;
    QStringList _lines;
    std::size_t _before = 0;
};

constexpr auto HKCU = WindowsAPI::kHKeyCurrentUser;
constexpr auto HKLM = WindowsAPI::kHKeyLocalMachine;

TEST_F(WindowsApiRegistry, StringValueReads) {
    // Fits is 511 UTF-16 units and TooLong 512; with the NUL that is 1,024 and 1,026 bytes, which
    // puts them on either side of the read buffer.
    machine.user("K", "Text", MachineBuilder::sz("hello"))
        .user("K", "Dw", "dword:00000007")
        .user("K", "Fits", MachineBuilder::sz(std::string(511, 'a')))
        .user("K", "TooLong", MachineBuilder::sz(std::string(512, 'b')))
        .user("K", "Exp", "str(2):\"%SystemDrive%\\\\x\"");
    struct Case {
        const char* value;
        QString expected;
    };
    // A lowercase name still finds Text, so value names are matched regardless of case; every
    // failure returns the same empty string.
    const Case cases[] = {
        {"Text", QStringLiteral("hello")}, {"text", QStringLiteral("hello")},
        {"Dw", QStringLiteral("")},       // refused by the REG_SZ filter
        {"Fits", QString(511, u'a')},     // 511 units and the NUL fill the 1,024 bytes
        {"TooLong", QStringLiteral("")},  // one unit more does not fit
        {"Missing", QStringLiteral("")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowsAPI::getRegistryKeyValue(HKCU, QStringLiteral("K"),
                                                  QString::fromLatin1(c.value)),
                  c.expected)
            << c.value;
    }
    // Only the logged status separates the type refusal from the value that did not fit, since
    // both return empty.
    EXPECT_TRUE(logged(QStringLiteral("registry key K Dw status=1630")));
    EXPECT_TRUE(logged(QStringLiteral("registry key K TooLong status=234")));
    // A missing key logs a different message from a missing value in an existing key.
    EXPECT_EQ(WindowsAPI::getRegistryKeyValue(HKCU, QStringLiteral("Nope"), QStringLiteral("Text")),
              QStringLiteral(""));
    EXPECT_TRUE(logged(QStringLiteral("Can't open registry key Nope Text")));
    // Each key the reads opened for themselves was closed again, on success and failure alike.
    EXPECT_EQ(guarded.opened, guarded.closed);
}

TEST_F(WindowsApiRegistry, KeyThatCannotBeOpened) {
    machine.user("Locked", "v", MachineBuilder::sz("x"));
    // The value exists, but the guard refuses to open the key, so each call below sees an open
    // failure rather than a missing value.
    guarded.refused << QStringLiteral("Locked");
    EXPECT_EQ(WindowsAPI::getRegistryKeyValue(HKCU, QStringLiteral("Locked"), QStringLiteral("v")),
              QStringLiteral(""));
    EXPECT_FALSE(WindowsAPITestPeer::_isRegKeyExist(HKCU, QStringLiteral("Locked")));
    // A handle of -1 is how getRegistryKeyHandle reports a key it could not open.
    EXPECT_EQ(WindowsAPI::getRegistryKeyHandle(HKCU, QStringLiteral("Locked")), -1);
    EXPECT_TRUE(logged(QStringLiteral("Can't open registry key Locked v")));
    EXPECT_TRUE(logged(QStringLiteral("Can't open registry key Locked")));
}

TEST_F(WindowsApiRegistry, LauncherPresence) {
    const std::string steam = "SOFTWARE\\Valve\\Steam";
    const std::string steamLm = "SOFTWARE\\WOW6432Node\\Valve\\Steam";
    const std::string epic = "SOFTWARE\\Epic Games\\EpicGamesLauncher";
    const std::string epicLm = "SOFTWARE\\WOW6432Node\\Epic Games\\EpicGamesLauncher";
    const std::string eos = "SOFTWARE\\Epic Games\\EOS";
    const std::string plorix =
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Plorix.exe";

    struct Case {
        const char* what;
        std::function<void(MachineBuilder&)> setup;
        bool steam, epic, plorix;
    };
    // Going by these cases, Steam needs a SteamExe value in the user's Steam key naming an
    // existing file, Epic needs a launcher key plus a ModSdkCommand in the user's EOS key naming
    // an existing file, and Plorix needs only its App Paths key in the user's hive.
    const Case cases[] = {
        {"nothing", [](MachineBuilder&) {}, false, false, false},
        {"user keys with existing files",
         [&](MachineBuilder& m) {
             m.user(steam, "SteamExe", MachineBuilder::sz("C:\\Steam\\steam.exe"));
             // A lowercase drive, forward slashes and an uppercase name still match the file
             // Epic/mod.exe.
             m.userKey(epic).user(eos, "ModSdkCommand", MachineBuilder::sz("c:/epic/MOD.EXE"));
         },
         true, true, false},
        // Another user's install: the machine key exists, the file test reads the user's hive.
        {"machine keys only",
         [&](MachineBuilder& m) {
             // A SteamExe under the machine hive is not read, so Steam stays false even though it
             // points at a real file.
             m.systemKey(steamLm).systemKey(epicLm);
             m.system(steam, "SteamExe", MachineBuilder::sz("C:\\Steam\\steam.exe"));
         },
         false, false, false},
        {"machine key and the user's file value",
         [&](MachineBuilder& m) {
             // The user key here is a sibling of Steam's, so Steam has no file value; Epic passes
             // because the machine's launcher key stands in for the user's.
             m.systemKey(steamLm).user("SOFTWARE\\Valve\\Other", "x", MachineBuilder::sz("y"));
             m.systemKey(epicLm).user(eos, "ModSdkCommand",
                                      MachineBuilder::sz("C:\\Epic\\mod.exe"));
         },
         false, true, false},
        {"file deleted or a folder",
         [&](MachineBuilder& m) {
             // gone.exe was never created and AFolder is a folder, so neither counts as the
             // launcher's file.
             m.user(steam, "SteamExe", MachineBuilder::sz("C:\\Steam\\gone.exe"));
             m.userKey(epic).user(eos, "ModSdkCommand", MachineBuilder::sz("C:\\AFolder"));
         },
         false, false, false},
        {"plorix key without a client file", [&](MachineBuilder& m) { m.userKey(plorix); }, false,
         false, true},
        {"plorix under the machine only", [&](MachineBuilder& m) { m.systemKey(plorix); }, false,
         false, false},
    };
    for (const auto& c : cases) {
        // Each case builds a fresh machine, so keys from one case do not reach the next; the files
        // are created in every case and only matter when a value names them.
        MachineBuilder m;
        m.file("Steam/steam.exe").file("Epic/mod.exe").folder("AFolder");
        c.setup(m);
        EXPECT_EQ(WindowsAPI::isSteamInstalled(), c.steam) << c.what;
        EXPECT_EQ(WindowsAPI::isEpicInstalled(), c.epic) << c.what;
        EXPECT_EQ(WindowsAPI::isPlorixInstalled(), c.plorix) << c.what;
    }
    EXPECT_EQ(guarded.opened, guarded.closed);
}

// A test that could not be made is no answer: refused keys, an unreadable value or a file
// test that failed leave a launcher's presence unknown, where a missing key, value or file
// says it is not installed.
TEST_F(WindowsApiRegistry, LauncherPresenceTellsAFailedTestFromANo) {
    using P = WindowsAPI::Presence;
    const std::string steam = "SOFTWARE\\Valve\\Steam";
    const std::string steamLm = "SOFTWARE\\WOW6432Node\\Valve\\Steam";
    const std::string epic = "SOFTWARE\\Epic Games\\EpicGamesLauncher";
    const std::string epicLm = "SOFTWARE\\WOW6432Node\\Epic Games\\EpicGamesLauncher";
    const std::string eos = "SOFTWARE\\Epic Games\\EOS";
    const std::string plorix =
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Plorix.exe";
    // Gives all three launchers a key and, for Steam and Epic, a file value naming an existing
    // file.
    const auto installed = [&](MachineBuilder& m) {
        m.user(steam, "SteamExe", MachineBuilder::sz("C:\\Steam\\steam.exe"));
        m.userKey(epic).user(eos, "ModSdkCommand", MachineBuilder::sz("C:\\Epic\\mod.exe"));
        m.userKey(plorix);
    };
    struct Case {
        const char* what;
        std::function<void(MachineBuilder&)> setup;
        QStringList refused;       // keys that refuse to open
        std::u16string failFiles;  // file tests of paths holding this fail
        P steam, epic, plorix;
    };
    const Case cases[] = {
        {"all installed", installed, {}, u"", P::installed, P::installed, P::installed},
        {"nothing there", [](MachineBuilder&) {}, {}, u"", P::absent, P::absent, P::absent},
        {"the launchers' keys refused",
         installed,
         {QString::fromStdString(steam), QString::fromStdString(epic),
          QString::fromStdString(plorix)},
         u"",
         P::unknown,
         P::unknown,
         P::unknown},
        // The machine's key answers for a refused user key; the file test still decides.
        {"user key refused, machine key there",
         [&](MachineBuilder& m) {
             installed(m);
             m.systemKey(epicLm);
         },
         {QString::fromStdString(epic)},
         u"",
         P::installed,
         P::installed,
         P::installed},
        {"the file values' key refused",
         [&](MachineBuilder& m) {
             installed(m);
             m.systemKey(steamLm);
         },
         {QString::fromStdString(eos)},
         u"",
         P::installed,
         P::unknown,
         P::installed},
        {"a value too long to read",
         [&](MachineBuilder& m) {
             installed(m);
             // A 600-character path cannot be read into the buffer, so Steam's answer is unknown,
             // not absent.
             m.user(steam, "SteamExe", MachineBuilder::sz("C:\\" + std::string(600, 's')));
         },
         {},
         u"",
         P::unknown,
         P::installed,
         P::installed},
        {"the files cannot be tested", installed, {}, u"\\", P::unknown, P::unknown, P::installed},
        // A refused test cannot make up for an answer that is already no.
        {"key refused, file gone",
         [&](MachineBuilder& m) {
             // Epic's key is refused but its file is missing, so the answer is absent; Steam and
             // Plorix have no keys at all.
             m.user(eos, "ModSdkCommand", MachineBuilder::sz("C:\\Epic\\gone.exe"));
         },
         {QString::fromStdString(epic)},
         u"",
         P::absent,
         P::absent,
         P::absent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MachineBuilder m;
        m.file("Steam/steam.exe").file("Epic/mod.exe");
        c.setup(m);
        // Refusals live on the fixture's guard and are replaced per case, then cleared after the
        // loop so TearDown and later code see none.
        guarded.refused = c.refused;
        // FaultyFiles and its override are local to the iteration, so each case's file failures
        // end with it.
        test::FaultyFiles faulty;
        faulty.failAttributesContaining = c.failFiles;
        platform::ScopedSeamOverride<platform::FilesApi> files(platform::setFilesApiForTest,
                                                               faulty);
        EXPECT_EQ(WindowsAPI::steamPresence(), c.steam);
        EXPECT_EQ(WindowsAPI::epicPresence(), c.epic);
        EXPECT_EQ(WindowsAPI::plorixPresence(), c.plorix);
        // Unknown counts as not installed for the boolean check.
        EXPECT_EQ(WindowsAPI::isSteamInstalled(), c.steam == P::installed);
    }
    guarded.refused.clear();
    EXPECT_EQ(guarded.opened, guarded.closed);
}

TEST_F(WindowsApiRegistry, MachineFacts) {
    const std::string bios = "HARDWARE\\DESCRIPTION\\System\\BIOS";
    // The product name and manufacturer come from the machine hive's BIOS key, the CPU name from
    // the first processor's key.
    machine.system(bios, "SystemProductName", MachineBuilder::sz("Model 7"))
        .system(bios, "SystemManufacturer", MachineBuilder::sz("Maker"))
        .system("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "ProcessorNameString",
                MachineBuilder::sz("CPU Name"));
    EXPECT_EQ(WindowsAPI::getProductName(), QStringLiteral("Model 7"));
    EXPECT_EQ(WindowsAPI::getManufacture(), QStringLiteral("Maker"));
    EXPECT_EQ(WindowsAPI::getCpuModel(), QStringLiteral("CPU Name"));
    EXPECT_TRUE(logged(QStringLiteral("getProductName : Model 7")));
    EXPECT_TRUE(logged(QStringLiteral("getManufacture : Maker")));

    // A new builder replaces the machine: its product name is 600 characters, too long to read,
    // and it has no manufacturer, so both reads return empty.
    MachineBuilder other;
    other.system(bios, "SystemProductName", MachineBuilder::sz(std::string(600, 'p')));
    EXPECT_EQ(WindowsAPI::getProductName(), QStringLiteral(""));
    EXPECT_EQ(WindowsAPI::getManufacture(),
              QStringLiteral(""));  // no facts in the machine's host folder
}

TEST_F(WindowsApiRegistry, WalkingABranch) {
    // Index 0 of the branch is A-one and index 1 is b-two, which is the order the enumeration
    // calls below depend on.
    machine.user("Games\\b-two", "Name", MachineBuilder::sz("Two"))
        .user("Games\\A-one", "Name", MachineBuilder::sz("One"))
        .user("Games\\A-one", "Exp", "str(2):\"%ProgramFiles%\\\\x\"")
        .user("Games\\A-one", "Count", "dword:00000041")
        .user(
            "Games\\A-one", "Full",
            "hex:" +
                [] {
                    // 512 pairs of 41,00 make 1,024 bytes of UTF-16 that come back as 512 'A's,
                    // with no zero unit after them.
                    std::string h;
                    for (int i = 0; i < 512; ++i) h += i ? ",41,00" : "41,00";
                    return h;
                }())
        .userKey("Games\\" + std::string(300, 'n'));
    // A positive handle means the branch opened; it is closed at the end with the subkey handles.
    const auto branch = WindowsAPI::getRegistryKeyHandle(HKCU, QStringLiteral("Games"));
    ASSERT_GT(branch, 0);
    // enumSubKey opens the subkey at the given index and returns its handle, which the caller then
    // owns.
    const auto one = WindowsAPI::enumSubKey(branch, 0);
    ASSERT_GT(one, 0);
    EXPECT_TRUE(logged(QStringLiteral("RegOpenKey ret: 0 subkey=") + QString::number(one)));
    // Value names are matched regardless of case here too.
    EXPECT_EQ(WindowsAPI::regQueryValue(one, QStringLiteral("name")), QStringLiteral("One"));
    EXPECT_EQ(WindowsAPI::regQueryValue(one, QStringLiteral("Exp")),
              QStringLiteral("%ProgramFiles%\\x"));  // not expanded
    // The DWORD's four bytes read as two UTF-16 units, 'A' and a zero that ends the string.
    EXPECT_EQ(WindowsAPI::regQueryValue(one, QStringLiteral("Count")),
              QStringLiteral("A"));  // bytes read as UTF-16
    EXPECT_EQ(WindowsAPI::regQueryValue(one, QStringLiteral("Full")),
              QString(512, u'A'));  // no NUL: ends at the buffer
    EXPECT_EQ(WindowsAPI::regQueryValue(one, QStringLiteral("Missing")), QStringLiteral(""));
    EXPECT_TRUE(logged(QStringLiteral("regQueryValueEx ret = 2 key: Missing  value=")));
    const auto two = WindowsAPI::enumSubKey(branch, 1);
    ASSERT_GT(two, 0);
    EXPECT_EQ(WindowsAPI::regQueryValue(two, QStringLiteral("Name")), QStringLiteral("Two"));
    EXPECT_EQ(WindowsAPI::enumSubKey(branch, 2), -3);  // the 300-unit name
    EXPECT_TRUE(logged(QStringLiteral("An item required more than 1024 bytes.")));
    // -2 marks an index past the last subkey, however far past it is.
    EXPECT_EQ(WindowsAPI::enumSubKey(branch, 3), -2);
    EXPECT_EQ(WindowsAPI::enumSubKey(branch, 4), -2);
    // A handle that was never opened gives -1.
    EXPECT_EQ(WindowsAPI::enumSubKey(static_cast<std::intptr_t>(0x7777), 0), -1);
    // The refusal hits the open that follows enumeration, which enumSubKey reports as -4.
    guarded.refused << QStringLiteral("b-two");
    EXPECT_EQ(WindowsAPI::enumSubKey(branch, 1), -4);
    EXPECT_TRUE(logged(QStringLiteral("RegOpenKey b-two error")));
    // The returned handles are the caller's: three are open until it closes them.
    EXPECT_EQ(guarded.opened - guarded.closed, 3);
    // Closing through the registry API brings the open count back to the SetUp baseline that
    // TearDown checks.
    for (auto h : {one, two, branch}) platform::registryApi().regCloseKey(static_cast<HKey>(h));
}

// Special folders that fail, through the seam.
class FailingFolders : public platform::FoldersApi {
public:
    // Failure code returned by every folder lookup; the test changes it between calls.
    std::int32_t hr = static_cast<std::int32_t>(0x80070005u);
    std::int32_t shGetFolderPathW(std::uintptr_t, std::int32_t, std::uintptr_t, std::uint32_t,
                                  char16_t* p) override {
        p[0] = u'X';  // what a failing call leaves in the buffer is not the result
        return hr;
    }
    // Environment reads go to the system API, so only special folder lookups fail.
    std::uint32_t getEnvironmentVariableW(const char16_t* n, char16_t* b,
                                          std::uint32_t s) override {
        return platform::systemFoldersApi().getEnvironmentVariableW(n, b, s);
    }
};

TEST(WindowsApiFolders, ProfileDriveAndSpecialFolders) {
    MachineBuilder machine;
    // The profile path is built from the Linux user name the platform layer maps to the Windows
    // profile.
    const QString user = QString::fromStdString(platform::linuxdev::linuxUserName());
    const QString profile = QStringLiteral("C:\\users\\") + user;
    EXPECT_EQ(WindowsAPI::getCurrentUserPath(), profile);
    EXPECT_EQ(WindowsAPI::getDocumentsPath(), profile + QStringLiteral("\\Documents"));
    EXPECT_EQ(WindowsAPI::getSystemDiskPath(), QStringLiteral("C:"));
    EXPECT_EQ(WindowsAPI::getAppDataRoamingPath(), profile + QStringLiteral("\\AppData\\Roaming"));
    EXPECT_EQ(WindowsAPI::getAppDataLocalPath(), profile + QStringLiteral("\\AppData\\Local"));
    EXPECT_EQ(WindowsAPI::getAppDataLocalLowPath(),
              profile + QStringLiteral("\\AppData\\LocalLow"));
    EXPECT_EQ(WindowsAPI::getProgramDataPath(), QStringLiteral("C:\\ProgramData"));

    // With both variables gone the user path is empty, Documents keeps only its suffix, and the
    // system disk falls back to C:\.
    machine.unsetEnv("USERPROFILE").unsetEnv("SystemDrive");
    EXPECT_EQ(WindowsAPI::getCurrentUserPath(), QStringLiteral(""));
    EXPECT_EQ(WindowsAPI::getDocumentsPath(), QStringLiteral("\\Documents"));
    EXPECT_EQ(WindowsAPI::getSystemDiskPath(), QStringLiteral("C:\\"));
    // A 400-character profile still comes back whole, so the read copes with values longer than
    // its first buffer.
    machine.setEnv("SystemDrive", "D:").setEnv("USERPROFILE", std::string(400, 'u'));
    EXPECT_EQ(WindowsAPI::getSystemDiskPath(), QStringLiteral("D:"));
    EXPECT_EQ(WindowsAPI::getCurrentUserPath(),
              QString(400, u'u'));  // longer than the first buffer

    FailingFolders failing;
    // The failing folders stay installed until the end of the test.
    platform::ScopedSeamOverride<platform::FoldersApi> seam(&platform::setFoldersApiForTest,
                                                            failing);
    // A failed lookup returns the code as text in place of a path; LocalLow appends Low to
    // whatever the lookup returned.
    EXPECT_EQ(WindowsAPI::getAppDataRoamingPath(), QStringLiteral("error code 0x80070005"));
    EXPECT_EQ(WindowsAPI::getAppDataLocalLowPath(), QStringLiteral("error code 0x80070005Low"));
    failing.hr = static_cast<std::int32_t>(0x8000000Au);
    // The code is printed in lowercase hex.
    EXPECT_EQ(WindowsAPI::getProgramDataPath(), QStringLiteral("error code 0x8000000a"));
    failing.hr = 1;  // S_FALSE is a success
    // A positive code is not treated as a failure, so whatever the call left in the buffer is
    // returned.
    EXPECT_EQ(WindowsAPI::getAppDataLocalPath(), QStringLiteral("X"));
}

}  // namespace
}  // namespace tavrel
