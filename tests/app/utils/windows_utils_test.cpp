/*
 * Tests the WindowsUtils path helpers on an emulated machine made by MachineBuilder. getOwnDataDir
 * joins USERPROFILE, Documents, the edition's sub-path and a relative name as plain text.
 * isValidWindowsDriver accepts only paths that start with one letter, a colon and a separator.
 * createDirectoryIfNotExists makes folders through the files seam and logs the outcome. The
 * directory tests capture log lines through a console sink guarded by a mutex, flush the log
 * before counting lines, and swap the files seam for a failing or raced version with a scoped
 * override.
 */
#include "utils/windows_utils.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "edition/flavors.h"
#include "platform/seam/files.h"
#include "platform/seam/seam_override.h"
#include "support/machine_fixture.h"
#include "utils/log/xlog.h"

namespace tavrel {
namespace {

using test::MachineBuilder;

TEST(WindowsUtils, OwnDataDirIsJoinedAsText) {
    MachineBuilder machine;
    const QString docs = QStringLiteral("C:\\users\\") +
                         QString::fromStdString(platform::linuxdev::linuxUserName()) +
                         QStringLiteral("\\Documents");
    const QString edition = F::windowsDocSubPath();
    EXPECT_EQ(WindowsUtils::getOwnDataDir(QStringLiteral("ota")),
              docs + QStringLiteral("\\") + edition + QStringLiteral("\\ota"));
    // An empty name still gets its separator, so the result ends in a backslash.
    EXPECT_EQ(WindowsUtils::getOwnDataDir(QStringLiteral("")),
              docs + QStringLiteral("\\") + edition + QStringLiteral("\\"));
    EXPECT_EQ(WindowsUtils::getOwnDataDir(QStringLiteral("mod\\mod_12")),
              docs + QStringLiteral("\\") + edition + QStringLiteral("\\mod\\mod_12"));
    // With USERPROFILE unset, the profile part is simply empty and the result starts at
    // \Documents; no default is filled in.
    machine.unsetEnv("USERPROFILE");
    EXPECT_EQ(WindowsUtils::getOwnDataDir(QStringLiteral("log")),
              QStringLiteral("\\Documents\\") + edition + QStringLiteral("\\log"));
    // A trailing backslash in USERPROFILE is kept, which gives a doubled backslash: the parts are
    // joined as text and never normalised.
    machine.setEnv("USERPROFILE", "C:\\Users\\user\\");
    EXPECT_EQ(WindowsUtils::getOwnDataDir(QStringLiteral("x")),
              QStringLiteral("C:\\Users\\user\\\\Documents\\") + edition + QStringLiteral("\\x"));
}

TEST(WindowsUtils, IsValidWindowsDriver) {
    // Accepted: a letter, a colon, then a slash or backslash, with anything after it. Rejected: a
    // bare drive with no separator, a digit or an accented letter in place of the letter, two
    // letters, a UNC path, an empty string and a missing letter.
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("C:\\Games"), true},
        {QStringLiteral("d:/x"), true},
        {QStringLiteral("C:\\"), true},
        {QStringLiteral("z:\\\\"), true},
        {QStringLiteral("C:"), false},
        {QStringLiteral("1:\\x"), false},
        {QStringLiteral("\\\\server\\share"), false},
        {QStringLiteral(""), false},
        {QStringLiteral("CC:\\"), false},
        {QStringLiteral("\u00e9:\\x"), false},
        {QStringLiteral(":\\"), false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(WindowsUtils::isValidWindowsDriver(text), valid) << text.toStdString();
}

TEST(WindowsUtils, CreateDirectoryIfNotExists) {
    MachineBuilder machine;
    std::mutex lock;
    QStringList lines;
    // The lock guards the captured lines in case the sink is called from a thread other than the
    // test's.
    log_testing::setConsoleSink([&](const QString& l) {
        std::lock_guard g(lock);
        lines << l;
    });
    // The log is flushed first so that lines still queued reach the sink before they are counted.
    const auto count = [&](const QString& text) {
        TdLog::flush();
        std::lock_guard g(lock);
        return lines.filter(text).size();
    };
    const std::string docs =
        machine.profile() + "/Documents/" + F::windowsDocSubPath().toStdString();

    WindowsUtils::createDirectoryIfNotExists(QStringLiteral("mod\\mod_7"));
    EXPECT_TRUE(std::filesystem::is_directory(docs + "/mod/mod_7"));
    EXPECT_EQ(count(QStringLiteral("Directory mod\\mod_7 created successfully.")), 1);
    EXPECT_EQ(count(QStringLiteral("Directory = ") +
                    WindowsUtils::getOwnDataDir(QStringLiteral("mod\\mod_7"))),
              1);

    // The same path in different case counts as existing, so only the "already exists" line is
    // logged.
    WindowsUtils::createDirectoryIfNotExists(QStringLiteral("MOD\\Mod_7"));
    EXPECT_EQ(count(QStringLiteral("Directory already exists.")), 1);

    // With the seam's directory creation forced to fail, nothing appears on disk and the failure
    // is logged with the access-denied system message.
    test::FaultyFiles failing;
    failing.failCreateDirectory = true;
    platform::ScopedSeamOverride<platform::FilesApi> seam(&platform::setFilesApiForTest, failing);
    WindowsUtils::createDirectoryIfNotExists(QStringLiteral("ota"));
    EXPECT_FALSE(std::filesystem::exists(docs + "/ota"));
    EXPECT_EQ(count(QStringLiteral("Failed ota to create directory: Access is denied.")), 1);
    // The sink is cleared because its lambda refers to locals of this test that are about to go.
    log_testing::setConsoleSink({});
}

// Windows answers ERROR_ALREADY_EXISTS both for a folder made in between and for a file in
// the way; only the first is a success.
TEST(WindowsUtils, CreateDirectoryWhenTheNameIsTaken) {
    // Someone else makes the folder between the check and the creation.
    struct RacedFiles : test::FaultyFiles {
        // Makes the folder through the real seam, then answers already-exists, as if another
        // process had created the folder between the check and the creation.
        std::int32_t shCreateDirectoryExW(std::uintptr_t w, const char16_t* p) override {
            platform::systemFilesApi().shCreateDirectoryExW(w, p);
            return platform::kERROR_ALREADY_EXISTS;
        }
    };
    MachineBuilder machine;
    std::mutex lock;
    QStringList lines;
    log_testing::setConsoleSink([&](const QString& l) {
        std::lock_guard g(lock);
        lines << l;
    });
    const auto count = [&](const QString& text) {
        TdLog::flush();
        std::lock_guard g(lock);
        return lines.filter(text).size();
    };
    const std::string docs =
        machine.profile() + "/Documents/" + F::windowsDocSubPath().toStdString();
    // A plain file takes the name ota, so here the already-exists answer must be logged as a
    // failure, not as success.
    std::filesystem::create_directories(docs);
    std::ofstream(docs + "/ota") << "a file where the folder should be";

    WindowsUtils::createDirectoryIfNotExists(QStringLiteral("ota"));
    EXPECT_FALSE(std::filesystem::is_directory(docs + "/ota"));
    EXPECT_EQ(
        count(QStringLiteral(
            "Failed ota to create directory: Cannot create a file when that file already exists.")),
        1);
    EXPECT_EQ(count(QStringLiteral("Directory ota created successfully.")), 0);

    // From here on, directory creation always reports already-exists after the folder has really
    // been made, which must count as success.
    RacedFiles raced;
    platform::ScopedSeamOverride<platform::FilesApi> seam(&platform::setFilesApiForTest, raced);
    WindowsUtils::createDirectoryIfNotExists(QStringLiteral("mod"));
    EXPECT_TRUE(std::filesystem::is_directory(docs + "/mod"));
    EXPECT_EQ(count(QStringLiteral("Directory mod created successfully.")), 1);
    // No failure line may appear for the raced folder.
    EXPECT_EQ(count(QStringLiteral("Failed mod")), 0);
    log_testing::setConsoleSink({});
}

}  // namespace
}  // namespace tavrel
