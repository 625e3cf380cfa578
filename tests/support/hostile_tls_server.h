#pragma once

// A TLS server on 127.0.0.1 that answers each connection with raw bytes from a script: the
// answers no well-behaved server library would send (a head without end, a body cut without
// close_notify, a redirect that closes its connection). Every connection runs on a thread of
// its own; the destructor unblocks and joins them all.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/test_ca.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace tavrel::test {

class HostileTlsServer;

// One accepted connection, TLS handshake done.
class HostileConnection {
public:
    // The next request's head and body (by its Content-Length); "" once the peer closed.
    std::string readRequest();
    // False once the peer went away or the server stops.
    bool send(std::string_view bytes);
    // Sends `piece` again and again until the peer goes away or the server stops, with `gap`
    // between pieces (a wait the server's stop ends); the bytes that went out.
    std::int64_t sendForever(std::string_view piece,
                             std::chrono::milliseconds gap = std::chrono::milliseconds{0});
    // Waits until the peer closes the connection or the server stops.
    void waitForPeer();
    // TLS close_notify, then the TCP close.
    void closeNotify();
    // The TCP close alone (FIN without close_notify).
    void cut();
    // Which connection of the server this is, from 0.
    int index() const { return _index; }
    bool stopping() const;

private:
    friend class HostileTlsServer;
    HostileConnection(HostileTlsServer& server, SSL* ssl, int fd, int index);
    HostileTlsServer& _server;
    SSL* _ssl;
    int _fd;
    int _index;
    bool _closed = false;
    std::string _pending;
};

class HostileTlsServer {
public:
    using Script = std::function<void(HostileConnection&)>;

    explicit HostileTlsServer(Script script, TestCa::Leaf leaf = TestCa::Leaf::trusted,
                              const TestCa& ca = TestCa::shared());
    ~HostileTlsServer();
    HostileTlsServer(const HostileTlsServer&) = delete;
    HostileTlsServer& operator=(const HostileTlsServer&) = delete;

    int port() const { return _port; }
    // "https://127.0.0.1:<port>" + path
    QByteArray url(const std::string& path = "/") const;
    // The same server named "localhost": another host to the client.
    QByteArray localhostUrl(const std::string& path = "/") const;
    int connections() const { return _accepted.load(); }
    // Every request head read, in order.
    std::vector<std::string> requests() const;
    // The bytes the script's sends got out, over every connection.
    std::int64_t bytesSent() const { return _sent.load(); }

private:
    friend class HostileConnection;
    void acceptLoop();
    void serve(int fd, int index);

    Script _script;
    SSL_CTX* _ctx = nullptr;
    int _listener = -1;
    int _port = 0;
    std::atomic<bool> _stopping{false};
    std::atomic<int> _accepted{0};
    std::atomic<std::int64_t> _sent{0};
    std::thread _acceptor;
    mutable std::mutex _lock;
    std::vector<std::thread> _threads;
    std::vector<int> _fds;
    std::vector<std::string> _requests;
};

}  // namespace tavrel::test
