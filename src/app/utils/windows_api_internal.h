#pragma once

// What the WindowsAPI sources share among themselves; not for other callers.

#include <QString>
#include <cstddef>

namespace tavrel::windows_api_detail {

inline const QString kTag = QStringLiteral("windowsapi");

// The text of a UTF-16 buffer up to its first NUL, never past `units`.
inline QString textUpToNul(const char16_t* buffer, std::size_t units) {
    std::size_t n = 0;
    while (n < units && buffer[n]) ++n;
    return QString::fromUtf16(buffer, qsizetype(n));
}

}  // namespace tavrel::windows_api_detail
