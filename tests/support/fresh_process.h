#pragma once

// Cases that need process-wide singletons in their first state run each in a fresh copy of the
// test program (a death-test child). The child collects its mismatches and ends with code 0
// only when every check held.
#include <gtest/gtest.h>

#include <QString>
#include <cstdio>
#include <cstdlib>

namespace tavrel::test {

class ChildChecks {
public:
    // Prints a mismatch (the death test shows the child's output on failure).
    void operator()(bool ok, const QString& what) {
        if (ok) return;
        std::fprintf(stderr, "MISMATCH %s\n", what.toUtf8().constData());
        ++_failures;
    }
    void operator()(bool ok, const char* what) { (*this)(ok, QString::fromUtf8(what)); }
    [[noreturn]] void finish() const {
        std::fflush(stderr);
        std::exit(_failures == 0 ? 0 : 1);
    }

private:
    int _failures = 0;
};

// Runs `runCase(c)` for every case in a child of its own; each must exit with code 0.
template <typename Case, std::size_t N, typename Fn>
void runEachInFreshProcess(const Case (&cases)[N], Fn runCase) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(runCase(c), ::testing::ExitedWithCode(0), "") << c.name;
    }
}

}  // namespace tavrel::test
