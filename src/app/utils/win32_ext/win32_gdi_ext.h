#pragma once

#include <cstdint>

#include "platform/seam/icons_gdi.h"

namespace tavrel {

// GetBitmapBits, bound by name in "gdi32.dll" at first use. 0 when the function cannot be
// found.
std::int32_t GetBitmapBits(platform::HBitmap bitmap, std::int32_t count, void* bits);

}  // namespace tavrel
