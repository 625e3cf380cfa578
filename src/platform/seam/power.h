#pragma once

// The screen wake lock, shaped as SetThreadExecutionState: the flags of the new state;
// returns the previous state, 0 when the call failed.
#include <cstdint>

namespace tavrel::platform {

inline constexpr std::uint32_t kEsSystemRequired = 0x00000001;
inline constexpr std::uint32_t kEsDisplayRequired = 0x00000002;
inline constexpr std::uint32_t kEsContinuous = 0x80000000;

std::uint32_t setThreadExecutionState(std::uint32_t flags);

}  // namespace tavrel::platform
