#include "platform/linux/top_windows_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/linux/host_runtime_linux.h"

namespace tavrel::platform {

namespace {

// Handles carry their owner's process id above bit 24, so a handle of another instance
// (from an enumeration) can be told apart and its requests sent to that instance.
constexpr int kPidShift = 24;

HWnd ownHandleBase() { return static_cast<HWnd>(::getpid()) << kPidShift; }
bool isOwnHandle(HWnd w) { return (w >> kPidShift) == static_cast<HWnd>(::getpid()); }

struct Registry {
    std::mutex lock;
    HWnd next = ownHandleBase() + 0x100;
    std::map<HWnd, linuxdev::WindowHooks> windows;
};

Registry& registry() {
    static auto* r = new Registry();
    return *r;
}

// Copies the hooks out so none runs under the lock (a hook may reach the registry).
bool hooksOf(HWnd w, linuxdev::WindowHooks& out) {
    Registry& r = registry();
    std::lock_guard g(r.lock);
    const auto it = r.windows.find(w);
    if (it == r.windows.end()) return false;
    out = it->second;
    return true;
}

// ---- Windows of the other instances -------------------------------------------------------
// Each process with top-level windows serves them on "<runtime>/windows-<pid>.sock"
// (the folder is private to the user). One request per connection, one text line:
//   "LIST"                  -> "<handle> <visible> <iconic> <title as hex UTF-8>" lines, "END"
//   "SHOW <handle> <cmd>"   -> "OK <was visible>"
//   "FOREGROUND <handle>"   -> "OK 1"

// How long one side waits for the other's next bytes. The asking instance usually exits
// right after its answer, so a request given up on is an activation lost: the limit only
// guards against an instance that hangs, and a loaded machine stays well inside it. The
// answer to SHOW and FOREGROUND comes once the window has done it (see the hooks).
constexpr int kRemoteTimeoutMs = 10000;

std::string hexOf(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of another instance's hex text; nullopt for anything else (that instance may be
// another build, or not one of ours at all).
std::optional<std::string> bytesOfHex(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]), low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

std::string socketPathFor(const std::string& dir, long pid) {
    return dir + "/windows-" + std::to_string(pid) + ".sock";
}

bool fillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads lines until "END" or an "OK" line, or the peer closes, within the time-out.
std::vector<std::string> readReply(int fd) {
    std::vector<std::string> lines;
    std::string buf;
    char chunk[1024];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kRemoteTimeoutMs) <= 0) break;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buf.append(chunk, static_cast<std::size_t>(n));
        std::size_t nl;
        bool end = false;
        while ((nl = buf.find('\n')) != std::string::npos) {
            lines.push_back(buf.substr(0, nl));
            buf.erase(0, nl + 1);
            if (lines.back() == "END" || lines.back().rfind("OK", 0) == 0) end = true;
        }
        if (end) break;
    }
    return lines;
}

std::vector<std::string> askInstance(long pid, const std::string& request) {
    const auto dir = linuxdev::hostRuntimeDir();
    if (!dir) return {};
    sockaddr_un addr;
    const std::string path = socketPathFor(*dir, pid);
    if (!fillAddress(path, addr)) return {};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    timeval tv{kRemoteTimeoutMs / 1000, (kRemoteTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::vector<std::string> reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        if (writeAll(fd, request + "\n")) reply = readReply(fd);
    } else if (errno == ECONNREFUSED && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        ::unlink(path.c_str());  // left behind by an instance that died
    }
    ::close(fd);
    return reply;
}

std::vector<long> otherInstances() {
    std::vector<long> out;
    const auto dir = linuxdev::hostRuntimeDir();
    if (!dir) return out;
    DIR* d = ::opendir(dir->c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind("windows-", 0) != 0 || name.size() < 14 ||
            name.compare(name.size() - 5, 5, ".sock") != 0)
            continue;
        const long pid = std::atol(name.substr(8, name.size() - 13).c_str());
        if (pid > 0 && pid != ::getpid()) out.push_back(pid);
    }
    ::closedir(d);
    return out;
}

