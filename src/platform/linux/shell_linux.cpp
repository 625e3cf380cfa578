// Shell "open": URIs and documents go to the desktop's opener; executables inside the
// machine run with Wine when it is installed, in the machine when it is a Wine prefix.
// Nothing is waited for: the call tells whether the program started.

#include "platform/linux/shell_linux.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/host_runtime_linux.h"
#include "platform/linux/machine.h"
#include "platform/path/win_path.h"
#include "platform/seam/files.h"
#include "platform/seam/registry.h"
#include "platform/seam/shell.h"

extern char** environ;

namespace tavrel::platform {

namespace linuxdev {

bool isShellUri(const std::string& text) {
    const auto colon = text.find(':');
    // One letter before the colon is a drive, not a scheme.
    if (colon == std::string::npos || colon < 2) return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

std::optional<std::string> findInPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string all(path);
    std::size_t start = 0;
    while (start <= all.size()) {
        const auto end = all.find(':', start);
        const std::string dir =
            all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + program;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace linuxdev

namespace {

// The process environment with `name` set to `value`.
std::vector<std::string> environmentWith(const std::string& name, const std::string& value) {
    std::vector<std::string> env;
    const std::string prefix = name + "=";
    for (char** e = environ; e && *e; ++e) {
        if (std::string_view(*e).rfind(prefix, 0) != 0) env.emplace_back(*e);
    }
    env.push_back(prefix + value);
    return env;
}

// Starts `argv` in `cwd` (empty: the current folder) with `env` (nullopt: this process's)
// and reaps it on a detached thread. False when it could not be started.
bool start(const std::vector<std::string>& argv, const std::string& cwd,
           const std::optional<std::vector<std::string>>& env = std::nullopt) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    if (env) {
        for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int rc =
        posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

namespace {

// Whether the machine has a handler for the scheme, as Windows asks before it starts one: the
// schemes Windows itself handles, or a class key marked "URL Protocol" in either hive.
bool isRegisteredScheme(const std::string& uri) {
    std::u16string scheme = winpath::fromUtf8(uri.substr(0, uri.find(':')));
    for (const char16_t* own : {u"http", u"https", u"mailto"})
        if (winpath::equalsNoCase(scheme, own)) return true;
    auto& reg = registryApi();
    const std::u16string key = u"Software\\Classes\\" + scheme;
    for (HKey hive : {kHKEY_CURRENT_USER, kHKEY_LOCAL_MACHINE}) {
        std::uint32_t size = 0;
        if (reg.regGetValueW(hive, key.c_str(), u"URL Protocol", kRRF_RT_ANY, nullptr, nullptr,
                             &size) == kERROR_SUCCESS)
            return true;
    }
    return false;
}

}  // namespace

class LinuxShellApi final : public ShellApi {
public:
    std::int32_t shellExecuteExW(ShellExecuteInfo* info) override {
        if (!info || info->cbSize != kSHELLEXECUTEINFOW_SIZE || !info->lpFile) return 0;
        if (info->lpVerb && std::u16string(info->lpVerb) != u"open") return 0;
        const std::string file = winpath::toUtf8(info->lpFile);
        const auto opener = linuxdev::findInPath("xdg-open");
        if (linuxdev::isShellUri(file)) {
            if (!isRegisteredScheme(file)) return 0;
            return opener && start({*opener, file}, {}) ? 1 : 0;
        }
        const auto native = filesApi().nativePath(info->lpFile);
        std::error_code ec;
        if (!native || !std::filesystem::exists(*native, ec)) return 0;
        std::string cwd;
        if (info->lpDirectory && *info->lpDirectory) {
            const auto dir = filesApi().nativePath(info->lpDirectory);
            if (!dir || !std::filesystem::is_directory(*dir, ec)) return 0;
            cwd = *dir;
        }
        std::string lowerName = *native;
        for (auto& c : lowerName)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lowerName.size() > 4 && lowerName.compare(lowerName.size() - 4, 4, ".exe") == 0) {
            const auto wine = linuxdev::findInPath("wine");
            if (!wine) return 0;
            std::vector<std::string> argv{*wine, *native};
            if (info->lpParameters) {
                // The program reads its parameters as CommandLineToArgvW splits them, after its
                // own name (which has rules of its own and is dropped here).
                const auto args =
                    linuxdev::splitCommandLine(u"x " + std::u16string(info->lpParameters));
                for (std::size_t i = 1; i < args.size(); ++i)
                    argv.push_back(winpath::toUtf8(args[i]));
            }
            const std::string machine = linuxdev::currentMachineRoot();
            if (!linuxdev::isWinePrefix(machine)) return start(argv, cwd) ? 1 : 0;
            return start(argv, cwd, environmentWith("WINEPREFIX", machine)) ? 1 : 0;
        }
        return opener && start({*opener, *native}, cwd) ? 1 : 0;
    }
};

}  // namespace

ShellApi& systemShellApi() {
    static auto* api = new LinuxShellApi();
    return *api;
}

}  // namespace tavrel::platform
