/*
 * Passes the execution-state flags straight to the system and returns what it returns: the
 * previous state, or 0 on failure.
 */
#include "platform/seam/power.h"

#include <windows.h>

namespace tavrel::platform {

std::uint32_t setThreadExecutionState(std::uint32_t flags) {
    return ::SetThreadExecutionState(static_cast<EXECUTION_STATE>(flags));
}

}  // namespace tavrel::platform
