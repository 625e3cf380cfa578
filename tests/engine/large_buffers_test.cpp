// The engine's kept large buffers: what is kept, what a take() gets, and the limits.
#include "engine/large_buffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace lb = tavrel::engine::large_buffers;

namespace {

// A buffer of `capacity` bytes whose pages are never touched (nothing is written).
std::vector<uint8_t> reserved(size_t capacity) {
    std::vector<uint8_t> b;
    b.reserve(capacity);
    return b;
}

constexpr size_t MiB = size_t(1) << 20;

}  // namespace

TEST(LargeBuffers, ATakeGetsAKeptBufferThatFitsEmpty) {
    struct Case {
        const char* name;
        size_t kept;
        size_t asked;
        bool reused;
    } cases[] = {
        {"the same size", 32 * MiB, 32 * MiB, true},
        {"a quarter over", 40 * MiB, 32 * MiB, true},
        {"more than a quarter over", 41 * MiB, 32 * MiB, false},
        {"too small", 32 * MiB, 32 * MiB + 1, false},
        {"below the large size", 2 * MiB, MiB - 1, false},
        {"smallest kept", MiB, MiB, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lb::release();
        std::vector<uint8_t> old = reserved(c.kept);
        old.assign(c.kept / 2, 0xAB);  // old bytes that must not come back
        const uint8_t* memory = old.data();
        lb::giveBack(std::move(old));
        EXPECT_EQ(old.capacity(), 0u);
        ASSERT_EQ(lb::keptCount(), 1u);
        std::vector<uint8_t> got = lb::take(c.asked);
        EXPECT_EQ(got.size(), 0u);
        EXPECT_GE(got.capacity(), c.asked);
        EXPECT_EQ(got.data() == memory, c.reused);
        EXPECT_EQ(lb::keptCount(), c.reused ? 0u : 1u);
    }
    lb::release();
}

TEST(LargeBuffers, TheBestFitIsTakenAndANewBufferIsExact) {
    lb::release();
    std::vector<uint8_t> large = reserved(39 * MiB), close = reserved(33 * MiB);
    const uint8_t* closeMemory = close.data();
    lb::giveBack(std::move(large));
    lb::giveBack(std::move(close));
    EXPECT_EQ(lb::take(32 * MiB).data(), closeMemory);
    EXPECT_EQ(lb::keptCount(), 1u);
    // Nothing kept fits: a new buffer of just the size asked.
    EXPECT_EQ(lb::take(48 * MiB).capacity(), 48 * MiB);
    EXPECT_EQ(lb::take(100).capacity(), 100u);
    lb::release();
    EXPECT_EQ(lb::keptCount(), 0u);
    EXPECT_EQ(lb::keptBytes(), 0u);
}

TEST(LargeBuffers, KeptBuffersStayWithinTheirLimits) {
    lb::release();
    // Small buffers and one larger than every limit are not kept.
    lb::giveBack(reserved(MiB - 1));
    lb::giveBack(reserved(lb::maxKeptBytes + 1));
    EXPECT_EQ(lb::keptCount(), 0u);
    // Over the count, the smallest go first.
    for (size_t mb : {2, 9, 3, 8, 4, 7}) lb::giveBack(reserved(mb * MiB));
    EXPECT_EQ(lb::keptCount(), lb::maxKept);
    EXPECT_EQ(lb::keptBytes(), (9 + 8 + 7 + 4) * MiB);
    // Over the bytes: 4 x 33 MiB fit, a fifth 33 MiB goes and so do the smaller ones.
    lb::release();
    for (int i = 0; i < 5; ++i) lb::giveBack(reserved(33 * MiB));
    lb::giveBack(reserved(30 * MiB));
    EXPECT_LE(lb::keptBytes(), lb::maxKeptBytes);
    EXPECT_EQ(lb::keptCount(), 4u);
    EXPECT_EQ(lb::keptBytes(), 4 * 33 * MiB);
    lb::release();
}
