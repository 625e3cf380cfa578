// The save path's text rules, for both path forms.
#include "plugins/depth_lift/save_path.h"

#include <gtest/gtest.h>

#include "plugins/depth_lift/transpose.h"

using tavrel::depth_lift::PathForm;
using tavrel::depth_lift::SavePath;
using tavrel::depth_lift::splitSavePath;

TEST(DepthLiftSavePath, Forms) {
    struct Case {
        const char* path;
        PathForm form;
        const char* folder;  // null: refused
    } cases[] = {
        {"/tmp/a.jpg", PathForm::posix, "/tmp"},
        {"/a.jpg", PathForm::posix, "/"},
        {"/tmp//x/a.jpg", PathForm::posix, "/tmp/x"},
        {"a.jpg", PathForm::posix, nullptr},
        {"./a.jpg", PathForm::posix, nullptr},
        {"/tmp/../a.jpg", PathForm::posix, nullptr},
        {"/tmp/./a.jpg", PathForm::posix, nullptr},
        {"/tmp/", PathForm::posix, nullptr},
        {"", PathForm::posix, nullptr},
        {"C:\\Users\\a.jpg", PathForm::windows, "C:\\Users"},
        {"C:/Users/a.jpg", PathForm::windows, "C:\\Users"},
        {"C:\\a.jpg", PathForm::windows, "C:\\"},
        {"C:a.jpg", PathForm::windows, nullptr},
        {"\\a.jpg", PathForm::windows, nullptr},
        {"\\\\server\\share\\a.jpg", PathForm::windows, nullptr},
        {"\\\\?\\C:\\a.jpg", PathForm::windows, nullptr},
        {"\\\\.\\COM1", PathForm::windows, nullptr},
        {"C:\\x\\CON", PathForm::windows, nullptr},
        {"C:\\x\\nul.jpg", PathForm::windows, nullptr},
        {"C:\\x\\com1 .jpg", PathForm::windows, nullptr},
        {"C:\\x\\a.jpg.", PathForm::windows, nullptr},
        {"C:\\x\\a?.jpg", PathForm::windows, nullptr},
        {"C:\\x\\..\\a.jpg", PathForm::windows, nullptr},
        {"C:\\x\\", PathForm::windows, nullptr},
        {"C:\\console\\a.jpg", PathForm::windows, "C:\\console"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SavePath out;
        std::string fault;
        bool ok = splitSavePath(c.path, c.form, out, fault);
        EXPECT_EQ(ok, c.folder != nullptr) << fault;
        // The folder is compared only when the split succeeded.
        if (ok && c.folder) {
            EXPECT_EQ(out.folder, c.folder);
        }
        if (!ok) {
            // Every refusal must explain itself in fault.
            EXPECT_FALSE(fault.empty());
        }
    }
    SavePath out;
    std::string fault;
    // The explicit length 12 keeps the NUL inside the string, and a path containing it is refused.
    EXPECT_FALSE(splitSavePath(std::string("/tmp/a\0b.jpg", 12), PathForm::posix, out, fault));
}
