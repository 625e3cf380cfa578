#pragma once

// The time budgets of the tests (how long a test waits for a child process, a reply or a
// state before it gives up) as this build needs them. A sanitizer build runs the same code
// several times slower, so its presets set one factor (TAVREL_TEST_BUDGET_SCALE) that every
// budget here and ctest's time for each test program are multiplied by; a plain build's
// factor is 1. A budget is never a measurement: only how long a test may take before it
// counts as hung.
#include <chrono>

#include "test_budget_scale.h"

namespace tavrel::test {

// The factor of this build.
constexpr int budgetScale() { return TAVREL_TEST_BUDGET_SCALE; }

// `ms` milliseconds of a plain build, in this build.
constexpr int budgetMs(int ms) { return ms * budgetScale(); }

template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> budget(std::chrono::duration<Rep, Period> d) {
    return d * budgetScale();
}

}  // namespace tavrel::test
