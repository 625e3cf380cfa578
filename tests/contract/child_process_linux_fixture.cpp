// The child copy on Linux: pipes for its standard input and output, posix_spawn of
// /proc/self/exe with a marker in its environment.

#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "contract/child_process_fixture.h"
#include "platform/path/utf_text.h"
#include "platform/seam/files.h"

// The parent's environment, copied into each child's environment with the marker added.
extern char** environ;

namespace tavrel::contract {
namespace {

// Split at '=' into the variable name and the value the child copy must find.
constexpr std::string_view kMarker = "TAVREL_CONTRACT_CHILD=wait";

// readlink adds no terminator, so the returned length bounds the string. A failed call gives an
// empty path, which start treats as "cannot start".
std::string ownExecutable() {
    char target[4096];
    const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Runs before main in every copy; only the child copy has the marker and never reaches main.
const bool childCopy = [] {
    const std::string_view name = kMarker.substr(0, kMarker.find('='));
    const char* value = std::getenv(std::string(name).c_str());
    // No variable, or any value other than the exact one, leaves this a normal test run.
    if (!value || kMarker.substr(name.size() + 1) != value) return false;
    // Sends the single 'r' the parent waits for; if the write fails, the copy exits with 2 and the
    // parent sees no readiness.
    if (::write(STDOUT_FILENO, "r", 1) != 1) ::_exit(2);
    char c;
    // Reads until end of file: the parent ends the child by closing its end of the input pipe.
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    ::_exit(0);
}();

}  // namespace

// pid 0 means not started, input -1 means already closed, and reaped stops a second wait on the
// same pid.
struct ChildProcess::Native {
    pid_t pid = 0;
    int input = -1;  // write end of the child's standard input
    bool reaped = false;
};

std::u16string ownExecutableBaseName() {
    const std::string path = ownExecutable();
    // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is used.
    return platform::utf::fromUtf8(path.substr(path.rfind('/') + 1));
}

std::uint32_t ownProcessId() { return static_cast<std::uint32_t>(::getpid()); }

ChildProcess::ChildProcess() : _native(std::make_unique<Native>()) { start(u""); }

ChildProcess::ChildProcess(const std::u16string& copyAt) : _native(std::make_unique<Native>()) {
    start(copyAt);
}

void ChildProcess::start(const std::u16string& copyAt) {
    (void)childCopy;
    std::string exe = ownExecutable();
    // With a copy path, the executable is copied there and the child is spawned from the copy; any
    // failure returns with pid still 0.
    if (!copyAt.empty()) {
        const auto native = platform::filesApi().nativePath(copyAt.c_str());
        std::error_code ec;
        if (!native || exe.empty() ||
            !std::filesystem::copy_file(exe, *native,
                                        std::filesystem::copy_options::overwrite_existing, ec))
            return;
        exe = *native;
    }
    int in[2], out[2];
    // Close-on-exec, so that no other child keeps the child's input open.
    if (exe.empty() || ::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    std::vector<std::string> env;
    // The marker goes only into the child's copied environment, never into this process's own.
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    env.emplace_back(kMarker);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string argv0 = exe;
    char* argv[] = {argv0.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's pipe ends become its standard input and output. Because both pipes are
    // close-on-exec, the original descriptors vanish in the child at exec.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return;
    }
    _native->pid = pid;
    _native->input = in[1];
    char ready = 0;
    // Blocks until the child writes 'r' or its output closes; a read of 0 bytes means it died
    // before signalling.
    const bool running = ::read(out[0], &ready, 1) == 1 && ready == 'r';
    ::close(out[0]);
    if (!running) {
        // A child that never signalled is waited for and reaped, and pid is reset to 0 so callers
        // see it as not started.
        end();
        _native->pid = 0;
    }
}

ChildProcess::~ChildProcess() {
    // A child still running is killed first, so the destructor never blocks on one that ignores
    // its closed input.
    if (_native->pid > 0 && !_native->reaped) {
        ::kill(_native->pid, SIGKILL);
        end();
    }
}

std::uint32_t ChildProcess::pid() const { return static_cast<std::uint32_t>(_native->pid); }

bool ChildProcess::end() {
    if (_native->pid <= 0 || _native->reaped) return false;
    // Closing the input is what ends a healthy child: its read loop then sees end of file.
    if (_native->input >= 0) ::close(_native->input);
    _native->input = -1;
    int status = 0;
    // The wait is retried when a signal interrupts it; any other error returns false and leaves
    // the child unreaped.
    while (::waitpid(_native->pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    _native->reaped = true;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tavrel::contract

#endif  // _WIN32
