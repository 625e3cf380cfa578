// The app library's C entry point when what it runs first fails: the failure is told on
// standard error and the engine that called it goes on.
#include <gtest/gtest.h>

#include <clocale>
#include <stdexcept>

#include "utils/log/log_testing.h"

extern "C" void tavrel_app_main(int argc, const char* const* argv);

namespace tavrel {
namespace {

TEST(AppEntry, AFailureBeforeTheAppStartsIsToldAndStaysInTheEntry) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // A character type that is not UTF-8: the entry's first step logs that it sets
            // one, and the log fails.
            std::setlocale(LC_CTYPE, "C");
            log_testing::setConsoleSink(
                [](const QString&) { throw std::runtime_error("the console is gone"); });
            const char* argv[] = {"host"};
            tavrel_app_main(1, argv);
            log_testing::reset();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "tavrel_app_main failed: the console is gone");
}

}  // namespace
}  // namespace tavrel
