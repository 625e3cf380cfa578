#pragma once

// Marks, for ThreadSanitizer, a hand-over from one thread to another through a queue it
// cannot see (Qt's event queue and pools, under Qt's own locks, in a Qt built without it):
// without them everything the giving thread made would look written on one thread and read
// on another with nothing between. The giving thread marks the object as handed over once it
// has made what it hands over, just before queueing; the receiving thread takes it over
// before it reads anything of it. Both do nothing in other builds.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace tavrel {

inline void handOver([[maybe_unused]] const void* token) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(token));
#endif
}

inline void takeOver([[maybe_unused]] const void* token) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(token));
#endif
}

}  // namespace tavrel
