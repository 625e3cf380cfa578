#include "utils/picked_file_paths.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tavrel
