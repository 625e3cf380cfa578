// Icons and version resources of a small PE file the test builds.

#include <gtest/gtest.h>

#include <vector>

#include "contract/contract_fixture.h"
#include "platform/seam/icons_gdi.h"
#include "platform/seam/version_info.h"
#include "support/pe_builder_fixture.h"

namespace tavrel::contract {
namespace {

using namespace platform;

// Three files are written to the scratch folder. The sample program carries an icon and a version
// resource, bare.exe is a built PE whose only resource is 16 zero bytes, and notes.txt is not a PE
// at all. The `missing` path is never written.
class ResourcesContract : public ::testing::Test {
protected:
    void SetUp() override {
        m = makeMachine();
        exe = m->scratch() + u"\\sample.exe";
        bare = m->scratch() + u"\\bare.exe";
        text = m->scratch() + u"\\notes.txt";
        missing = m->scratch() + u"\\missing.exe";
        m->file(exe, test::sampleExe());
        m->file(bare, test::buildPe({{24, {{1, test::Bytes(16, 0)}}}}));
        m->file(text, textBytes("not a program"));
    }
    std::unique_ptr<Machine> m;
    std::u16string exe, bare, text, missing;
};

TEST_F(ResourcesContract, IconsComeInTheAskedSize) {
    auto& api = iconsGdiApi();
    // With zero sizes and no output arrays the call only counts; the sample holds one icon.
    EXPECT_EQ(api.privateExtractIconsW(exe.c_str(), 0, 0, 0, nullptr, nullptr, 0, 0), 1u)
        << "without a buffer: the number of icons";
    // The same icon is extracted at two sizes, and each color bitmap must come back at exactly the
    // asked side.
    for (const int side : {16, 48}) {
        SCOPED_TRACE(side);
        HIcon icon = 0;
        std::uint32_t id = 0;
        ASSERT_EQ(api.privateExtractIconsW(exe.c_str(), 0, side, side, &icon, &id, 1, 0), 1u);
        ASSERT_NE(icon, 0u);
        IconInfo info;
        ASSERT_TRUE(api.getIconInfo(icon, &info));
        EXPECT_TRUE(info.fIcon);
        ASSERT_NE(info.hbmColor, 0u);
        BitmapInfo bitmap;
        // GetObjectW answers the number of bytes it filled, so this checks that a whole BITMAP was
        // written.
        EXPECT_EQ(api.getObjectW(info.hbmColor, sizeof bitmap, &bitmap), kBITMAP_SIZE);
        EXPECT_EQ(bitmap.bmWidth, side);
        EXPECT_EQ(bitmap.bmHeight, side);
        // GetIconInfo hands back bitmaps the caller must delete. The mask is freed only when one
        // was given.
        if (info.hbmMask) api.deleteObject(info.hbmMask);
        api.deleteObject(info.hbmColor);
        EXPECT_TRUE(api.destroyIcon(icon));
    }
    struct Row {
        const char* what;
        std::u16string file;
        std::uint32_t answer;
    };
    // A missing file answers 0xFFFFFFFF, while an existing file with no icons, program or not,
    // answers 0.
    const Row rows[] = {
        {"a program without icons", bare, 0u},
        {"not a program", text, 0u},
        {"missing file", missing, 0xFFFFFFFFu},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        HIcon icon = 0;
        EXPECT_EQ(api.privateExtractIconsW(r.file.c_str(), 0, 32, 32, &icon, nullptr, 1, 0),
                  r.answer);
        // A failed extraction leaves the output handle at 0.
        EXPECT_EQ(icon, 0u);
        EXPECT_EQ(api.privateExtractIconsW(r.file.c_str(), 0, 0, 0, nullptr, nullptr, 0, 0),
                  r.answer)
            << "counting";
    }
}

TEST_F(ResourcesContract, VersionResourceGivesTheFixedInfo) {
    auto& api = versionInfoApi();
    std::uint32_t handle = 7;
    const std::uint32_t size = api.getFileVersionInfoSizeW(exe.c_str(), &handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(handle, 0u);
    std::vector<std::uint8_t> block(size);
    ASSERT_TRUE(api.getFileVersionInfoW(exe.c_str(), 0, size, block.data()));
    void* fixed = nullptr;
    std::uint32_t length = 0;
    // Querying the root path "\\" yields the fixed-size info block inside the version data.
    ASSERT_TRUE(api.verQueryValueW(block.data(), u"\\", &fixed, &length));
    ASSERT_EQ(length, sizeof(FixedFileInfo));
    const auto* info = static_cast<const FixedFileInfo*>(fixed);
    EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
    // The high 16 bits hold 2 and the low 16 bits hold 5, so the MS word is 0x00020005. The LS
    // word is 17.
    EXPECT_EQ(info->dwFileVersionMS, (2u << 16) | 5u);
    EXPECT_EQ(info->dwFileVersionLS, 17u);

    // The size is 0 for bare.exe, which has no version resource, for the text file, and for the
    // missing file alike.
    for (const std::u16string& none : {bare, text, missing})
        EXPECT_EQ(api.getFileVersionInfoSizeW(none.c_str(), &handle), 0u);
    EXPECT_TRUE(api.fileExists(exe.c_str()));
    EXPECT_FALSE(api.fileExists(missing.c_str()));
    // The scratch folder exists, yet fileExists still answers false for it.
    EXPECT_FALSE(api.fileExists(m->scratch().c_str())) << "a folder is not a file";
}

}  // namespace
}  // namespace tavrel::contract
