// The test seams' guard: a stand-in installed through it is gone when the guard goes, also
// when an assertion ends the test early.
#include "support/seam_guard.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

using tavrel::test::SeamGuard;

// Seams of each shape the code has: a pointer, a function, a flag, several values.
int* gPointer = nullptr;
std::function<int()> gFunction;
bool gFlag = false;
std::string gText;
int gNumber = 0;
void setPointerForTest(int* p) { gPointer = p; }
void setFunctionForTest(const std::function<int()>& f) { gFunction = f; }
void setFlagForTest(bool on) { gFlag = on; }
void setPairForTest(std::string text, int number) {
    gText = std::move(text);
    gNumber = number;
}

int gStandIn = 7;

TEST(SeamGuard, InstallsForItsLifeAndPutsTheEmptyValueBack) {
    {
        SeamGuard pointer(&setPointerForTest, &gStandIn);
        SeamGuard function(&setFunctionForTest, [] { return 3; });
        SeamGuard flag(&setFlagForTest, true);
        SeamGuard pair(&setPairForTest, "held", 5);
        EXPECT_EQ(gPointer, &gStandIn);
        ASSERT_TRUE(gFunction);
        EXPECT_EQ(gFunction(), 3);
        EXPECT_TRUE(gFlag);
        EXPECT_EQ(gText, "held");
        EXPECT_EQ(gNumber, 5);
    }
    EXPECT_EQ(gPointer, nullptr);
    EXPECT_FALSE(gFunction);
    EXPECT_FALSE(gFlag);
    EXPECT_EQ(gText, "");
    EXPECT_EQ(gNumber, 0);
}

TEST(SeamGuard, PutsTheRealOneBackWhenAnAssertionEndsTheTestEarly) {
    EXPECT_FATAL_FAILURE(
        {
            SeamGuard pointer(&setPointerForTest, &gStandIn);
            ASSERT_EQ(gPointer, nullptr) << "the stand-in is in";
        },
        "the stand-in is in");
    EXPECT_EQ(gPointer, nullptr);
}

// Restored early, the guard does nothing more at its end: a seam a later guard filled
// meanwhile keeps that guard's stand-in.
TEST(SeamGuard, RestoredEarlyItLeavesTheSeamToLaterGuards) {
    static int other = 9;
    std::optional<SeamGuard<int*>> later;
    {
        SeamGuard first(&setPointerForTest, &gStandIn);
        first.restore();
        EXPECT_EQ(gPointer, nullptr);
        later.emplace(&setPointerForTest, &other);
    }
    EXPECT_EQ(gPointer, &other);
    later.reset();
    EXPECT_EQ(gPointer, nullptr);
}

}  // namespace
