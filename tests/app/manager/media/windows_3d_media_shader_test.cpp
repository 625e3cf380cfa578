// The filter values of a video record: the texts sent to the video output, digit for digit.
#include "manager/media/windows_3d_media_shader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "utils/number_text.h"

using namespace tavrel;

namespace {

// Sets the size, the 3D flag and the splice; the last two stay unset unless given, and
// FormatAndBranchEdges relies on that for an unset format.
Windows3DMedia media(std::optional<std::int64_t> w, std::optional<std::int64_t> h,
                     std::optional<bool> is3D = std::nullopt,
                     std::optional<Win3dMediaSplice> splice = std::nullopt) {
    Windows3DMedia m;
    m.videoWidth = w;
    m.videoHeight = h;
    m.is3D = is3D;
    m.spliceType = splice;
    return m;
}

// One expectation: stereo picks calc3dUniform over calc2dUniform, and values holds the five texts
// in the order expected() pairs them with names.
struct ShaderRow {
    const char* name;
    Windows3DMedia record;
    bool stereo;
    std::vector<std::string> values;  // scaleX, scaleY, edgeX, translateX, translateY
};

// Reads v[0] to v[4] without a size check, so every caller passes exactly five texts; the other
// tests' [1], [2] and [4] rely on this order of names.
UniformMap expected(const std::vector<std::string>& v) {
    return {{"scaleX", v[0]},
            {"scaleY", v[1]},
            {"edgeX", v[2]},
            {"translateX", v[3]},
            {"translateY", v[4]}};
}

}  // namespace

TEST(Windows3DMediaShader, WorkedValuesAtFullHdAreSentExactly) {
    using S = Win3dMediaSplice;
    // The flat rows' texts fit scale = the larger aspect over the smaller, and translate = (1 -
    // scale) / 2. For example, 1440x1080 against 1920x1080 gives 1.7778 / 1.3333 = 1.3333 and (1 -
    // 1.3333) / 2 = -0.1667. 1920x800 gives 2.4 / 1.7778 = 1.35 and -0.175; the trailing digits
    // are double rounding, sent as they fall.
    const ShaderRow rows[] = {
        {"flat 16:9", media(1920, 1080), false, {"1.0", "1.0", "1.0", "0.0", "0.0"}},
        {"flat 4:3",
         media(1440, 1080),
         false,
         {"1.3333333333333333", "1.0", "1.0", "-0.16666666666666666", "0.0"}},
        {"flat wide",
         media(1920, 800),
         false,
         {"1.0", "1.35", "1.0", "0.0", "-0.17500000000000004"}},
        {"3D full, flat",
         media(3840, 1080, true, S::full),
         false,
         {"1.0", "1.0", "0.5", "0.0", "0.0"}},
        {"3D half, flat",
         media(1920, 1080, true, S::half),
         false,
         {"1.0", "1.0", "0.5", "0.0", "0.0"}},
        {"3D full, stereo",
         media(3840, 1080, true, S::full),
         true,
         {"1.0", "1.0", "1.0", "0.0", "0.0"}},
        {"3D full tall, stereo",
         media(3840, 1600, true, S::full),
         true,
         {"1.0", "0.675", "1.0", "0.0", "0.16249999999999998"}},
        {"3D full 4:3, stereo",
         media(2880, 1080, true, S::full),
         true,
         {"1.0", "0.75", "1.0", "0.0", "0.12499999999999997"}},
    };
    // Every row uses a 1920x1080 output. The stereo texts fit the whole picture's aspect over
    // twice the output's: 3840x1600 gives 2.4 / 3.5556 = 0.675 and (1 - 0.675) / 2 = 0.1625, and
    // 2880x1080 gives 0.75 and 0.125.
    for (const ShaderRow& row : rows) {
        const auto got = row.stereo ? Windows3DMediaShader::calc3dUniform(row.record, 1920, 1080)
                                    : Windows3DMediaShader::calc2dUniform(row.record, 1920, 1080);
        // The texts are compared whole, so a single different digit fails, and row.name names the
        // row.
        EXPECT_EQ(got, expected(row.values)) << row.name;
    }
}

