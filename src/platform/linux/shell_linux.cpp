// Shell "open": URIs and documents go to the desktop's opener; executables inside the
// machine run with Wine when it is installed.

#include "platform/linux/device_facts.h"
#include "platform/linux/shell_linux.h"
#include "platform/seam/shell.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavrel::platform {

namespace linuxdev {

std::string utf8(const std::u16string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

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

std::vector<std::string> splitCommandLine(const std::string& params) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false, any = false;
    for (char c : params) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
            if (any) out.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any) out.push_back(cur);
    return out;
}

std::optional<std::string> findInPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string all(path);
    std::size_t start = 0;
    while (start <= all.size()) {
        const auto end = all.find(':', start);
        const std::string dir = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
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

// Starts `argv` in `cwd` (empty: the current folder); reaps it on a detached thread when
// `wait` is false, else waits and reports its exit status.
bool run(const std::vector<std::string>& argv, const std::string& cwd, bool wait) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    if (!wait) {
        std::thread([pid] {
            int status = 0;
            waitpid(pid, &status, 0);
        }).detach();
        return true;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class LinuxShellApi final : public ShellApi {
public:
    std::int32_t shellExecuteExW(ShellExecuteInfo* info) override {
        if (!info || !info->lpFile) return 0;
        if (info->lpVerb && std::u16string(info->lpVerb) != u"open") return 0;
        const std::string file = linuxdev::utf8(info->lpFile);
        const auto opener = linuxdev::findInPath("xdg-open");
        if (linuxdev::isShellUri(file)) {
            // The opener's status tells whether a handler for the scheme exists.
            return opener && run({*opener, file}, {}, true) ? 1 : 0;
        }
        const auto native = linuxdev::nativeFromWindowsPath(info->lpFile);
        std::error_code ec;
        if (!native || !std::filesystem::exists(*native, ec)) return 0;
        std::string cwd;
        if (info->lpDirectory && *info->lpDirectory) {
            const auto dir = linuxdev::nativeFromWindowsPath(info->lpDirectory);
            if (!dir || !std::filesystem::is_directory(*dir, ec)) return 0;
            cwd = *dir;
        }
        std::string lowerName = *native;
        for (auto& c : lowerName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lowerName.size() > 4 && lowerName.compare(lowerName.size() - 4, 4, ".exe") == 0) {
            const auto wine = linuxdev::findInPath("wine");
            if (!wine) return 0;
            std::vector<std::string> argv{*wine, *native};
            if (info->lpParameters) {
                for (auto& a : linuxdev::splitCommandLine(linuxdev::utf8(info->lpParameters))) argv.push_back(a);
            }
            return run(argv, cwd, false) ? 1 : 0;
        }
        return opener && run({*opener, *native}, cwd, true) ? 1 : 0;
    }
};

}  // namespace

ShellApi& systemShellApi() {
    static auto* api = new LinuxShellApi();
    return *api;
}

}  // namespace tavrel::platform
