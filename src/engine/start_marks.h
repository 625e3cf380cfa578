#pragma once

// Start-up marks for profiling a start: with TAVREL_START_MARKS set in the environment, each
// mark writes one line "start mark <ms> <label>" on standard error, <ms> being the
// steady clock in milliseconds (so marks of the host, the engine and the app line up).
// Without the variable a mark costs one load of a cached flag and prints nothing.

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace tavrel::engine {

inline bool startMarksOn() {
    static const bool on = std::getenv("TAVREL_START_MARKS") != nullptr;
    return on;
}

inline void startMark(const char* label) {
    if (!startMarksOn()) return;
    const double ms = std::chrono::duration<double, std::milli>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
    std::fprintf(stderr, "start mark %.3f %s\n", ms, label);
    std::fflush(stderr);
}

}  // namespace tavrel::engine
