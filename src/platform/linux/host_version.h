#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace tavrel::platform::linuxdev {

// The running host program's file version (a.b.c.d). A Linux executable carries no version
// resource, so the host hands its own version data to the version service at start-up;
// until then the running program has none.
void setHostFileVersion(std::array<std::uint16_t, 4> version);
std::optional<std::array<std::uint16_t, 4>> hostFileVersion();

}  // namespace tavrel::platform::linuxdev
