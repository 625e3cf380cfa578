/*
 * Tests applicationSupportDir and nativePath on a simulated machine: MachineBuilder sets up the
 * drive, profile and environment, and HostProgram answers for the running host's module path and
 * version strings through the ProgramApi seam. applicationSupportDir builds a Windows-style folder
 * under the Roaming directory from the host's CompanyName and ProductName strings, cleaned for use
 * as folder names, and creates it. nativePath maps such a path onto the simulated machine's real
 * directory tree. The last test runs each case in a fresh process, because the host's version data
 * is published once per process.
 */
#include "utils/app_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "edition/flavors.h"
#include "platform/seam/host_process.h"
#include "platform/seam/program.h"
#include "platform/seam/seam_override.h"
#include "support/fresh_process.h"
#include "support/machine_fixture.h"
#include "utils/windows_api.h"

namespace tavrel {
namespace {

using test::MachineBuilder;

// A host program with the given version strings.
class HostProgram : public platform::ProgramApi {
public:
    // Version strings by name. queryVersionString answers only names present here, so an empty map
    // behaves as a program without version data.
    std::map<std::u16string, std::u16string> strings;
    std::u16string exe = u"C:\\Program Files\\App\\Host Program.exe";
    std::uint32_t getModuleFileNameW(std::uintptr_t, char16_t* b, std::uint32_t size) override {
        // Copies at most size - 1 characters, writes the terminator after them and returns the
        // count without it, so a buffer shorter than the path gets a cut-off prefix.
        const auto n = std::min<std::size_t>(exe.size(), size - 1);
        std::copy_n(exe.data(), n, b);
        b[n] = 0;
        return std::uint32_t(n);
    }
    bool queryVersionString(const char16_t* name, std::u16string* value) override {
        const auto it = strings.find(name);
        if (it == strings.end()) return false;
        *value = it->second;
        return true;
    }
};

class AppPaths : public ::testing::Test {
protected:
    MachineBuilder machine;
    HostProgram host;
    // Declared after host, so it is built after host exists and destroyed before host goes.
    platform::ScopedSeamOverride<platform::ProgramApi> seam{&platform::setProgramApiForTest, host};
    // The Roaming folder the code under test is expected to start from, built from the user name
    // that platform::linuxdev reports.
    QString roaming() const {
        return QStringLiteral("C:\\users\\") +
               QString::fromStdString(platform::linuxdev::linuxUserName()) +
               QStringLiteral("\\AppData\\Roaming");
    }
};

TEST_F(AppPaths, WithoutVersionDataTheHostsNamesAreUsedAndTheFolderIsMade) {
    // host.strings is still empty here, so the expected tail uses the two F values instead of
    // version names.
    const auto dir = applicationSupportDir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, roaming() + QStringLiteral("\\") + F::windowsRoamingBrandSubPath() +
                        QStringLiteral("\\") + F::selfWindowTitle());
    // nativePath gives the real location, which must exist and lie under the machine's profile
    // folder.
    const auto native = nativePath(*dir);
    ASSERT_TRUE(native);
    EXPECT_TRUE(std::filesystem::is_directory(native->toStdString()));
    EXPECT_EQ(native->toStdString(), machine.profile() + "/AppData/Roaming/" +
                                         F::windowsRoamingBrandSubPath().toStdString() + "/" +
                                         F::selfWindowTitle().toStdString());
    EXPECT_EQ(applicationSupportDir(), dir);  // a second call finds it
}

TEST_F(AppPaths, VersionNamesAreSanitised) {
    struct Case {
        std::map<std::u16string, std::u16string> strings;
        QString tail;
    };
    const Case cases[] = {
        {{{u"CompanyName", u"pelm"}, {u"ProductName", u"3D Vantoria"}},
         QStringLiteral("\\pelm\\3D Vantoria")},
        {{{u"CompanyName", u"A<B>C:D"}, {u"ProductName", u"x/y\\z|q?*\""}},
         QStringLiteral("\\A_B_C_D\\x_y_z_q___")},
        {{{u"CompanyName", u"Firm.. "}, {u"ProductName", u"Tool  "}},
         QStringLiteral("\\Firm\\Tool")},
        {{{u"CompanyName", u"Co"}, {u"ProductName", u""}}, QStringLiteral("\\Co\\Host Program")},
        {{{u"ProductName", u"Only"}}, QStringLiteral("\\Only")},
        {{{u"CompanyName", QString(300, u'c').toStdU16String()}, {u"ProductName", u"P"}},
         QStringLiteral("\\") + QString(255, u'c') + QStringLiteral("\\P")},
    };
    for (const auto& c : cases) {
        // The fixture's host stays installed across the cases, so only its strings change between
        // calls.
        host.strings = c.strings;
        const auto dir = applicationSupportDir();
        ASSERT_TRUE(dir) << c.tail.toStdString();
        EXPECT_EQ(dir->toStdString(), (roaming() + c.tail).toStdString());
    }
}

TEST_F(AppPaths, NoFolderWhenTheLookupOrTheCreationFails) {
    // Folder creation fails while the lookup itself succeeds, and that alone must yield no folder.
    test::FaultyFiles files;
    files.failCreateDirectory = true;
    {
        // The override is limited to these braces, so the later checks run on the normal file
        // layer again.
        platform::ScopedSeamOverride<platform::FilesApi> f(&platform::setFilesApiForTest, files);
        EXPECT_EQ(applicationSupportDir(), std::nullopt);
    }
    // An APPDATA that points at a missing folder gives no result, and that folder must not be
    // created on the way, as the exists check on drive C shows.
    machine.setEnv("APPDATA", "C:\\not\\there");
    EXPECT_EQ(applicationSupportDir(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(machine.driveC() + "/not"));
    // Without APPDATA there is no Roaming folder to start from.
    machine.unsetEnv("APPDATA");
    EXPECT_EQ(applicationSupportDir(), std::nullopt);
}

TEST_F(AppPaths, NativePathRefusesWhatWindowsRefuses) {
    // A relative path, a UNC share, a reserved device name and text that is not a path are all
    // refused. Only the drive-absolute path maps onto the machine's drive C.
    EXPECT_EQ(nativePath(QStringLiteral("relative\\log")), std::nullopt);
    EXPECT_EQ(nativePath(QStringLiteral("\\\\server\\share\\x")), std::nullopt);
    EXPECT_EQ(nativePath(QStringLiteral("C:\\a\\con")), std::nullopt);
    EXPECT_EQ(nativePath(QStringLiteral("error code 0x80070003\\pelm")), std::nullopt);
    EXPECT_EQ(nativePath(QStringLiteral("C:\\ProgramData")),
              QString::fromStdString(machine.driveC() + "/ProgramData"));
}

// What a host publishes to the platform layer at start is what this library's version
// lookups answer (one platform library per process: nothing is handed over); before any
// host published, the folder is named from the edition settings. Each case in a fresh
// process, as the data is published once per process.
TEST(HostVersionData, TheLibraryReadsWhatTheHostPublished) {
    // Each case has a name for the fresh-process runner and says whether the host publishes its
    // data.
    struct Case {
        const char* name;
        bool published;
    };
    const Case cases[] = {{"published", true}, {"nothing published", false}};
    test::runEachInFreshProcess(cases, [](const Case& c) {
        test::ChildChecks check;
        MachineBuilder machine;
        const QString roaming = QStringLiteral("C:\\users\\") +
                                QString::fromStdString(platform::linuxdev::linuxUserName()) +
                                QStringLiteral("\\AppData\\Roaming");
        // Before anything is published the version text reads "1.0", and both cases check this.
        check(WindowsAPI::getCurrentExecutableVersion().second == QStringLiteral("1.0"),
              QStringLiteral("no version before the host published one"));
        const platform::HostVersionText texts[] = {{u"CompanyName", u"Acme"},
                                                   {u"ProductName", u"Tool"}};
        if (c.published) platform::setHostVersionData(texts, std::size(texts), {1, 4, 0, 13});
        const auto version = WindowsAPI::getCurrentExecutableVersion();
        const auto dir = applicationSupportDir();
        if (c.published) {
            check(version.first == 1040013 && version.second == QStringLiteral("1.4.0.13"),
                  QStringLiteral("version ") + version.second);
            check(dir == roaming + QStringLiteral("\\Acme\\Tool"),
                  dir.value_or(QStringLiteral("none")));
        } else {
            // Without published data the number is 1, and the folder falls back to the F values,
            // as in the first fixture test.
            check(version.first == 1 && version.second == QStringLiteral("1.0"),
                  QStringLiteral("version ") + version.second);
            check(dir == roaming + QStringLiteral("\\") + F::windowsRoamingBrandSubPath() +
                             QStringLiteral("\\") + F::selfWindowTitle(),
                  dir.value_or(QStringLiteral("none")));
        }
        check.finish();
    });
}

}  // namespace
}  // namespace tavrel
