// Special folders and environment variables on Windows: shell32 and kernel32 themselves.

#ifdef _WIN32

#include "platform/seam/folders.h"

#include <windows.h>
#include <shlobj.h>

namespace tavrel::platform {

namespace {

class WindowsFoldersApi final : public FoldersApi {
public:
    std::int32_t shGetFolderPathW(std::uintptr_t hwnd, std::int32_t csidl, std::uintptr_t token, std::uint32_t flags,
                                  char16_t* path) override {
        return ::SHGetFolderPathW(reinterpret_cast<HWND>(hwnd), csidl, reinterpret_cast<HANDLE>(token), flags,
                                  reinterpret_cast<wchar_t*>(path));
    }
    std::uint32_t getEnvironmentVariableW(const char16_t* name, char16_t* buffer, std::uint32_t size) override {
        return ::GetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(name), reinterpret_cast<wchar_t*>(buffer),
                                         size);
    }
};

}  // namespace

FoldersApi& systemFoldersApi() {
    static auto* api = new WindowsFoldersApi;
    return *api;
}

}  // namespace tavrel::platform

#endif  // _WIN32
