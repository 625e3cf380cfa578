#include "runner/host/process_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavrel::host {

void settleLargeAllocations() {
#if defined(__GLIBC__)
    // A fixed mapping size also fixes the trim size at its default, so the tops of the
    // arenas go back as well.
    mallopt(M_MMAP_THRESHOLD, int(kOwnMappingFrom));
    mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace tavrel::host