struct RemoteWindow {
    HWnd handle;
    bool visible;
    bool iconic;
    std::u16string title;
};

std::vector<RemoteWindow> remoteWindowsOf(long pid) {
    std::vector<RemoteWindow> out;
    for (const std::string& line : askInstance(pid, "LIST")) {
        if (line == "END") break;
        std::istringstream in(line);
        unsigned long long h = 0;
        int visible = 0, iconic = 0;
        std::string hex;
        if (!(in >> h >> visible >> iconic)) continue;
        in >> hex;
        const std::optional<std::string> title = bytesOfHex(hex);
        if (!title) continue;  // an answer this instance cannot read names no window
        out.push_back(
            {static_cast<HWnd>(h), visible != 0, iconic != 0, linuxdev::utf16FromBytes(*title)});
    }
    return out;
}

int remoteCommand(HWnd window, const std::string& request) {
    const auto reply = askInstance(static_cast<long>(window >> kPidShift), request);
    for (const auto& line : reply) {
        if (line.rfind("OK ", 0) == 0) return std::atoi(line.c_str() + 3);
    }
    return 0;
}

std::string serveRequest(const std::string& request);

// Serves this instance's windows to the others while it has any: started with the first
// registered window and ended (its thread joined, its socket removed) when the last one goes,
// so it never outlives the windows and the application its answers reach. The process's
// exit ends it too. When the last window goes while a request is being served (a hook that
// closed it), the serving thread cannot join itself: it closes its socket after that request
// and ends, and is joined by the next stop or at the exit.
class WindowServer {
public:
    ~WindowServer() { stop(); }

    void start() {
        std::lock_guard g(_lock);
        if (_current) {
            // Still serving the request that ended it: it serves on.
            if (_current->thread.get_id() == std::this_thread::get_id()) {
                _current->endAfterRequest = false;
                return;
            }
            if (!_current->endAfterRequest) return;
            // It ends by itself after its request; a new server takes the socket's name.
            _retired.push_back(std::move(_current));
        }
        const auto dir = linuxdev::hostRuntimeDir();
        if (!dir) return;
        const std::string path = socketPathFor(*dir, ::getpid());
        sockaddr_un addr;
        if (!fillAddress(path, addr)) return;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        int wake[2];
        if (::pipe2(wake, O_CLOEXEC) != 0) {
            ::close(fd);
            return;
        }
        ::unlink(path.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd, 8) != 0) {
            ::close(fd);
            ::close(wake[0]);
            ::close(wake[1]);
            return;
        }
        _path = path;
        auto served = std::make_unique<Served>();
        served->listen = fd;
        served->wakeRead = wake[0];
        served->wakeWrite = wake[1];
        Served* raw = served.get();
        served->thread = std::thread([raw] { serve(*raw); });
        _current = std::move(served);
    }

    void stop() {
        std::unique_ptr<Served> current;
        std::vector<std::unique_ptr<Served>> retired;
        {
            std::lock_guard g(_lock);
            if (_current && _current->thread.get_id() == std::this_thread::get_id()) {
                _current->endAfterRequest = true;
            } else if (_current) {
                current = std::move(_current);
                (void)!::write(current->wakeWrite, "x", 1);
            }
            // A server ended by its own request is joined by any other thread.
            for (auto& r : _retired)
                if (r->thread.get_id() != std::this_thread::get_id())
                    retired.push_back(std::move(r));
            std::erase(_retired, nullptr);
        }
        // Joined without the lock: the serving thread may be in a hook that stops the server.
        for (auto& r : retired) end(*r);
        if (current) {
            end(*current);
            std::lock_guard g(_lock);
            // Unless a new server has taken the name meanwhile.
            if (!_current) ::unlink(_path.c_str());
        }
    }

