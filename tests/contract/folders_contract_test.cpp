// Known folders, the environment and the native paths handed to libraries.

#include "contract/contract_fixture.h"
#include "platform/path/win_path.h"
#include "platform/seam/files.h"
#include "platform/seam/folders.h"

#ifdef _WIN32
#include "platform/windows/known_folders_windows.h"
#endif

#include <gtest/gtest.h>

#include <string>

namespace tavrel::contract {
namespace {

using namespace platform;

// Each of the four folders must come back as a drive path of more than three units, with a drive
// letter and ":\" at the start, no trailing backslash, an existing directory behind it, and
// nativePath accepting it; "C:\" alone fails the size check at three units.
TEST(FoldersContract, KnownFoldersAreAbsoluteExistingFolders) {
    auto m = makeMachine();
    for (const std::int32_t csidl :
         {kCSIDL_APPDATA, kCSIDL_LOCAL_APPDATA, kCSIDL_COMMON_APPDATA, kCSIDL_PERSONAL}) {
        SCOPED_TRACE(csidl);
        // The buffer is zeroed so that the u16string built from it stops at a NUL even if the call
        // writes nothing.
        char16_t path[kMAX_PATH] = {};
        ASSERT_EQ(foldersApi().shGetFolderPathW(0, csidl, 0, kSHGFP_TYPE_CURRENT, path), 0);
        const std::u16string p(path);
        ASSERT_GT(p.size(), 3u);
        // Units 1 and 2 must be ":\", which a share path or a long "\\?\" form fails.
        EXPECT_EQ(p.substr(1, 2), u":\\") << winpath::toUtf8(p);
        EXPECT_NE(p.back(), u'\\');
        const std::uint32_t a = filesApi().getFileAttributesW(path);
        ASSERT_NE(a, kINVALID_FILE_ATTRIBUTES) << winpath::toUtf8(p);
        // Only the directory bit is compared, so read-only, hidden or other bits on the folder do
        // not matter.
        EXPECT_EQ(a & kFILE_ATTRIBUTE_DIRECTORY, kFILE_ATTRIBUTE_DIRECTORY);
        EXPECT_TRUE(filesApi().nativePath(path));
    }
}

TEST(FoldersContract, EnvironmentCountsUnitsAsKernel32) {
    auto m = makeMachine();
    // The variable is set through the machine rather than directly, so it lasts only as long as m.
    m->environment(u"TAVREL_CONTRACT_VAR", u"abc");
    char16_t buffer[16];
    EXPECT_EQ(foldersApi().getEnvironmentVariableW(u"TAVREL_CONTRACT_VAR", buffer, 16), 3u);
    EXPECT_EQ(std::u16string(buffer), u"abc");
    EXPECT_EQ(foldersApi().getEnvironmentVariableW(u"tavrel_contract_var", buffer, 16), 3u)
        << "names compare without regard to case";
    // A buffer of 3 holds only "ab" and a NUL, so the answer is the size needed: 3 units of text
    // plus 1 for the NUL gives 4.
    EXPECT_EQ(foldersApi().getEnvironmentVariableW(u"TAVREL_CONTRACT_VAR", buffer, 3), 4u)
        << "too small: the units needed with the NUL";
    EXPECT_EQ(foldersApi().getEnvironmentVariableW(u"TAVREL_CONTRACT_UNSET", buffer, 16), 0u);
}

// The scratch path is accepted, while a relative path, a share, a "\\?\" long form, a device name,
// a character Windows forbids and an empty string are all refused.
TEST(FoldersContract, NativePathRefusesWhatWindowsWouldNotOpenAsAFile) {
    auto m = makeMachine();
    const std::u16string inside = m->scratch() + u"\\db.sqlite";
    EXPECT_TRUE(filesApi().nativePath(inside.c_str()));
    for (const char16_t* text : {u"relative\\db.sqlite", u"\\\\server\\share\\db.sqlite",
                                 u"\\\\?\\C:\\db.sqlite", u"C:\\dir\\CON", u"C:\\a<b", u""}) {
        SCOPED_TRACE(winpath::toUtf8(text));
        EXPECT_FALSE(filesApi().nativePath(text));
    }
}

#ifdef _WIN32
// Only Windows names folders on a network share; the machine on Linux has none.
TEST(FoldersContract, WindowsTakesShareAndLongFormsBelowKnownFolders) {
    windowsdev::forgetKnownFolders();
    windowsdev::rememberKnownFolder(u"\\\\server\\share\\Roaming\\");
    EXPECT_TRUE(filesApi().nativePath(u"\\\\server\\share\\Roaming\\Tavrel\\db.sqlite"));
    // The share is matched without regard to case, and the folder itself without its trailing
    // backslash also counts.
    EXPECT_TRUE(filesApi().nativePath(u"\\\\SERVER\\Share\\roaming"));
    // A match must end at a separator: "RoamingElse" shares the text prefix but is not below the
    // folder.
    EXPECT_FALSE(filesApi().nativePath(u"\\\\server\\share\\RoamingElse\\db.sqlite"));
    EXPECT_FALSE(filesApi().nativePath(u"\\\\server\\other\\db.sqlite"));

    char16_t path[kMAX_PATH] = {};
    ASSERT_EQ(foldersApi().shGetFolderPathW(0, kCSIDL_APPDATA, 0, kSHGFP_TYPE_CURRENT, path), 0);
    EXPECT_FALSE(filesApi().nativePath((u"\\\\?\\" + std::u16string(path) + u"\\x").c_str()))
        << "the long form of a drive path is not the folder's own text";
    // Once the long form is remembered as its own text, the same path is accepted.
    windowsdev::rememberKnownFolder(u"\\\\?\\" + std::u16string(path));
    EXPECT_TRUE(filesApi().nativePath((u"\\\\?\\" + std::u16string(path) + u"\\x").c_str()));
    windowsdev::forgetKnownFolders();
}
#endif

}  // namespace
}  // namespace tavrel::contract
