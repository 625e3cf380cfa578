// The per-user runtime folder of the host services: named-mutex lock files and the
// instances' window sockets live there.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/linux/host_runtime_linux.h"

namespace tavrel::platform::linuxdev {

std::optional<std::string> hostRuntimeDir() {
    std::string dir;
    if (const char* env = std::getenv("TAVREL_RUNTIME_DIR"); env && *env) {
        dir = env;
    } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
        dir = std::string(xdg) + "/tavrel";
    } else {
        dir = "/tmp/tavrel-" + std::to_string(::getuid());
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return std::nullopt;
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return std::nullopt;
    return dir;
}

}  // namespace tavrel::platform::linuxdev
