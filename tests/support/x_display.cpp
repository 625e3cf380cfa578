#include "support/x_display.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace tavrel::test {

namespace {

using Clock = std::chrono::steady_clock;

std::string lockPathOf(int n) { return "/tmp/.X" + std::to_string(n) + "-lock"; }
std::string socketPathOf(int n) { return "/tmp/.X11-unix/X" + std::to_string(n); }

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The pid an X server wrote into its lock file, or 0.
pid_t lockOwner(int n) {
    const int fd = ::open(lockPathOf(n).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[32] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return got > 0 ? static_cast<pid_t>(std::atol(text)) : 0;
}

// Whether a client can open a connection to the display now.
bool answers(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const bool ok = c && xcb_connection_has_error(c) == 0;
    if (c) xcb_disconnect(c);
    return ok;
}

// The server's standard error so far (it writes to an anonymous file).
std::string wordsOf(int fd) {
    std::string text;
    char buf[4096];
    ssize_t got;
    off_t at = 0;
    while (text.size() < 16384 && (got = ::pread(fd, buf, sizeof buf, at)) > 0) {
        text.append(buf, static_cast<size_t>(got));
        at += got;
    }
    return text;
}

// true when the child has ended (and is reaped).
bool ended(pid_t pid, int* status = nullptr) {
    int st = 0;
    const pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (status) *status = st;
    return r == pid || (r < 0 && errno == ECHILD);
}

// SIGTERM, then a wait for the server to remove its own files; SIGKILL only after that.
void stop(pid_t pid, int number) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!ended(pid)) {
        if (Clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            // What a killed server leaves, only if it was ours.
            if (lockOwner(number) == pid) {
                ::unlink(socketPathOf(number).c_str());
                ::unlink(lockPathOf(number).c_str());
            }
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

pid_t spawnServer(const std::string& program, int number, const std::string& screen, int errFd) {
    std::vector<std::string> args = {
        program,   ":" + std::to_string(number), "-screen", "0", screen, "-nolisten", "tcp",
        "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // The child: only calls that are safe after a fork of a threaded process.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(errFd, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

}  // namespace

std::string XDisplay::serverProgram() {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
        const std::string p = std::string(dir) + "Xvfb";
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

XDisplay::XDisplay(pid_t pid, int number)
    : _pid(pid), _number(number), _name(":" + std::to_string(number)) {}

XDisplay::~XDisplay() { stop(_pid, _number); }

std::unique_ptr<XDisplay> XDisplay::start(const XDisplayOptions& options, std::string* why) {
    std::string reasons;
    const auto fail = [&](const std::string& text) {
        if (why) *why = text + reasons;
        return std::unique_ptr<XDisplay>();
    };
    const std::string program = serverProgram();
    if (program.empty()) return fail("no Xvfb on this machine");
    const int lock = ::open(options.lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) return fail("cannot open " + options.lockFile + ": " + std::strerror(errno));
    int rc;
    do rc = ::flock(lock, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(lock);
        return fail("cannot lock " + options.lockFile + ": " + std::strerror(errno));
    }
    // Closing the file releases the lock, on every return below.
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{lock};

    int tries = 0;
    for (int n = options.firstNumber; n < options.firstNumber + 400 && tries < options.attempts;
         ++n) {
        // A number another server holds, or whose files a killed one left, is not tried.
        if (exists(lockPathOf(n)) || exists(socketPathOf(n))) continue;
        ++tries;
        const int err = ::memfd_create("xvfb-stderr", MFD_CLOEXEC);
        const pid_t pid = spawnServer(program, n, options.screen, err < 0 ? 2 : err);
        if (pid < 0) {
            if (err >= 0) ::close(err);
            return fail(std::string("fork failed: ") + std::strerror(errno));
        }
        const std::string display = ":" + std::to_string(n);
        const auto until = Clock::now() + std::chrono::milliseconds(options.readyMs);
        bool ready = false, gone = false;
        while (Clock::now() < until) {
            if (ended(pid)) {
                gone = true;
                break;
            }
            // Answering is not enough: the server that answers must be the one started here.
            if (answers(display) && lockOwner(n) == pid && !ended(pid)) {
                ready = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const std::string words = err >= 0 ? wordsOf(err) : std::string();
        if (err >= 0) ::close(err);
        if (ready) return std::unique_ptr<XDisplay>(new XDisplay(pid, n));
        if (!gone) stop(pid, n);
        reasons += "\n" + display + (gone ? " ended at start" : " never answered") +
                   (words.empty() ? std::string() : ":\n" + words);
    }
    return fail("no X server could be started (" + std::to_string(tries) + " tries)");
}

}  // namespace tavrel::test
