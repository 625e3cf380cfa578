#pragma once

// ShellExecuteExW.

#include <cstdint>

namespace tavrel::platform {

inline constexpr std::uint32_t kSEE_MASK_NOASYNC = 0x100;
inline constexpr std::uint32_t kSEE_MASK_FLAG_NO_UI = 0x400;
inline constexpr std::int32_t kSW_SHOW = 5;

// sizeof(SHELLEXECUTEINFOW) on 64-bit Windows: what cbSize must hold, else the call fails.
inline constexpr std::uint32_t kSHELLEXECUTEINFOW_SIZE = 112;

// The members of SHELLEXECUTEINFOW this system fills; the rest stay zero. cbSize is the
// size of the Windows record, kSHELLEXECUTEINFOW_SIZE.
struct ShellExecuteInfo {
    std::uint32_t cbSize = 0;
    std::uint32_t fMask = 0;
    std::uintptr_t hwnd = 0;
    const char16_t* lpVerb = nullptr;
    const char16_t* lpFile = nullptr;
    const char16_t* lpParameters = nullptr;
    const char16_t* lpDirectory = nullptr;
    std::int32_t nShow = 0;
};

class ShellApi {
public:
    virtual ~ShellApi() = default;
    // Returns 1 (TRUE) when the shell started the object, 0 otherwise.
    virtual std::int32_t shellExecuteExW(ShellExecuteInfo* info) = 0;
};

ShellApi& shellApi();
void setShellApiForTest(ShellApi* api);
ShellApi& systemShellApi();

}  // namespace tavrel::platform