// Worked: 3840x1080 is 3.5556 wide against the output's 1.7778, so scaleY is 2.0 and translateY is
// (1 - 2) / 2 = -0.5, while scaleX stays 1.
TEST(Windows3DMediaShader, FormatAndBranchEdges) {
    // An unset format counts as flat and uses the whole width.
    EXPECT_EQ(Windows3DMediaShader::calc2dUniform(media(3840, 1080), 1920, 1080),
              expected({"1.0", "2.0", "1.0", "0.0", "-0.5"}));
    // Half side by side uses the whole width in both operations; only edgeX differs.
    const auto half = media(1920, 1080, true, Win3dMediaSplice::half);
    // Index 2 is edgeX and index 1 is scaleY, in the order expected() builds; half 3D gives 0.5
    // flat and 1.0 stereo.
    EXPECT_EQ(Windows3DMediaShader::calc2dUniform(half, 1920, 1080)[2].second, "0.5");
    EXPECT_EQ(Windows3DMediaShader::calc3dUniform(half, 1920, 1080)[2].second, "1.0");
    EXPECT_EQ(Windows3DMediaShader::calc3dUniform(half, 1920, 1080)[1].second, "1.0");
    // Equal aspect takes the fill-height branch: scales exactly 1.
    EXPECT_EQ(Windows3DMediaShader::calc2dUniform(media(960, 540), 1920, 1080),
              expected({"1.0", "1.0", "1.0", "0.0", "0.0"}));
    // A wider stereo picture: scaleY above 1, translateY negative.
    const auto wide = Windows3DMediaShader::calc3dUniform(
        media(3840, 800, true, Win3dMediaSplice::full), 1920, 1080);
    // Parsed back with stod because only the side of 1 and of 0 is checked: 3840x800 is 4.8 wide,
    // above the 3.5556 of twice the output.
    EXPECT_GT(std::stod(wide[1].second), 1.0);
    EXPECT_LT(std::stod(wide[4].second), 0.0);
}

// Each row leaves one size unset, zero or negative, either in the record or in the output, and
// both calculations must then give no uniforms at all.
TEST(Windows3DMediaShader, UnknownOrEmptySizesGiveAnEmptyMap) {
    const struct {
        const char* name;
        Windows3DMedia record;
        // The output sizes are doubles, unlike the record's optional integers.
        double w, h;
    } rows[] = {
        {"width unset", media(std::nullopt, 1080), 1920, 1080},
        {"height unset", media(1920, std::nullopt), 1920, 1080},
        {"video width 0", media(0, 1080), 1920, 1080},
        {"video height negative", media(1920, -1), 1920, 1080},
        {"output width 0", media(1920, 1080), 0, 1080},
        {"output height 0", media(1920, 1080), 1920, 0},
        {"output negative", media(1920, 1080), -5, 1080},
    };
    for (const auto& r : rows) {
        EXPECT_TRUE(Windows3DMediaShader::calc2dUniform(r.record, r.w, r.h).empty()) << r.name;
        EXPECT_TRUE(Windows3DMediaShader::calc3dUniform(r.record, r.w, r.h).empty()) << r.name;
    }
}

// Integral values keep a trailing .0. Values below 1e-6 and from 1e21 up take exponent form (1e-7,
// 1e+21), -0.0 keeps its sign, and NaN and the infinities print as words. 0.1 + 0.2 shows the
// shortest text that reads back to the same double.
TEST(NumberText, ShortestRoundTripWithTheSystemsLayout) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* text;
    } rows[] = {
        {1.0, "1.0"},
        {0.5, "0.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1e-7, "1e-7"},
        {1e-6, "0.000001"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {std::nan(""), "NaN"},
        {inf, "Infinity"},
        {-inf, "-Infinity"},
        {-2.5, "-2.5"},
        {123456.789, "123456.789"},
    };
    // Streams the expected text, so a failure names its row.
    for (const auto& r : rows) EXPECT_EQ(doubleText(r.value), r.text) << r.text;
}
