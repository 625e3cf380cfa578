// The windows of other instances, as the Linux backend asks them over each instance's
// socket: answers it cannot read name no window, and this instance serves its own windows
// only while it has any.

#include "platform/linux/top_windows_linux.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/seam/top_windows.h"
#include "support/temp_reaper.h"
#include "support/thread_end_mark.h"

namespace tavrel::test {
namespace {

using namespace tavrel::platform;

// A private runtime folder for the sockets, so no running instance is asked.
class RuntimeFolder {
public:
    RuntimeFolder() {
        std::string templ =
            (std::filesystem::temp_directory_path() / "tavrel-runtime-XXXXXX").string();
        if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        path = templ;
        removeWhenProcessEnds(path);
        if (const char* old = std::getenv("TAVREL_RUNTIME_DIR")) saved = old;
        ::setenv("TAVREL_RUNTIME_DIR", path.c_str(), 1);
    }
    ~RuntimeFolder() {
        if (saved.empty())
            ::unsetenv("TAVREL_RUNTIME_DIR");
        else
            ::setenv("TAVREL_RUNTIME_DIR", saved.c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path, saved;
};

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

bool canConnect(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un addr = addressOf(path);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Another instance (process 1 as far as the socket's name goes) that answers every request
// with the same text.
class Peer {
public:
    Peer(const std::string& dir, std::string answer) : _answer(std::move(answer)) {
        _fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un addr = addressOf(dir + "/windows-1.sock");
        EXPECT_EQ(::bind(_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(_fd, 8), 0);
        _thread = std::thread([this] {
            for (;;) {
                const int c = ::accept(_fd, nullptr, nullptr);
                if (c < 0) return;  // shut down
                char buf[256];
                (void)!::recv(c, buf, sizeof buf, 0);
                (void)!::send(c, _answer.data(), _answer.size(), MSG_NOSIGNAL);
                ::close(c);
            }
        });
    }
    ~Peer() {
        ::shutdown(_fd, SHUT_RDWR);
        _thread.join();
        ::close(_fd);
    }

private:
    std::string _answer;
    int _fd = -1;
    std::thread _thread;
};

// A peer's window list is outside input: a title that is not hex (another build, or not one
// of ours) names no window, and asking never throws, so a second start can still end with
// its exit code.
TEST(OtherInstances, AnAnswerThatIsNotHexNamesNoWindow) {
    RuntimeFolder runtime;
    const struct {
        const char* name;
        std::string answer;
        HWnd found;  // for the title "Peer"
    } cases[] = {
        {"a readable title", "4096 1 0 50656572\nEND\n", 4096},
        {"letters that are no hex digits", "4096 1 0 zz\nEND\n", 0},
        {"an odd number of digits", "4096 1 0 50656\nEND\n", 0},
        {"a sign inside", "4096 1 0 -1\nEND\n", 0},
        {"the bad one beside a good one", "4097 1 0 zz\n4096 1 0 50656572\nEND\n", 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer(runtime.path, c.answer);
        HWnd found = 1;
        EXPECT_NO_THROW(found = systemTopWindowsApi().findWindowW(nullptr, u"Peer"));
        EXPECT_EQ(found, c.found);
        std::filesystem::remove(runtime.path + "/windows-1.sock");
    }
}

// This instance's socket is served while it has a window, and the serving thread ends
// (and the socket goes) with the last one, before the windows and the application it
// answers from are gone.
TEST(OwnWindows, TheServerLivesWithTheWindows) {
    RuntimeFolder runtime;
    const std::string socket = runtime.path + "/windows-" + std::to_string(::getpid()) + ".sock";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        linuxdev::WindowHooks hooks;
        hooks.title = [] { return std::u16string(u"Own"); };
        const HWnd first = linuxdev::registerTopLevelWindow(hooks);
        const HWnd second = linuxdev::registerTopLevelWindow(hooks);
        EXPECT_TRUE(canConnect(socket));
        linuxdev::unregisterTopLevelWindow(first);
        EXPECT_TRUE(canConnect(socket));
        linuxdev::unregisterTopLevelWindow(second);
        EXPECT_FALSE(std::filesystem::exists(socket));
        EXPECT_FALSE(canConnect(socket));
    }
}

// Asks this instance's socket as another instance would and returns the whole answer.
std::string ask(const std::string& socket, const std::string& request) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un addr = addressOf(socket);
    std::string answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[256];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
    }
    ::close(fd);
    return answer;
}

// A request whose hook closes the last window ends the server on its own thread, which
// cannot join itself: the thread keeps what it serves with until its request is answered,
// then ends, and the next stop joins it instead of leaving it to run on.
TEST(OwnWindows, AServerEndedByItsOwnRequestIsJoinedByTheNextStop) {
    RuntimeFolder runtime;
    const std::string socket = runtime.path + "/windows-" + std::to_string(::getpid()) + ".sock";
    std::mutex m;
    std::condition_variable cv;
    bool inHook = false, release = false;
    HWnd own = 0;
    linuxdev::WindowHooks closing;
    bool socketKeptWhileServing = false;
    closing.show = [&](int) {
        markThisThread();
        linuxdev::unregisterTopLevelWindow(own);
        // What the serving thread still uses stays until it is done with it.
        socketKeptWhileServing = std::filesystem::exists(socket);
        std::unique_lock l(m);
        inHook = true;
        cv.notify_all();
        cv.wait(l, [&] { return release; });
    };
    own = linuxdev::registerTopLevelWindow(closing);
    const int endedBefore = markedThreadsEnded();

    std::string answer;
    std::thread peer([&] { answer = ask(socket, "SHOW " + std::to_string(own) + " 5\n"); });
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return inHook; }));
    }
    // Another window comes and goes on another thread while the request is still served.
    std::thread other([] {
        linuxdev::WindowHooks plain;
        plain.title = [] { return std::u16string(u"Other"); };
        linuxdev::unregisterTopLevelWindow(linuxdev::registerTopLevelWindow(plain));
    });
    {
        std::lock_guard l(m);
        release = true;
    }
    cv.notify_all();
    other.join();
    EXPECT_TRUE(socketKeptWhileServing);
    EXPECT_EQ(markedThreadsEnded() - endedBefore, 1);
    peer.join();
    EXPECT_EQ(answer, "OK 0\n");
    EXPECT_FALSE(std::filesystem::exists(socket));
}

}  // namespace
}  // namespace tavrel::test
