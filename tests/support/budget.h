#pragma once

// The time budgets of the tests (how long a test waits for a child process, a reply or a
// state before it gives up) as this build needs them. A sanitizer build runs the same code
// several times slower, so its presets set one factor (TAVREL_TEST_BUDGET_SCALE) that every
// budget here and ctest's time for each test program are multiplied by; a plain build's
// factor is 1. A budget is never a measurement: only how long a test may take before it
// counts as hung.
//
// Memory budgets (how much more a test's process may hold at its peak) scale by a factor of
// their own, TAVREL_TEST_MEMORY_SCALE: ThreadSanitizer's shadow memory multiplies the memory
// a process touches, not its time, and AddressSanitizer's needs no factor at all.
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

// The factor of this build's memory budgets.
constexpr int memoryBudgetScale() { return TAVREL_TEST_MEMORY_SCALE; }

// `mib` MiB of a plain build's peak memory, in this build.
constexpr long budgetMiB(long mib) { return mib * memoryBudgetScale(); }

}  // namespace tavrel::test
