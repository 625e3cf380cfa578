// The running program on Linux: its executable and the version strings its host handed
// over at start.

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/linux/machine.h"
#include "platform/path/win_path.h"
#include "platform/seam/program.h"

namespace tavrel::platform {

namespace {

class LinuxProgramApi final : public ProgramApi {
public:
    std::uint32_t getModuleFileNameW(std::uintptr_t module, char16_t* buffer,
                                     std::uint32_t size) override {
        if (module != 0 || !buffer || size == 0) return 0;
        char raw[4096];
        const ssize_t n = ::readlink("/proc/self/exe", raw, sizeof raw - 1);
        if (n <= 0) return 0;
        const std::u16string path = winpath::fromUtf8(std::string_view(raw, std::size_t(n)));
        // Cut to the buffer, always terminated, as Windows does.
        const std::uint32_t copy = std::min<std::uint32_t>(std::uint32_t(path.size()), size - 1);
        std::memcpy(buffer, path.data(), copy * sizeof(char16_t));
        buffer[copy] = 0;
        return path.size() >= size ? size : copy;
    }

    bool queryVersionString(const char16_t* name, std::u16string* value) override {
        if (!name || !value) return false;
        const auto v = linuxdev::hostVersionString(name);
        if (!v) return false;
        *value = *v;
        return true;
    }
};

}  // namespace

ProgramApi& systemProgramApi() {
    static auto* api = new LinuxProgramApi;
    return *api;
}

}  // namespace tavrel::platform
