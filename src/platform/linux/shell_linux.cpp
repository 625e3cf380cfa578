// Shell "open": a URI runs the command the machine registers for its scheme
// (HKCR\<scheme>\shell\open\command), as Windows does, and goes to the desktop's opener only
// when the machine registers none; documents go to the opener; executables inside the
// machine run with Wine when it is installed, in the machine when it is a Wine prefix.
// Nothing is waited for: the call tells whether the program started.

#include "platform/linux/shell_linux.h"

#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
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

// Reaps the programs started here, on one thread of its own that runs while any of them
// has not ended. It is owned: the process's exit ends and joins it (a program still running
// then is left to the system, which reaps it once this process is gone).
class ChildReaper {
public:
    ~ChildReaper() { stop(); }

    void add(pid_t pid) {
        std::lock_guard g(_lock);
        if (_stopped) return;
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        _children.push_back({pid, fd});
        if (!_running) {
            if (_thread.joinable()) _thread.join();  // ended: no child was left
            _running = true;
            _thread = std::thread([this] { loop(); });
        }
        wake();
    }

    void stop() {
        {
            std::lock_guard g(_lock);
            _stopped = true;
            wake();
        }
        if (_thread.joinable()) _thread.join();
        std::lock_guard g(_lock);
        for (const Child& c : _children)
            if (c.fd >= 0) ::close(c.fd);
        _children.clear();
        if (_wakeFd >= 0) ::close(_wakeFd);
        _wakeFd = -1;
    }

    int waiting() {
        std::lock_guard g(_lock);
        return static_cast<int>(_children.size());
    }
    bool running() {
        std::lock_guard g(_lock);
        return _running;
    }

private:
    struct Child {
        pid_t pid;
        int fd;  // its pidfd, or -1 where the kernel has none: then looked at every second
    };

    void wake() {
        if (_wakeFd < 0) _wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (_wakeFd >= 0) {
            const std::uint64_t one = 1;
            (void)!::write(_wakeFd, &one, sizeof one);
        }
    }

    void loop() {
        std::unique_lock g(_lock);
        while (!_stopped) {
            for (auto it = _children.begin(); it != _children.end();) {
                int status = 0;
                const pid_t r = ::waitpid(it->pid, &status, WNOHANG);
                if (r == it->pid || (r < 0 && errno == ECHILD)) {
                    if (it->fd >= 0) ::close(it->fd);
                    it = _children.erase(it);
                } else {
                    ++it;
                }
            }
            if (_children.empty()) break;
            std::vector<pollfd> fds;
            fds.push_back({_wakeFd, POLLIN, 0});
            bool blind = _wakeFd < 0;
            for (const Child& c : _children) {
                if (c.fd >= 0)
                    fds.push_back({c.fd, POLLIN, 0});
                else
                    blind = true;
            }
            g.unlock();
            ::poll(fds.data(), fds.size(), blind ? 1000 : -1);
            std::uint64_t count = 0;
            if (fds[0].fd >= 0) (void)!::read(fds[0].fd, &count, sizeof count);
            g.lock();
        }
        _running = false;
    }

    std::mutex _lock;
    std::vector<Child> _children;
    std::thread _thread;
    int _wakeFd = -1;
    bool _running = false;
    bool _stopped = false;
};

ChildReaper& childReaper() {
    static ChildReaper reaper;  // destroyed at exit, which ends its thread
    return reaper;
}

// Starts `argv` in `cwd` (empty: the current folder) with `env` (nullopt: this process's)
// and hands it to the reaper. False when it could not be started.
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
    childReaper().add(pid);
    return true;
}

std::u16string schemeOf(const std::string& uri) {
    return winpath::fromUtf8(uri.substr(0, uri.find(':')));
}

// HKCR as Windows merges it: the current user's classes before the machine's.
constexpr HKey kClassHives[] = {kHKEY_CURRENT_USER, kHKEY_LOCAL_MACHINE};

// Whether the machine has a handler for the scheme, as Windows asks before it starts one: the
// schemes Windows itself handles, or a class key marked "URL Protocol" in either hive.
bool isRegisteredScheme(const std::string& uri) {
    const std::u16string scheme = schemeOf(uri);
    for (const char16_t* own : {u"http", u"https", u"mailto"})
        if (winpath::equalsNoCase(scheme, own)) return true;
    auto& reg = registryApi();
    const std::u16string key = u"Software\\Classes\\" + scheme;
    for (HKey hive : kClassHives) {
        std::uint32_t size = 0;
        if (reg.regGetValueW(hive, key.c_str(), u"URL Protocol", kRRF_RT_ANY, nullptr, nullptr,
                             &size) == kERROR_SUCCESS)
            return true;
    }
    return false;
}

