#pragma once

// Special folders and environment variables, shaped like shell32's SHGetFolderPathW and
// kernel32's GetEnvironmentVariableW. On Linux both come from the emulated machine, not
// from the Linux process.

#include <cstdint>

#include "platform/seam/win32_types.h"

namespace tavrel::platform {

// CSIDL numbers.
inline constexpr std::int32_t kCSIDL_APPDATA = 26;
inline constexpr std::int32_t kCSIDL_LOCAL_APPDATA = 28;
inline constexpr std::int32_t kCSIDL_COMMON_APPDATA = 35;
inline constexpr std::int32_t kCSIDL_PERSONAL = 5;
inline constexpr std::int32_t kCSIDL_MYVIDEO = 14;

inline constexpr std::uint32_t kSHGFP_TYPE_CURRENT = 0;

class FoldersApi {
public:
    virtual ~FoldersApi() = default;

    // HRESULT; on success `path` (kMAX_PATH units) holds the folder without a final
    // backslash.
    virtual std::int32_t shGetFolderPathW(std::uintptr_t hwnd, std::int32_t csidl,
                                          std::uintptr_t token, std::uint32_t flags,
                                          char16_t* path) = 0;
    // Units copied without the NUL; when `size` is too small, the units needed with the NUL;
    // 0 when the variable is not set (last error ERROR_ENVVAR_NOT_FOUND).
    virtual std::uint32_t getEnvironmentVariableW(const char16_t* name, char16_t* buffer,
                                                  std::uint32_t size) = 0;
};

FoldersApi& foldersApi();
void setFoldersApiForTest(FoldersApi* api);
FoldersApi& systemFoldersApi();

}  // namespace tavrel::platform
