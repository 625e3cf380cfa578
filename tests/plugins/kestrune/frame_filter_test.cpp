// The output's CPU filter: where each output pixel comes from, and the same frame whether its
// rows are shared out on a pool or not.
#include "standins/kestrune/frame_filter.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace tavrel::kestrune;

namespace {

// A source frame whose every pixel names its own column and row.
std::vector<uint8_t> numbered(int width, int height) {
    // Bytes are x, y, 7 and 0, each cut to 8 bits. Widths above 256, such as 320, repeat column
    // bytes, which the pool comparison does not mind.
    std::vector<uint8_t> f(std::size_t(width) * std::size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &f[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = 7;
            p[3] = 0;  // "rgb0"
        }
    return f;
}

}  // namespace

// makeTables gives each output column and row the source index it reads, or -1 for black. Only the
// default uniforms without transposition are marked identity.
TEST(FrameFilter, SourcePixelsOfTheFilterAndTheTransposition) {
    // 8 × 4 output. Columns and rows hold the source index, -1 for black.
    struct Row {
        const char* name;
        FilterUniforms u;
        bool transpose;
        std::vector<int32_t> columns, rows;
        bool identity;
    };
    // In the pillarbox case, output columns 2..5 read source columns 1, 3, 5 and 7, and two
    // columns on each side stay black. In the letterbox case, rows 0 and 3 stay black.
    const Row rows[] = {
        {"identity", {}, false, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3}, true},
        {"edgeX 0.5 reads the left half",
         {1, 1, 0.5, 0, 0},
         false,
         {0, 0, 1, 1, 2, 2, 3, 3},
         {0, 1, 2, 3},
         false},
        {"letterbox: the middle half of the rows",
         {1, 2, 1, 0, -0.5},
         false,
         {0, 1, 2, 3, 4, 5, 6, 7},
         {-1, 1, 3, -1},
         false},
        {"pillarbox: the middle half of the columns",
         {2, 1, 1, -0.5, 0},
         false,
         {-1, -1, 1, 3, 5, 7, -1, -1},
         {0, 1, 2, 3},
         false},
        {"transposed: the picture squeezed into each half",
         {},
         true,
         {1, 3, 5, 7, 1, 3, 5, 7},
         {0, 1, 2, 3},
         false},
    };
    for (const auto& r : rows) {
        const FrameTables t = makeTables(8, 4, r.u, r.transpose);
        EXPECT_EQ(t.columns, r.columns) << r.name;
        EXPECT_EQ(t.rows, r.rows) << r.name;
        EXPECT_EQ(t.identity, r.identity) << r.name;
    }
}

TEST(FrameFilter, AttributeTexts) {
    std::string bad;
    // An empty map gives the default FilterUniforms.
    EXPECT_EQ(readUniforms({}, bad), FilterUniforms{}) << "empty is the identity";
    const auto u = readUniforms({{"scaleY", "1.35"}, {"translateY", "-0.17500000000000004"}}, bad);
    ASSERT_TRUE(u);
    // Exact equality holds because the text must parse to the same double as the literal.
    EXPECT_EQ(u->scaleY, 1.35);
    EXPECT_EQ(u->translateY, -0.17500000000000004);
    EXPECT_EQ(u->scaleX, 1.0) << "a key not given keeps its identity value";
    // The bad inputs are not a number, NaN, Infinity, trailing characters, an empty text, and an
    // unknown key. In every case bad receives the offending key.
    for (const auto& [key, text] :
         std::vector<std::pair<std::string, std::string>>{{"scaleX", "abc"},
                                                          {"scaleX", "NaN"},
                                                          {"edgeX", "Infinity"},
                                                          {"translateX", "1.0x"},
                                                          {"translateX", ""},
                                                          {"gamma", "1.0"}}) {
        // bad is cleared so each case's key is checked on its own.
        bad.clear();
        EXPECT_FALSE(readUniforms({{key, text}}, bad)) << key << "=" << text;
        EXPECT_EQ(bad, key);
    }
}

TEST(FrameFilter, RowsSharedOnAPoolGiveTheSameFrame) {
    RowPool pool(3);
    const struct {
        int width, height;
        FilterUniforms u;
        bool transpose;
    } cases[] = {
        {320, 180, {1, 2, 0.5, 0, -0.5}, false},
        {33, 7, {1.3333333333333333, 1, 1, -0.16666666666666666, 0}, true},
        {5, 3, {}, true},  // fewer rows than parts
        {9, 1, {2, 1, 1, -0.5, 0}, false},
        {64, 4, {}, true},  // as many rows as parts
    };
    for (const auto& c : cases) {
        const auto src = numbered(c.width, c.height);
        const FrameTables t = makeTables(c.width, c.height, c.u, c.transpose);
        // The two outputs start with different fill bytes, so a pixel that one path leaves
        // unwritten makes them differ.
        std::vector<uint8_t> alone(src.size(), 0x55), shared(src.size(), 0xAA);
        applyTables(t, src.data(), alone.data(), c.width, c.height);
        applyTables(t, src.data(), shared.data(), c.width, c.height, &pool);
        EXPECT_EQ(alone, shared) << c.width << "x" << c.height;
        // The source alpha is 0, so every fourth byte from index 3 must have been set to 0xFF.
        for (std::size_t i = 3; i < shared.size(); i += 4) ASSERT_EQ(shared[i], 0xFF);
    }
    // Many frames in a row: no part left out or done twice.
    std::vector<std::atomic<int>> seen(101);
    for (int frame = 0; frame < 200; ++frame)
        pool.run(101, [&](int begin, int end) {
            for (int y = begin; y < end; ++y) seen[std::size_t(y)]++;
        });
    for (const auto& s : seen) ASSERT_EQ(s.load(), 200);

    auto straight = numbered(17, 6);
    // makeOpaque must set only the alpha bytes. The blue value 7 from numbered checks that the
    // colour bytes are left alone.
    makeOpaque(straight.data(), 17, 6, &pool);
    for (std::size_t i = 0; i < straight.size(); i += 4) {
        ASSERT_EQ(straight[i + 3], 0xFF);
        ASSERT_EQ(straight[i + 2], 7) << "colour bytes stay as rendered";
    }
}
