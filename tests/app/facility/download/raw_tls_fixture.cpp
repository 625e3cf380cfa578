/*
 * Runs a scripted TLS server on loopback for tests. The constructor loads the test CA's trusted
 * leaf into a server context, binds a listener to a port the kernel picks and starts a thread in
 * run(). run() accepts one connection at a time and passes it to serveOne with a connection number
 * counting from 0. serveOne does the handshake, reads the request head, records it under _m for
 * requests(), asks the script for a reply, then sends its bytes, its filler and its chosen ending.
 * The destructor sets _stop and joins before it closes the listener and frees the context, so no
 * connection is still using either.
 */
#include "raw_tls_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>

#include "support/test_ca.h"

namespace tavrel::test {

RawTlsServer::RawTlsServer(Script script) : _script(std::move(script)) {
    std::signal(SIGPIPE, SIG_IGN);  // a client that goes mid-answer is a case, not a crash
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    const TestCa& ca = TestCa::shared();
    SSL_CTX_use_certificate(ctx, ca.leafCertificate(TestCa::Leaf::trusted));
    SSL_CTX_use_PrivateKey(ctx, ca.leafKey(TestCa::Leaf::trusted));
    _ctx = ctx;
    _listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(_listener, 8);
    socklen_t n = sizeof a;
    ::getsockname(_listener, reinterpret_cast<sockaddr*>(&a), &n);
    // The address was bound with port 0, so the kernel chose the port; reading it back gives the
    // number url() reports.
    _port = ntohs(a.sin_port);
    _thread = std::thread([this] { run(); });
}

RawTlsServer::~RawTlsServer() {
    _stop = true;
    _thread.join();
    ::close(_listener);
    SSL_CTX_free(static_cast<SSL_CTX*>(_ctx));
}

QString RawTlsServer::url(const std::string& path) const {
    return QStringLiteral("https://127.0.0.1:%1").arg(_port) + QString::fromStdString(path);
}

std::vector<std::string> RawTlsServer::requests() const {
    std::lock_guard g(_m);
    return _requests;
}

void RawTlsServer::run() {
    int index = 0;
    while (!_stop) {
        pollfd p{_listener, POLLIN, 0};
        // A 20 ms poll instead of a blocking accept lets the loop see _stop soon after the
        // destructor sets it.
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept(_listener, nullptr, nullptr);
        if (fd < 0) continue;
        timeval t{5, 0};  // a client that stops talking does not hold the server
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
        serveOne(fd, index++);
        ::close(fd);
    }
}

void RawTlsServer::serveOne(int fd, int index) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(_ctx));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
    }
    std::string head;
    char buffer[4096];
    // Reads until the blank line that ends the head, or 64 KiB. A read may carry bytes past the
    // blank line, and they stay in head for the script to see.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !_stop) {
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) break;
        head.append(buffer, std::size_t(got));
    }
    {
        std::lock_guard g(_m);
        _requests.push_back(head);
    }
    const RawReply reply = _script(index, head);
    bool ok = true;
    for (std::size_t at = 0; ok && at < reply.bytes.size();) {
        const int put = SSL_write(ssl, reply.bytes.data() + at,
                                  int(std::min<std::size_t>(reply.bytes.size() - at, 16384)));
        ok = put > 0;
        if (ok) at += std::size_t(put);
    }
    const std::string filler(16384, 'z');
    // Filler goes out in 16 KiB writes until the count is met, a write fails (the client left, or
    // stopped reading for the 5 s send time-out) or the server stops. Only bytes actually written
    // are added to _fillerSent.
    for (std::size_t left = reply.filler; ok && left > 0 && !_stop;) {
        const int put = SSL_write(ssl, filler.data(), int(std::min(left, filler.size())));
        ok = put > 0;
        if (ok) {
            left -= std::size_t(put);
            _fillerSent += std::size_t(put);
        }
    }
    if (ok && reply.end == RawReply::End::closeNotify) SSL_shutdown(ssl);
    ERR_clear_error();
    SSL_free(ssl);  // without SSL_shutdown nothing more goes out: the close is TCP's alone
}

}  // namespace tavrel::test
