#pragma once

// Win32 status codes, handle values and flags shared by the seam's families. Values are
// those of the Windows headers, so code above the seam reads like the calls it mirrors.

#include <cstdint>

namespace tavrel::platform {

// Win32 error codes (LSTATUS of the registry calls, GetLastError of the others).
inline constexpr std::int32_t kERROR_SUCCESS = 0;
inline constexpr std::int32_t kERROR_FILE_NOT_FOUND = 2;
inline constexpr std::int32_t kERROR_PATH_NOT_FOUND = 3;
inline constexpr std::int32_t kERROR_ACCESS_DENIED = 5;
inline constexpr std::int32_t kERROR_INVALID_HANDLE = 6;
inline constexpr std::int32_t kERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr std::int32_t kERROR_WRITE_FAULT = 29;
inline constexpr std::int32_t kERROR_FILE_EXISTS = 80;
inline constexpr std::int32_t kERROR_INVALID_PARAMETER = 87;
inline constexpr std::int32_t kERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr std::int32_t kERROR_INVALID_NAME = 123;
inline constexpr std::int32_t kERROR_BAD_PATHNAME = 161;
inline constexpr std::int32_t kERROR_ALREADY_EXISTS = 183;
inline constexpr std::int32_t kERROR_ENVVAR_NOT_FOUND = 203;
inline constexpr std::int32_t kERROR_MORE_DATA = 234;
inline constexpr std::int32_t kERROR_NO_MORE_ITEMS = 259;
inline constexpr std::int32_t kERROR_NO_MORE_FILES = 18;
inline constexpr std::int32_t kERROR_UNSUPPORTED_TYPE = 1630;

// HRESULT_FROM_WIN32.
constexpr std::int32_t hresultFromWin32(std::int32_t code) {
    return code <= 0 ? code
                     : static_cast<std::int32_t>((static_cast<std::uint32_t>(code) & 0xFFFFu) |
                                                 0x80070000u);
}

// MAX_PATH, in UTF-16 code units with the terminating NUL.
// CoInitializeEx apartment models (host start-up and the WMI helper both initialise COM).
inline constexpr std::uint32_t kCOINIT_MULTITHREADED = 0x0;
inline constexpr std::uint32_t kCOINIT_APARTMENTTHREADED = 0x2;

inline constexpr std::uint32_t kMAX_PATH = 260;

// INVALID_HANDLE_VALUE.
inline constexpr std::intptr_t kINVALID_HANDLE_VALUE = -1;

// Registry access rights and value types (the registry family and the device keys use them).
inline constexpr std::uint32_t kKEY_READ = 0x20019;
inline constexpr std::uint32_t kREG_NONE = 0;
inline constexpr std::uint32_t kREG_SZ = 1;
inline constexpr std::uint32_t kREG_EXPAND_SZ = 2;
inline constexpr std::uint32_t kREG_BINARY = 3;
inline constexpr std::uint32_t kREG_DWORD = 4;
inline constexpr std::uint32_t kREG_MULTI_SZ = 7;
inline constexpr std::uint32_t kREG_QWORD = 11;

}  // namespace tavrel::platform
