// The Windows module backend: the plug-in's own module path, libraries by full path.
#include <windows.h>

#include <string>

#include "plugins/depth_lift/seam/module.h"
#include "plugins/depth_lift/windows/wide_text.h"

namespace tavrel::depth_lift::seam {
namespace {

// Its address lies inside this module, so the lookup below finds the plug-in's own module rather
// than the executable.
int anchor = 0;

class WinModuleApi final : public ModuleApi {
public:
    std::string ownFolder() override {
        HMODULE self = nullptr;
        // UNCHANGED_REFCOUNT means no matching FreeLibrary is needed.
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                reinterpret_cast<LPCWSTR>(&anchor), &self))
            return {};
        std::wstring path(32768, L'\0');
        DWORD n = GetModuleFileNameW(self, path.data(), DWORD(path.size()));
        // n equal to the buffer size means the name was cut, so that case gives an empty result
        // too.
        if (n == 0 || n >= path.size()) return {};
        path.resize(n);
        size_t slash = path.find_last_of(L"\\/");
        if (slash == std::wstring::npos) return {};
        return toUtf8(path.substr(0, slash));
    }
    void* load(const std::string& fullPath) override {
        std::wstring w = toWide(fullPath);
        // Only drive-letter paths such as C:\… are loaded; relative names and UNC paths give null.
        if (w.size() < 3 || w[1] != L':') return nullptr;
        // LOAD_WITH_ALTERED_SEARCH_PATH makes the library's dependencies resolve from its own
        // folder.
        return LoadLibraryExW(w.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    void* symbol(void* module, const char* name) override {
        // A null module gives null without calling GetProcAddress.
        return module ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name))
                      : nullptr;
    }
    char separator() const override { return '\\'; }
};

}  // namespace

ModuleApi& backendModuleApi() {
    static WinModuleApi api;
    return api;
}

}  // namespace tavrel::depth_lift::seam