private:
    struct Served {
        std::thread thread;
        std::atomic<int> listen{-1};  // closed by the thread itself when its request ended it
        int wakeRead = -1, wakeWrite = -1;
        // Set by a stop on the serving thread itself, read by it after the request.
        std::atomic<bool> endAfterRequest{false};
    };

    static void end(Served& s) {
        s.thread.join();
        const int fd = s.listen.exchange(-1);
        if (fd >= 0) ::close(fd);
        ::close(s.wakeRead);
        ::close(s.wakeWrite);
    }

    static void serve(Served& s) {
        const int fd = s.listen.load();
        const int stopFd = s.wakeRead;
        while (true) {
            pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[1].revents) return;
            if (!(p[0].revents & POLLIN)) continue;
            const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
                return;
            }
            std::string request;
            char ch;
            while (request.size() < 256) {
                pollfd q[2] = {{c, POLLIN, 0}, {stopFd, POLLIN, 0}};
                if (::poll(q, 2, kRemoteTimeoutMs) <= 0 || q[1].revents ||
                    ::recv(c, &ch, 1, 0) != 1 || ch == '\n')
                    break;
                request += ch;
            }
            writeAll(c, serveRequest(request));
            ::close(c);
            if (s.endAfterRequest) {
                // Other instances are refused at once rather than left waiting.
                const int own = s.listen.exchange(-1);
                if (own >= 0) ::close(own);
                return;
            }
        }
    }

    std::mutex _lock;
    std::unique_ptr<Served> _current;
    std::vector<std::unique_ptr<Served>> _retired;  // ended by their own request, not joined
    std::string _path;
};

WindowServer& windowServer() {
    static WindowServer server;  // destroyed at exit, which ends its thread
    return server;
}

std::string serveRequest(const std::string& request) {
    std::istringstream in(request);
    std::string verb;
    in >> verb;
    if (verb == "LIST") {
        std::map<HWnd, linuxdev::WindowHooks> all;
        {
            Registry& r = registry();
            std::lock_guard g(r.lock);
            all = r.windows;
        }
        std::string out;
        for (const auto& [h, hooks] : all) {
            const std::u16string title = hooks.title ? hooks.title() : std::u16string();
            out += std::to_string(h) + " " + ((hooks.isVisible && hooks.isVisible()) ? "1" : "0") +
                   " " + ((hooks.isMinimized && hooks.isMinimized()) ? "1" : "0") + " " +
                   hexOf(linuxdev::utf8Of(title)) + "\n";
        }
        return out + "END\n";
    }
    unsigned long long h = 0;
    in >> h;
    linuxdev::WindowHooks hooks;
    if (!hooksOf(static_cast<HWnd>(h), hooks)) return "OK 0\n";
    if (verb == "SHOW") {
        int cmd = 0;
        in >> cmd;
        const bool was = hooks.isVisible && hooks.isVisible();
        if (hooks.show) hooks.show(cmd);
        return was ? "OK 1\n" : "OK 0\n";
    }
    if (verb == "FOREGROUND") {
        if (hooks.bringToForeground) hooks.bringToForeground();
        return "OK 1\n";
    }
    return "OK 0\n";
}

