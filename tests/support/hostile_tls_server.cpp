/*
 * Binds a loopback listener on a kernel-chosen port and starts an accept thread, which gives each
 * connection its own thread that runs the TLS handshake and then the test's script on a
 * HostileConnection. Connections share the server's stopping flag, byte counter and request log;
 * reads and writes give up once stopping is set, and the destructor sets it, then shuts down the
 * listener and each live socket so blocked calls return, then joins the threads.
 */
#include "support/hostile_tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace tavrel::test {

namespace {

// A wait the server's stop cuts short, in slices.
void pause(const std::atomic<bool>& stopping, std::chrono::milliseconds gap) {
    // Sleeps in polls of at most 21 ms, checking the flag between them: a 50 ms gap runs as 21, 21
    // and 9 ms slices, and a stop ends the wait within one slice.
    const auto until = std::chrono::steady_clock::now() + gap;
    while (!stopping.load() && std::chrono::steady_clock::now() < until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        ::poll(nullptr, 0, static_cast<int>(std::min<std::int64_t>(left.count(), 20) + 1));
    }
}

}  // namespace

HostileConnection::HostileConnection(HostileTlsServer& server, SSL* ssl, int fd, int index)
    : _server(server), _ssl(ssl), _fd(fd), _index(index) {}

bool HostileConnection::stopping() const { return _server._stopping.load(); }

std::string HostileConnection::readRequest() {
    std::string& buf = _pending;
    char chunk[16384];
    for (;;) {
        // Bytes past one request stay in _pending for the next call, so pipelined requests come
        // back one at a time.
        const auto headEnd = buf.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            std::size_t length = 0;
            std::string head = buf.substr(0, headEnd + 4);
            std::string lower = head;
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const auto at = lower.find("\r\ncontent-length:");
            // 17 is the length of "\r\ncontent-length:"; the value is read from the original head,
            // so "Content-Length: 12" returns the request once 12 body bytes follow the blank
            // line, and no such header means an empty body.
            if (at != std::string::npos) length = std::stoul(head.substr(at + 17));
            if (buf.size() >= headEnd + 4 + length) {
                std::string request = buf.substr(0, headEnd + 4 + length);
                buf.erase(0, headEnd + 4 + length);
                std::lock_guard guard(_server._lock);
                _server._requests.push_back(head);
                return request;
            }
        }
        if (_closed || stopping()) return {};
        const int n = SSL_read(_ssl, chunk, sizeof chunk);
        // A failed or zero read marks the connection closed; later reads and sends then return at
        // once without touching TLS.
        if (n <= 0) {
            _closed = true;
            return {};
        }
        buf.append(chunk, static_cast<std::size_t>(n));
    }
}

bool HostileConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (_closed || stopping()) return false;
        const int n = SSL_write(_ssl, bytes.data(),
                                static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
        if (n <= 0) {
            _closed = true;
            return false;
        }
        // Counts bytes as TLS took them, so bytesSent can include part of a large piece whose
        // later write failed.
        _server._sent.fetch_add(n);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::int64_t HostileConnection::sendForever(std::string_view piece, std::chrono::milliseconds gap) {
    std::int64_t sent = 0;
    while (send(piece)) {
        // Only pieces that went out whole are counted: with a 100-byte piece, three sends and then
        // a failure return 300.
        sent += static_cast<std::int64_t>(piece.size());
        if (gap.count() > 0) pause(_server._stopping, gap);
    }
    return sent;
}

void HostileConnection::waitForPeer() {
    char chunk[4096];
    while (!_closed && !stopping()) {
        // Discards what the peer sends; a stop is noticed only when a read returns, which the
        // destructor forces by shutting the socket down.
        if (SSL_read(_ssl, chunk, sizeof chunk) <= 0) _closed = true;
    }
}

void HostileConnection::closeNotify() {
    // close_notify is skipped once a read or write has failed; the descriptor itself is closed by
    // serve.
    if (!_closed) SSL_shutdown(_ssl);
    _closed = true;
    ::shutdown(_fd, SHUT_RDWR);
}

void HostileConnection::cut() {
    _closed = true;
    ::shutdown(_fd, SHUT_RDWR);
}

HostileTlsServer::HostileTlsServer(Script script, TestCa::Leaf leaf, const TestCa& ca)
    : _script(std::move(script)) {
    std::signal(SIGPIPE, SIG_IGN);  // a peer gone shows as a failed write, not a signal
    _ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(_ctx, ca.leafCertificate(leaf));
    SSL_CTX_use_PrivateKey(_ctx, ca.leafKey(leaf));
    // HTTP/1.1 only: what these scripts write.
    SSL_CTX_set_alpn_select_cb(
        _ctx,
        [](SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
           unsigned int inlen, void*) -> int {
            // Offers only http/1.1; when the client lists nothing compatible the callback answers
            // NOACK and the handshake goes on without ALPN.
            static const unsigned char http11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
            unsigned char* selected = nullptr;
            if (SSL_select_next_proto(&selected, outlen, http11, sizeof http11, in, inlen) !=
                OPENSSL_NPN_NEGOTIATED)
                return SSL_TLSEXT_ERR_NOACK;
            *out = selected;
            return SSL_TLSEXT_ERR_OK;
        },
        nullptr);

    _listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(_listener, 16) != 0)
        throw std::runtime_error("hostile server: cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(_listener, reinterpret_cast<sockaddr*>(&addr), &len);
    _port = ntohs(addr.sin_port);
    _acceptor = std::thread([this] { acceptLoop(); });
}

HostileTlsServer::~HostileTlsServer() {
    // The listener shutdown makes accept fail so the acceptor ends; once it is joined no thread or
    // descriptor can be added, so the live sockets can be shut down and their threads joined.
    _stopping = true;
    ::shutdown(_listener, SHUT_RDWR);
    if (_acceptor.joinable()) _acceptor.join();
    {
        std::lock_guard guard(_lock);
        for (const int fd : _fds) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : _threads) t.join();
    ::close(_listener);
    SSL_CTX_free(_ctx);
}

QByteArray HostileTlsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + QByteArray::number(_port) + QByteArray::fromStdString(path);
}

QByteArray HostileTlsServer::localhostUrl(const std::string& path) const {
    return "https://localhost:" + QByteArray::number(_port) + QByteArray::fromStdString(path);
}

std::vector<std::string> HostileTlsServer::requests() const {
    std::lock_guard guard(_lock);
    return _requests;
}

void HostileTlsServer::acceptLoop() {
    for (;;) {
        const int fd = ::accept(_listener, nullptr, nullptr);
        if (fd < 0) return;  // the listener was shut down
        if (_stopping) {
            ::close(fd);
            return;
        }
        // A small send buffer: what the script got out is close to what the client read.
        const int sndbuf = 64 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Indexes follow accept order from 0, and connections() counts accepts whose handshake
        // failed too.
        const int index = _accepted.fetch_add(1);
        std::lock_guard guard(_lock);
        _fds.push_back(fd);
        _threads.emplace_back([this, fd, index] { serve(fd, index); });
    }
}

void HostileTlsServer::serve(int fd, int index) {
    SSL* ssl = SSL_new(_ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        HostileConnection connection(*this, ssl, fd, index);
        _script(connection);
        // A script that returns without closing ends with close_notify, so an abrupt end must come
        // from cut().
        if (!connection._closed) connection.closeNotify();
    }
    SSL_free(ssl);
    // Closing and removing the descriptor under the lock keeps the destructor from shutting down a
    // number already closed and reused.
    std::lock_guard guard(_lock);
    ::close(fd);
    std::erase(_fds, fd);
}

}  // namespace tavrel::test
