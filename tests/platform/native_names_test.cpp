#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/path/win_path.h"
#include "platform/seam/files.h"
#include "support/machine_fixture.h"

namespace tavrel::platform {
namespace {

using test::MachineBuilder;

struct NameCase {
    std::u16string native;
    std::u16string windows;
};

// Names a Linux folder may hold, the Windows form programs see and, for each, the way back.
const NameCase kNames[] = {
    {u"a:b.mp4", u"a\uF03Ab.mp4"},
    {u"back\\slash.mp4", u"back\uF05Cslash.mp4"},
    {u"q?.mp4", u"q\uF03F.mp4"},
    {u"star*.mp4", u"star\uF02A.mp4"},
    {u"<tag>.mp4", u"\uF03Ctag\uF03E.mp4"},
    {u"pipe|quote\".mp4", u"pipe\uF07Cquote\uF022.mp4"},
    {u"tab\tname.mp4", u"tab\uF009name.mp4"},
    {u"dot.", u"dot\uF02E"},
    {u"space .", u"space\uF020\uF02E"},
    {u"CON", u"\uF043ON"},
    {u"con.mp4", u"\uF063on.mp4"},
    {u"COM1.txt", u"\uF043OM1.txt"},
    // Names Windows takes as they are.
    {u"#1 %20 & 'x'.mp4", u"#1 %20 & 'x'.mp4"},
    {u"\u89C6\u9891 clip.mp4", u"\u89C6\u9891 clip.mp4"},
    {u"console.mp4", u"console.mp4"},
    {u".hidden", u".hidden"},
    {std::u16string(200, u'n') + u".mp4", std::u16string(200, u'n') + u".mp4"},
};

TEST(NativeNames, RefusedCharactersMoveToThePrivateUseAreaAndBack) {
    for (const auto& c : kNames) {
        const std::string shown = winpath::toUtf8(c.native);
        const auto windows = winpath::windowsNameOfNative(c.native);
        ASSERT_TRUE(windows) << shown;
        EXPECT_EQ(*windows, c.windows) << shown;
        EXPECT_FALSE(winpath::isRefusedName(*windows)) << shown;
        EXPECT_EQ(winpath::stripTrailingDotsAndSpaces(*windows), *windows) << shown;
        EXPECT_EQ(winpath::nativeNameOfWindows(*windows), c.native) << shown;
    }
    // A native name holding such a character already has no Windows form that leads back.
    EXPECT_FALSE(winpath::windowsNameOfNative(u"odd\uF041.mp4"));
    EXPECT_EQ(winpath::windowsNameOfNative(u"\uE000\uF000\uF080.mp4"),
              std::u16string(u"\uE000\uF000\uF080.mp4"));
}

// The file layer maps the Windows form to the native file, lists native names in that form,
// and creates a file of such a name under its native name.
TEST(NativeNames, TheFileLayerReachesEveryNativeName) {
    MachineBuilder machine;
    const std::string folder = machine.driveC() + "/v";
    std::filesystem::create_directories(folder);
    auto& files = filesApi();
    for (const auto& c : kNames) {
        const std::string native = folder + "/" + winpath::toUtf8(c.native);
        const std::string shown = winpath::toUtf8(c.native);
        std::ofstream(native) << "12345";
        const std::u16string path = u"C:\\v\\" + c.windows;
        EXPECT_EQ(files.getFileAttributesW(path.c_str()), kFILE_ATTRIBUTE_NORMAL) << shown;
        EXPECT_EQ(files.nativePath(path.c_str()), native) << shown;
        FindData data;
        const Handle find = files.findFirstFileW(path.c_str(), &data);
        ASSERT_NE(find, kINVALID_FILE_HANDLE) << shown;
        EXPECT_EQ(std::u16string(data.cFileName), c.windows) << shown;
        EXPECT_EQ(data.fileSize, 5u) << shown;
        files.findClose(find);
        std::filesystem::remove(native);
    }
    const Handle made = files.createFileW(u"C:\\v\\made\uF03A.txt", kGENERIC_WRITE, 0,
                                          kCREATE_ALWAYS, kFILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(made, kINVALID_FILE_HANDLE);
    files.closeHandle(made);
    EXPECT_TRUE(std::filesystem::exists(folder + "/made:.txt"));
}

// What is not a file's contents says so, so a caller can refuse it without opening it.
TEST(NativeNames, PipesAndSocketsAreDevices) {
    MachineBuilder machine;
    const std::string fifo = machine.driveC() + "/pipe.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto& files = filesApi();
    EXPECT_EQ(files.getFileAttributesW(u"C:\\pipe.mp4"), kFILE_ATTRIBUTE_DEVICE);
    FindData data;
    const Handle find = files.findFirstFileW(u"C:\\pipe.mp4", &data);
    ASSERT_NE(find, kINVALID_FILE_HANDLE);
    EXPECT_EQ(data.dwFileAttributes, kFILE_ATTRIBUTE_DEVICE);
    files.findClose(find);
}

}  // namespace
}  // namespace tavrel::platform
