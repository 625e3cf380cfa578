/*
 * Checks the pure helpers of Windows3DMediaExt with tables of cases: strict parsing of whole
 * decimal numbers, the splice guessed from a width and a height, thumbnail names built from a
 * digest of the file name, and the printed form of a record together with extension extraction. No
 * fixture or shared state is involved; each test calls the static helpers directly.
 */
#include <gtest/gtest.h>

#include <optional>

#include "manager/media/windows_3d_media_ext.h"

namespace tavrel {
namespace {

// The text must be nothing but an optional sign followed by ASCII digits. Units, spaces at either
// end, a decimal point, a lone sign or the empty text give nullopt. So does any value outside
// int64: "9223372036854775807" is INT64_MAX, and one more overflows to nullopt.
TEST(MediaFacts, WholeDecimalIntegers) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"5400", 5400},
        {"-12", -12},
        {"+7", 7},
        {"0", 0},
        {"1 h 30 min", std::nullopt},
        {"1 s 0 ms", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"12a", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"1.5", std::nullopt},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"12345678901234567890", std::nullopt},  // 20 digits
        {"\xd9\xa3", std::nullopt},              // an Arabic-Indic digit is no ASCII digit
    };
    for (const auto& c : cases) {
        // Streaming c.text names the failing case in the test output.
        EXPECT_EQ(Windows3DMediaExt::parseWholeDecimal(QString::fromUtf8(c.text)), c.value)
            << c.text;
    }
}

// The cases fit width > 2 × height giving full, anything else giving half, and a missing side
// giving no answer. For example, 3840x1080 is full, exactly 3840x1920 is half, 100x0 is full, and
// 0x0 and -100x0 are half. With whole numbers, 4000000001 > 4000000000 holds exactly, so the last
// case is full.
TEST(MediaFacts, SpliceGuess) {
    using S = Win3dMediaSplice;
    struct Case {
        std::optional<std::int64_t> w, h;
        std::optional<S> splice;
    } cases[] = {
        {3840, 1080, S::full},
        {3840, 1920, S::half},
        {1920, 1080, S::half},
        {0, 0, S::half},
        {100, 0, S::full},
        {-100, 0, S::half},
        {4001, 2000, S::full},
        {std::nullopt, 1080, std::nullopt},
        {1920, std::nullopt, std::nullopt},
        // Ratios just above 2.0 that a float would round down to it.
        {INT64_C(4000000001), INT64_C(2000000000), S::full},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Windows3DMediaExt::spliceTypeFor(c.w, c.h), c.splice)
            << c.w.value_or(-1) << "x" << c.h.value_or(-1);
    }
}

// The expected strings are fixed digests. The second case checks that a name with non-ASCII
// letters is hashed from its UTF-8 bytes, and the last one that case in the name changes the
// result.
TEST(MediaFacts, ThumbnailNamesAreTheMd5OfTheUtf8Name) {
    EXPECT_EQ(Windows3DMediaExt::thumbnailFileName(QStringLiteral("a.mp4")),
              QStringLiteral("2a1f28800d49717bbf88dc2c704f4390.jpeg"));
    EXPECT_EQ(Windows3DMediaExt::thumbnailFileName(QString::fromUtf8("视频.mp4")),
              QStringLiteral("ff47be0cd15a714e04b1068ad882b7c0.jpeg"));
    // The name alone counts, letter case included.
    EXPECT_NE(Windows3DMediaExt::thumbnailFileName(QStringLiteral("A.mp4")),
              Windows3DMediaExt::thumbnailFileName(QStringLiteral("a.mp4")));
}

TEST(MediaFacts, PrintedForm) {
    // Every optional field is still unset here, so each one prints as null, and the size shows as
    // nullxnull.
    Windows3DMedia m(QStringLiteral("a.mp4"), QStringLiteral("C:\\v\\a.mp4"), 10, 1);
    EXPECT_EQ(Windows3DMediaExt::printToString(m),
              QStringLiteral("id:null path:C:\\v\\a.mp4 videoThumbnailPath:null is3D:null, "
                             "videoSize=nullxnull"));
    m.id = 4;
    m.is3D = false;
    m.videoWidth = 1920;
    m.videoHeight = 1080;
    m.videoThumbnailPath = QStringLiteral("C:\\t\\x.jpeg");
    EXPECT_EQ(Windows3DMediaExt::printToString(m),
              QStringLiteral("id:4 path:C:\\v\\a.mp4 videoThumbnailPath:C:\\t\\x.jpeg is3D:false, "
                             "videoSize=1920x1080"));
    // extensionOf keeps the letter case of the text after the last dot, and returns an empty
    // string when there is no dot.
    EXPECT_EQ(Windows3DMediaExt::extensionOf(QStringLiteral("a.b.MKV")), QStringLiteral("MKV"));
    EXPECT_EQ(Windows3DMediaExt::extensionOf(QStringLiteral("noext")), QString());
}

}  // namespace
}  // namespace tavrel
