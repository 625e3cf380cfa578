#pragma once

// The UTF-16 of a QString as the seam's char16_t text. The pointer lives as long as the
// QString it came from: hand it straight to the call, never keep it.

#include <QString>

namespace tavrel {

inline const char16_t* u16(const QString& s) {
    return reinterpret_cast<const char16_t*>(s.utf16());
}

}  // namespace tavrel
