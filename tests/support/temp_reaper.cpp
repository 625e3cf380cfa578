#include "support/temp_reaper.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

extern char** environ;

namespace tavrel::test {

namespace {

// The watcher is a shell: it is started with posix_spawn, so it works from a process that
// already runs threads, and it takes no lock of ours. It reads one path a line until the
// pipe ends, then removes them all. It is a session of its own and ignores the signals a
// runner sends to the test's process group, so a killed test is still cleaned up.
constexpr const char* kWatcher =
    "trap '' INT TERM HUP; "
    "while IFS= read -r p; do set -- \"$@\" \"$p\"; done; "
    "rm -rf -- \"$@\"";

std::mutex mutex;
int writeEnd = -1;
bool tried = false;

int startWatcher() {
    int fds[2];
    // A socket rather than a pipe: a write after the watcher died must not raise SIGPIPE.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    // Its output must not hold the runner's pipes open after the test has ended.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    char sh[] = "/bin/sh", c[] = "-c";
    std::string script = kWatcher;
    char* argv[] = {sh, c, script.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        return -1;
    }
    return fds[1];
}

}  // namespace

void removeWhenProcessEnds(const std::string& path) {
    if (path.empty() || path.find('\n') != std::string::npos) return;
    std::lock_guard lock(mutex);
    if (!tried) {
        tried = true;
        writeEnd = startWatcher();
    }
    if (writeEnd < 0) return;
    const std::string line = path + '\n';
    // Short lines, read as fast as they are written: a partial write is not expected, and a
    // lost line costs only a folder left behind.
    ssize_t n;
    do n = ::send(writeEnd, line.data(), line.size(), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
}

}  // namespace tavrel::test
