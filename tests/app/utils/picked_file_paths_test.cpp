#include "utils/picked_file_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/machine_fixture.h"
#include "utils/app_paths.h"

namespace tavrel {
namespace {

TEST(PickedFilePaths, NativePathsComeBackInWindowsForm) {
    test::MachineBuilder machine;
    machine.file("videos/视频 clip.mp4", "12345");
    const QString native =
        QString::fromStdString(machine.driveC() + "/videos/") + QString::fromUtf8("视频 clip.mp4");
    const auto win = windowsPathOfNative(native);
    ASSERT_TRUE(win.has_value());
    EXPECT_EQ(*win, QString::fromUtf8("C:\\videos\\视频 clip.mp4"));
    const auto picked = inspectPickedFile(*win);
    EXPECT_EQ(picked.name, QString::fromUtf8("视频 clip.mp4"));
    EXPECT_EQ(picked.size, 5);
    EXPECT_EQ(picked.kind, PickedFileKind::file);
    const auto gone = inspectPickedFile(QStringLiteral("C:\\videos\\gone.mp4"));
    EXPECT_EQ(gone.size, 0);
    EXPECT_EQ(gone.kind, PickedFileKind::missing);
    // Outside every drive, and a folder whose name merely starts like the drive's.
    EXPECT_FALSE(windowsPathOfNative(QStringLiteral("/elsewhere/x.mp4")).has_value());
    EXPECT_FALSE(
        windowsPathOfNative(QString::fromStdString(machine.driveC() + "x/a.mp4")).has_value());
}

// Every name a Linux folder may hold gets a Windows path that leads back to the same file,
// and the record keeps the name the user knows.
TEST(PickedFilePaths, NamesWindowsRefusesLeadBackToTheirFile) {
    const char* names[] = {"a:b.mp4",    "back\\slash.mp4",  "what?.mp4", "star*.mp4",
                           "<x>|\".mp4", "trailing dot.",    "space ",    "CON",
                           "nul.mp4",    "#1 %20 & 'x'.mp4", "视频.mp4"};
    test::MachineBuilder machine;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string native = machine.driveC() + "/videos/" + name;
        machine.file(std::string("videos/") + name, "1234567");
        const auto win = windowsPathOfNative(QString::fromStdString(native));
        ASSERT_TRUE(win.has_value());
        EXPECT_TRUE(win->startsWith(QStringLiteral("C:\\videos\\")));
        EXPECT_EQ(win->count(QLatin1Char('\\')), 2) << win->toStdString();
        EXPECT_EQ(nativePath(*win).value_or(QString()), QString::fromStdString(native));
        const auto picked = inspectPickedFile(*win);
        EXPECT_EQ(picked.kind, PickedFileKind::file);
        EXPECT_EQ(picked.size, 7);
        EXPECT_EQ(picked.name, QString::fromUtf8(name));
        EXPECT_EQ(picked.path, *win);
    }
}

// What is not a regular file is told apart without being opened: a named pipe's open would
// wait for a writer. A link to a file is a file.
TEST(PickedFilePaths, OnlyRegularFilesAndLinksToThemAreFiles) {
    test::MachineBuilder machine;
    machine.file("v/real.mp4", "123");
    const std::string v = machine.driveC() + "/v/";
    ASSERT_EQ(::mkfifo((v + "pipe.mp4").c_str(), 0600), 0);
    std::filesystem::create_directories(v + "folder.mp4");
    std::filesystem::create_symlink(v + "real.mp4", v + "link.mp4");
    std::filesystem::create_symlink(v + "pipe.mp4", v + "pipelink.mp4");
    std::filesystem::create_symlink(v + "nowhere.mp4", v + "dangling.mp4");
    const struct {
        const char* name;
        PickedFileKind kind;
        std::int64_t size;
    } cases[] = {
        {"real.mp4", PickedFileKind::file, 3},       {"link.mp4", PickedFileKind::file, 3},
        {"pipe.mp4", PickedFileKind::notAFile, 0},   {"pipelink.mp4", PickedFileKind::notAFile, 0},
        {"folder.mp4", PickedFileKind::notAFile, 0}, {"dangling.mp4", PickedFileKind::missing, 0},
        {"absent.mp4", PickedFileKind::missing, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picked =
            inspectPickedFile(QStringLiteral("C:\\v\\") + QString::fromUtf8(c.name));
        EXPECT_EQ(picked.kind, c.kind);
        EXPECT_EQ(picked.size, c.size);
    }
}

// With Wine's z: on the root of the file system every file has a drive: the drive whose folder
// lies deepest names it. The dialog opens in the machine user's Videos folder.
TEST(PickedFilePaths, EveryDriveCountsAndTheDeepestNamesTheFile) {
    test::MachineBuilder machine;
    std::filesystem::create_directory_symlink("/", machine.root() + "/dosdevices/z:");
    const std::string d = machine.drive('d');
    machine.file("videos/a.mp4", "1");
    struct Case {
        std::string native;
        QString windows;
    };
    const Case cases[] = {
        {machine.driveC() + "/videos/a.mp4", QStringLiteral("C:\\videos\\a.mp4")},
        {d + "/clip.mp4", QStringLiteral("D:\\clip.mp4")},
        {"/srv/media/clip.mp4", QStringLiteral("Z:\\srv\\media\\clip.mp4")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.native);
        EXPECT_EQ(windowsPathOfNative(QString::fromStdString(c.native)), c.windows);
    }
    EXPECT_EQ(nativeVideosFolder(), QString::fromStdString(machine.profile() + "/Videos"));
}

}  // namespace
}  // namespace tavrel
