// Special folders and environment variables on Windows: shell32 and kernel32 themselves.

#ifdef _WIN32

#include <shlobj.h>
#include <windows.h>

#include "platform/seam/folders.h"
#include "platform/windows/known_folders_windows.h"

namespace tavrel::platform {

namespace {

class WindowsFoldersApi final : public FoldersApi {
public:
    std::int32_t shGetFolderPathW(std::uintptr_t hwnd, std::int32_t csidl, std::uintptr_t token,
                                  std::uint32_t flags, char16_t* path) override {
        const HRESULT hr =
            ::SHGetFolderPathW(reinterpret_cast<HWND>(hwnd), csidl, reinterpret_cast<HANDLE>(token),
                               flags, reinterpret_cast<wchar_t*>(path));
        // A roaming profile redirected to a share comes back as \\server\share\...: the
        // files below it must stay reachable.
        if (SUCCEEDED(hr) && path) windowsdev::rememberKnownFolder(path);
        return hr;
    }
    std::uint32_t getEnvironmentVariableW(const char16_t* name, char16_t* buffer,
                                          std::uint32_t size) override {
        return ::GetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(name),
                                         reinterpret_cast<wchar_t*>(buffer), size);
    }
};

}  // namespace

FoldersApi& systemFoldersApi() {
    static auto* api = new WindowsFoldersApi;
    return *api;
}

}  // namespace tavrel::platform

#endif  // _WIN32