// The scheme's open command, from the first hive that has one; nothing when none does.
std::optional<std::u16string> registeredOpenCommand(const std::string& uri) {
    auto& reg = registryApi();
    const std::u16string key = u"Software\\Classes\\" + schemeOf(uri) + u"\\shell\\open\\command";
    for (HKey hive : kClassHives) {
        std::uint32_t size = 0;
        const std::uint32_t flags = kRRF_RT_REG_SZ | kRRF_RT_REG_EXPAND_SZ | kRRF_NOEXPAND;
        if (reg.regGetValueW(hive, key.c_str(), nullptr, flags, nullptr, nullptr, &size) !=
                kERROR_SUCCESS ||
            size < 2 || size > 64 * 1024)
            continue;
        std::u16string text(size / 2, u'\0');
        if (reg.regGetValueW(hive, key.c_str(), nullptr, flags, nullptr, text.data(), &size) !=
            kERROR_SUCCESS)
            continue;
        text.resize(std::min<std::size_t>(text.size(), size / 2));
        while (!text.empty() && text.back() == u'\0') text.pop_back();
        if (!text.empty()) return text;
    }
    return std::nullopt;
}

bool endsWithNoCase(const std::string& text, const char* ending) {
    const std::size_t n = std::strlen(ending);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != ending[i])
            return false;
    return true;
}

// Runs a Windows program of the machine (its native path) through Wine.
bool startWindowsProgram(const std::string& native, const std::vector<std::string>& args,
                         const std::string& cwd) {
    const auto wine = linuxdev::findInPath("wine");
    if (!wine) return false;
    std::vector<std::string> argv{*wine, native};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string machine = linuxdev::currentMachineRoot();
    if (!linuxdev::isWinePrefix(machine)) return start(argv, cwd);
    return start(argv, cwd, environmentWith("WINEPREFIX", machine));
}

// The registered command with the URI in place of its "%1" (or "%L"). The command is split
// into its arguments first and the URI put in as one argument, so quotes or blanks inside a
// URI never make arguments of their own (a Windows shell substitutes the text before it
// splits). Windows programs run through Wine, other programs of the machine as they are.
bool runRegisteredCommand(const std::u16string& command, const std::string& uri) {
    const auto args = linuxdev::splitCommandLine(command);
    if (args.empty() || args[0].empty()) return false;
    const auto native = filesApi().nativePath(args[0].c_str());
    std::error_code ec;
    if (!native || !std::filesystem::is_regular_file(*native, ec)) return false;
    std::vector<std::string> rest;
    bool gotUri = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == u"%1" || args[i] == u"%l" || args[i] == u"%L") {
            rest.push_back(uri);
            gotUri = true;
        } else {
            rest.push_back(winpath::toUtf8(args[i]));
        }
    }
    if (!gotUri) rest.push_back(uri);  // a command without "%1" still gets the URI
    if (endsWithNoCase(*native, ".exe") || endsWithNoCase(*native, ".com"))
        return startWindowsProgram(*native, rest, {});
    if (::access(native->c_str(), X_OK) != 0) return false;
    std::vector<std::string> argv{*native};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return start(argv, {});
}

class LinuxShellApi final : public ShellApi {
public:
    std::int32_t shellExecuteExW(ShellExecuteInfo* info) override {
        if (!info || info->cbSize != kSHELLEXECUTEINFOW_SIZE || !info->lpFile) return 0;
        if (info->lpVerb && std::u16string(info->lpVerb) != u"open") return 0;
        const std::string file = winpath::toUtf8(info->lpFile);
        const auto opener = linuxdev::findInPath("xdg-open");
        if (linuxdev::isShellUri(file)) {
            if (const auto command = registeredOpenCommand(file))
                return runRegisteredCommand(*command, file) ? 1 : 0;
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
        if (endsWithNoCase(*native, ".exe")) {
            std::vector<std::string> args;
            if (info->lpParameters) {
                // The program reads its parameters as CommandLineToArgvW splits them, after its
                // own name (which has rules of its own and is dropped here).
                const auto split =
                    linuxdev::splitCommandLine(u"x " + std::u16string(info->lpParameters));
                for (std::size_t i = 1; i < split.size(); ++i)
                    args.push_back(winpath::toUtf8(split[i]));
            }
            return startWindowsProgram(*native, args, cwd) ? 1 : 0;
        }
        return opener && start({*opener, *native}, cwd) ? 1 : 0;
    }
};

}  // namespace

ShellApi& systemShellApi() {
    static auto* api = new LinuxShellApi();
    return *api;
}

namespace linuxdev {
int childrenAwaitingReap() { return childReaper().waiting(); }
bool childReaperRunning() { return childReaper().running(); }
}  // namespace linuxdev

}  // namespace tavrel::platform
