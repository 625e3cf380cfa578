#pragma once

// A TLS server on 127.0.0.1 that sends whatever bytes a test scripts, for answers no proper
// server library would send: a broken status line, conflicting lengths, a body cut by a bare
// TCP close without the TLS close_notify, a body that never ends. One connection at a time;
// every answer is bounded in size, and the server stops by itself when destroyed.

#include <QString>
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::test {

struct RawReply {
    std::string bytes;  // the head and the body as sent
    // After `bytes`, this many bytes of filler (a body without end, as far as the client
    // cares; the server gives up when the client goes).
    std::size_t filler = 0;
    enum class End {
        closeNotify,  // the TLS close, then the TCP one
        tcpClose,     // a bare TCP close: no close_notify
    } end = End::closeNotify;
};

class RawTlsServer {
public:
    // `script` gets the request number (0, 1, ...) and the request's head as it came.
    using Script = std::function<RawReply(int, const std::string&)>;
    explicit RawTlsServer(Script script);
    ~RawTlsServer();
    RawTlsServer(const RawTlsServer&) = delete;
    RawTlsServer& operator=(const RawTlsServer&) = delete;

    QString url(const std::string& path) const;
    std::vector<std::string> requests() const;
    // The bytes of filler the server got onto the wire (the client took them).
    std::size_t fillerSent() const { return _fillerSent.load(); }

private:
    void run();
    void serveOne(int fd, int index);

    Script _script;
    int _listener = -1;
    int _port = 0;
    void* _ctx = nullptr;
    std::atomic<bool> _stop{false};
    std::atomic<std::size_t> _fillerSent{0};
    mutable std::mutex _m;
    std::vector<std::string> _requests;
    std::thread _thread;
};

}  // namespace tavrel::test