class LinuxTopWindowsApi final : public TopWindowsApi {
public:
    HWnd findWindowW(const char16_t*, const char16_t* title) override {
        if (!title) return 0;
        std::map<HWnd, linuxdev::WindowHooks> all;
        {
            Registry& r = registry();
            std::lock_guard g(r.lock);
            all = r.windows;
        }
        for (const auto& [h, hooks] : all) {
            if (hooks.title && hooks.title() == title) return h;
        }
        for (long pid : otherInstances()) {
            for (const auto& w : remoteWindowsOf(pid)) {
                if (w.title == title) return w.handle;
            }
        }
        return 0;
    }
    std::int32_t enumWindows(EnumWindowsProc proc, std::intptr_t context) override {
        if (!proc) return 0;
        std::vector<HWnd> handles;
        {
            Registry& r = registry();
            std::lock_guard g(r.lock);
            for (const auto& [h, hooks] : r.windows) handles.push_back(h);
        }
        for (long pid : otherInstances()) {
            for (const auto& w : remoteWindowsOf(pid)) {
                std::lock_guard g(_titlesLock);
                _remoteTitles[w.handle] = w.title;
                handles.push_back(w.handle);
            }
        }
        for (HWnd h : handles) {
            if (!proc(h, context)) break;
        }
        return 1;
    }
    std::int32_t getWindowTextA(HWnd window, char* buffer, std::int32_t size) override {
        if (!buffer || size <= 0) return 0;
        std::u16string title;
        if (isOwnHandle(window)) {
            linuxdev::WindowHooks h;
            if (hooksOf(window, h) && h.title) title = h.title();
        } else {
            std::lock_guard g(_titlesLock);
            const auto it = _remoteTitles.find(window);
            if (it != _remoteTitles.end()) title = it->second;
        }
        const std::string text = linuxdev::utf8Of(title);
        const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
        return static_cast<std::int32_t>(n);
    }
    std::int32_t showWindow(HWnd window, std::int32_t command) override {
        if (!isOwnHandle(window))
            return remoteCommand(window,
                                 "SHOW " + std::to_string(window) + " " + std::to_string(command));
        linuxdev::WindowHooks h;
        if (!hooksOf(window, h)) return 0;
        const bool wasVisible = h.isVisible && h.isVisible();
        if (h.show) h.show(command);
        return wasVisible ? 1 : 0;
    }
    std::int32_t isWindowVisible(HWnd window) override {
        if (!isOwnHandle(window)) return remoteFact(window, &RemoteWindow::visible);
        linuxdev::WindowHooks h;
        return hooksOf(window, h) && h.isVisible && h.isVisible() ? 1 : 0;
    }
    std::int32_t isIconic(HWnd window) override {
        if (!isOwnHandle(window)) return remoteFact(window, &RemoteWindow::iconic);
        linuxdev::WindowHooks h;
        return hooksOf(window, h) && h.isMinimized && h.isMinimized() ? 1 : 0;
    }
    std::int32_t setForegroundWindow(HWnd window) override {
        if (!isOwnHandle(window))
            return remoteCommand(window, "FOREGROUND " + std::to_string(window));
        linuxdev::WindowHooks h;
        if (!hooksOf(window, h)) return 0;
        if (h.bringToForeground) h.bringToForeground();
        return 1;
    }
    HWnd setActiveWindow(HWnd window) override {
        linuxdev::WindowHooks h;
        if (!hooksOf(window, h)) return 0;
        if (h.activate) h.activate();
        return window;
    }
    HWnd setFocus(HWnd window) override {
        linuxdev::WindowHooks h;
        if (!hooksOf(window, h)) return 0;
        if (h.focus) h.focus();
        return window;
    }

private:
    static std::int32_t remoteFact(HWnd window, bool RemoteWindow::*fact) {
        for (const auto& w : remoteWindowsOf(static_cast<long>(window >> kPidShift))) {
            if (w.handle == window) return w.*fact ? 1 : 0;
        }
        return 0;
    }
    // Titles of other instances' windows from the latest enumeration (GetWindowTextA).
    std::mutex _titlesLock;
    std::map<HWnd, std::u16string> _remoteTitles;
};

}  // namespace

namespace linuxdev {
HWnd registerTopLevelWindow(WindowHooks hooks) {
    Registry& r = registry();
    std::lock_guard g(r.lock);
    const HWnd h = r.next++;
    r.windows[h] = std::move(hooks);
    windowServer().start();
    return h;
}
void unregisterTopLevelWindow(HWnd window) {
    Registry& r = registry();
    bool none = false;
    {
        std::lock_guard g(r.lock);
        r.windows.erase(window);
        none = r.windows.empty();
    }
    // Not under the registry's lock: the serving thread may be answering from it.
    if (none) windowServer().stop();
}
}  // namespace linuxdev

TopWindowsApi& systemTopWindowsApi() {
    static auto* api = new LinuxTopWindowsApi();
    return *api;
}

}  // namespace tavrel::platform
