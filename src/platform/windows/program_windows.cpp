// The running program on Windows: its module file name and its own version resource.

#ifdef _WIN32

#include <windows.h>

#include <cstdio>
#include <vector>

#include "platform/seam/program.h"

namespace tavrel::platform {

namespace {

// Reads facts about the running program: module file names and strings from the executable's
// version resource.
class WindowsProgramApi final : public ProgramApi {
public:
    std::uint32_t getModuleFileNameW(std::uintptr_t module, char16_t* buffer,
                                     std::uint32_t size) override {
        return ::GetModuleFileNameW(reinterpret_cast<HMODULE>(module),
                                    reinterpret_cast<wchar_t*>(buffer), size);
    }

    // Loads the executable's whole version block and takes the first language and code page pair
    // listed under VarFileInfo\Translation. It then queries the named string under StringFileInfo
    // for that pair and drops trailing NULs from the length the system reports. Returns false if
    // any step is missing or fails.
    bool queryVersionString(const char16_t* name, std::u16string* value) override {
        if (!name || !value) return false;
        // 32768 units holds the longest extended-length path. A result equal to the buffer size
        // means the name was cut short, so it is refused.
        std::vector<wchar_t> path(32768, L'\0');
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0 || n >= path.size()) return false;
        DWORD ignored = 0;
        const DWORD size = ::GetFileVersionInfoSizeW(path.data(), &ignored);
        if (size == 0) return false;
        std::vector<unsigned char> block(size);
        if (!::GetFileVersionInfoW(path.data(), 0, size, block.data())) return false;
        struct Translation {
            WORD language;
            WORD codePage;
        };
        Translation* translations = nullptr;
        UINT bytes = 0;
        if (!::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                              reinterpret_cast<void**>(&translations), &bytes) ||
            bytes < sizeof(Translation))
            return false;
        // Example: language 0x0409, code page 0x04b0 and name ProductVersion give
        // \StringFileInfo\040904b0\ProductVersion.
        wchar_t sub[128];
        std::swprintf(sub, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations[0].language,
                      translations[0].codePage, reinterpret_cast<const wchar_t*>(name));
        wchar_t* text = nullptr;
        UINT units = 0;
        if (!::VerQueryValueW(block.data(), sub, reinterpret_cast<void**>(&text), &units) || !text)
            return false;
        std::u16string out(reinterpret_cast<const char16_t*>(text), units);
        while (!out.empty() && out.back() == u'\0') out.pop_back();
        *value = std::move(out);
        return true;
    }
};

}  // namespace

ProgramApi& systemProgramApi() {
    static auto* api = new WindowsProgramApi;
    return *api;
}

}  // namespace tavrel::platform

#endif  // _WIN32
