#pragma once

// Tells whether std::threads have ended (a QThread ends, for its wait(), before its own
// objects go: count those by their finished signal). A thread that called markThisThread() counts
// in markedThreadsEnded() once it has ended. A thread's own objects go before a join of it returns,
// so right after a join the count includes it.
#include <atomic>

namespace tavrel::test {

inline std::atomic<int>& markedThreadsEndedCounter() {
    static std::atomic<int> ended{0};
    return ended;
}

inline int markedThreadsEnded() { return markedThreadsEndedCounter().load(); }

inline void markThisThread() {
    struct EndMark {
        ~EndMark() { ++markedThreadsEndedCounter(); }
    };
    thread_local EndMark mark;
    (void)&mark;
}

}  // namespace tavrel::test
