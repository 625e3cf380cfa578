#include "utils/picked_file_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/machine_fixture.h"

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
    const auto picked = pickedFileAt(*win);
    EXPECT_EQ(picked.name, QString::fromUtf8("视频 clip.mp4"));
    EXPECT_EQ(picked.size, 5);
    EXPECT_EQ(pickedFileAt(QStringLiteral("C:\\videos\\gone.mp4")).size, 0);
    // Outside every drive, and a folder whose name merely starts like the drive's.
    EXPECT_FALSE(windowsPathOfNative(QStringLiteral("/elsewhere/x.mp4")).has_value());
    EXPECT_FALSE(
        windowsPathOfNative(QString::fromStdString(machine.driveC() + "x/a.mp4")).has_value());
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
