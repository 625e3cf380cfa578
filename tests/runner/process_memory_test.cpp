// The host's allocator settings: a large block freed goes back to the system, and so does
// every later block of at least the fixed size, whatever was freed before it.
#include "runner/host/process_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>

namespace {

// Where the test's blocks are kept, so the compiler cannot leave out a pair of calls.
void* volatile sink = nullptr;

std::size_t mappedBytes() { return mallinfo2().hblkhd; }

}  // namespace

TEST(ProcessMemory, BlocksFromTheFixedSizeOnAreMappedAfterALargerOneWentBack) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator takes the place of the one these settings are for";
#endif
    tavrel::host::settleLargeAllocations();
    constexpr std::size_t MiB = std::size_t(1) << 20;
    // A frame-sized block freed first: left alone, the allocator would take its size as the
    // least it maps from then on, and cut every smaller frame from an arena.
    sink = std::malloc(24 * MiB);
    ASSERT_NE(sink, nullptr);
    std::memset(sink, 1, 4096);
    std::free(sink);
    for (const std::size_t size : {tavrel::host::kOwnMappingFrom, 2 * MiB, 8 * MiB, 16 * MiB}) {
        SCOPED_TRACE(size);
        const std::size_t before = mappedBytes();
        sink = std::malloc(size);
        ASSERT_NE(sink, nullptr);
        std::memset(sink, 1, 4096);
        EXPECT_GE(mappedBytes(), before + size) << "the block was cut from an arena";
        std::free(sink);
        EXPECT_EQ(mappedBytes(), before) << "the freed block stayed with the process";
    }
}

#endif
