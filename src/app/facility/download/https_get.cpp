/*
 * Fetches one URL over HTTP/1.1 with TLS on a detached thread of its own, with every blocking
 * socket wait cut into 20 ms slices, so a stop flag set from any thread ends it within a slice.
 * HttpsGet and its thread share a State by shared_ptr. The thread resolves the host, connects,
 * does the handshake, sends the GET, reads the head and follows redirects. It then reports through
 * the hooks in the order sent, head, body pieces and ended, and after head it waits for the
 * owner's takeBody or skipBody. On Windows the fetch ends at once as unsupported.
 */
#include "facility/download/https_get.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QSslSocket>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#ifndef Q_OS_WIN
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tavrel::download {

namespace {

// How long a blocking wait runs before it looks at the stop flag again.
constexpr int kSliceMs = 20;

using Kind = HttpsGetEnd::Kind;

// Status stays 0 where no answer's head was read.
HttpsGetEnd endOf(Kind kind, QString text, int status = 0) {
    return HttpsGetEnd{kind, status, std::move(text)};
}

}  // namespace

// Field names match case-insensitively and the first match wins; an absent field and an empty
// value both give an empty array, which the redirect and coding checks treat alike.
QByteArray HttpsGetHead::header(QByteArrayView name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

// Owned jointly by HttpsGet and the fetching thread, so it outlives whichever lets go first.
// stopping is read by every sliced wait; m, changed and decision carry the owner's choice on the
// body to the waiting thread.
struct HttpsGet::State {
    HttpsGetRequest request;
    Hooks hooks;
    std::atomic<bool> stopping{false};

    // Held while a hook runs; the destructor takes it to know none runs or will.
    std::mutex hookLock;
    // Set by the destructor with hookLock held; from then on call() runs no hook.
    bool abandoned = false;

    std::mutex m;
    std::condition_variable changed;
    // Moves away from none only once: takeBody and skipBody set it only while it is still none, so
    // the first call wins.
    enum class Decision { none, take, skip } decision = Decision::none;
    bool done = false;

    // Runs the hook unless the owner is gone.
    template <typename F>
    bool call(F&& f) {
        // A false return lets fetch end as stopped with the text abandoned, rather than going on
        // with nobody to take the bytes.
        std::lock_guard g(hookLock);
        if (abandoned) return false;
        f();
        return true;
    }

    void run();
    HttpsGetEnd fetch();
};

namespace {

// The bytes of one connection: what arrived and was not used yet, and the way to more.
class Reader {
public:
    // The buffer has a fixed size and never grows, so its size caps both the head and any single
    // piece handed to the body hook.
    Reader(QSslSocket& socket, const std::atomic<bool>& stop, qsizetype size)
        : _socket(socket), _stop(stop), _buffer(static_cast<std::size_t>(size)) {}

    enum class Got { data, closed, stopped, error };

    // The unused bytes lie between _begin and _end; consume only moves _begin, so callers pass at
    // most size().
    const char* data() const { return _buffer.data() + _begin; }
    std::size_t size() const { return _end - _begin; }
    void consume(std::size_t n) { _begin += n; }
    QString error() const { return _socket.errorString(); }

    // Adds what arrives to the unused bytes (at least one byte unless not `data`).
    Got more() {
        // Space is made only when the end of the buffer is reached: with every byte used both
        // offsets go back to 0, otherwise the unused tail moves to the front. Example: a 16-byte
        // buffer with _begin 10 and _end 16 moves 6 bytes down, leaving _end 6 and room for 10.
        if (_begin == _end) _begin = _end = 0;
        if (_end == _buffer.size()) {
            if (_begin == 0) return Got::error;  // full: the caller's limits come first
            std::memmove(_buffer.data(), _buffer.data() + _begin, _end - _begin);
            _end -= _begin;
            _begin = 0;
        }
        for (;;) {
            if (_stop.load(std::memory_order_relaxed)) return Got::stopped;
            // Bytes Qt already holds are read before any wait or state check, so a close right
            // after the last bytes still gives them up first.
            if (_socket.bytesAvailable() > 0) {
                const qint64 n =
                    _socket.read(_buffer.data() + _end, static_cast<qint64>(_buffer.size() - _end));
                if (n > 0) {
                    _end += static_cast<std::size_t>(n);
                    return Got::data;
                }
                if (n < 0) return Got::error;
            }
            if (_socket.state() != QAbstractSocket::ConnectedState) return closedOrError();
            // A wait that times out while still connected is only a quiet slice and loops back to
            // the stop check; any other failed wait ends as closed or error.
            if (!_socket.waitForReadyRead(kSliceMs)) {
                if (_socket.bytesAvailable() > 0) continue;
                if (_socket.state() == QAbstractSocket::ConnectedState &&
                    _socket.error() == QAbstractSocket::SocketTimeoutError)
                    continue;  // a slice passed in silence
                return closedOrError();
            }
        }
    }

private:
    // A RemoteHostClosedError or an UnknownSocketError counts as a close, which a body without
    // length or chunks takes as its end; any other error fails the read.
    Got closedOrError() {
        const auto e = _socket.error();
        return e == QAbstractSocket::RemoteHostClosedError ||
                       e == QAbstractSocket::UnknownSocketError
                   ? Got::closed
                   : Got::error;
    }

    QSslSocket& _socket;
    const std::atomic<bool>& _stop;
    std::vector<char> _buffer;
    std::size_t _begin = 0, _end = 0;
};

#ifndef Q_OS_WIN
// A TCP connection to one of the addresses, waited for in slices so that a stop ends it.
// -1 with `why` when none answered.
int connectTcp(const QList<QHostAddress>& addresses, quint16 port, const std::atomic<bool>& stop,
               QString* why) {
    *why = QStringLiteral("no address");
    // Addresses are tried in order, and why keeps the latest failure, so it names the last
    // address's error, or says no address when none was IPv4 or IPv6.
    for (const QHostAddress& address : addresses) {
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            auto* in = reinterpret_cast<sockaddr_in*>(&storage);
            in->sin_family = AF_INET;
            in->sin_port = htons(port);
            in->sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof(sockaddr_in);
        } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(port);
            const Q_IPV6ADDR a = address.toIPv6Address();
            std::memcpy(&in6->sin6_addr, &a, sizeof a);
            length = sizeof(sockaddr_in6);
        } else {
            continue;
        }
        // A non-blocking socket makes connect return at once, so the wait can be sliced on poll;
        // CLOEXEC keeps the descriptor out of child processes.
        const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            *why = QString::fromLocal8Bit(std::strerror(errno));
            continue;
        }
        int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&storage), length);
        // EINPROGRESS means the connection goes on in the background: writability shows it has
        // finished, and SO_ERROR tells whether it succeeded.
        if (rc != 0 && errno == EINPROGRESS) {
            for (;;) {
                if (stop.load(std::memory_order_relaxed)) {
                    ::close(fd);
                    *why = QStringLiteral("stopped");
                    return -1;
                }
                pollfd p{fd, POLLOUT, 0};
                const int ready = ::poll(&p, 1, kSliceMs);
                // An interrupted poll and a slice with no event both loop back to the stop check.
                if (ready < 0 && errno == EINTR) continue;
                if (ready == 0) continue;
                int error = 0;
                socklen_t size = sizeof error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
                rc = error == 0 ? 0 : -1;
                // errno takes SO_ERROR's value so the strerror text after the loop names the
                // connect failure.
                errno = error;
                break;
            }
        }
        // On success the descriptor, still non-blocking, is returned open to the caller; a failed
        // one is closed before the next address is tried.
        if (rc == 0) return fd;
        *why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
    }
    return -1;
}
#endif

// "HTTP/1.1 200 OK" and its header fields, within the limits. The head ends with the empty
// line, which is not part of `text`.
std::optional<HttpsGetEnd> parseHead(QByteArrayView text, HttpsGetHead* head) {
    // Splits on LF and drops a trailing CR from each line, so both CRLF and bare LF endings are
    // taken.
    const auto lines = QByteArray(text.data(), text.size()).split('\n');
    if (lines.isEmpty()) return endOf(Kind::badAnswer, QStringLiteral("an empty answer"));
    QByteArray status = lines.front();
    if (status.endsWith('\r')) status.chop(1);
    if (!status.startsWith("HTTP/")) return endOf(Kind::badAnswer, QStringLiteral("not HTTP"));
    // An HTTP/2 or later status line ends as unsupported rather than as a bad answer.
    if (!status.startsWith("HTTP/1.")) return endOf(Kind::unsupported, QString::fromLatin1(status));
    const qsizetype space = status.indexOf(' ');
    // Room is needed for a space and three digits after it. Example: HTTP/1.1 200 OK has its space
    // at 8 and length 15, so the status is 200 and the reason, from index 13, is OK.
    if (space < 0 || status.size() < space + 4)
        return endOf(Kind::badAnswer, QStringLiteral("a bad status line"));
    bool ok = false;
    head->status = status.mid(space + 1, 3).toInt(&ok);
    // Anything but a number from 100 to 999 is refused; toInt fails on a field such as 2x0.
    if (!ok || head->status < 100 || head->status > 999)
        return endOf(Kind::badAnswer, QStringLiteral("a bad status line"));
    head->reason = status.mid(space + 5).trimmed();
    head->statusLine = status;
    head->headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r')) line.chop(1);
        // Empty lines are skipped rather than taken as the head's end, since the caller has
        // already cut off the terminating blank line.
        if (line.isEmpty()) continue;
        if (line.front() == ' ' || line.front() == '\t')
            return endOf(Kind::badAnswer, QStringLiteral("a folded header line"));
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) return endOf(Kind::badAnswer, QStringLiteral("a bad header line"));
        if (static_cast<int>(head->headers.size()) >= kMaxHeaderFields)
            return endOf(Kind::badAnswer,
                         QStringLiteral("more than %1 header fields").arg(kMaxHeaderFields));
        // Names and values are trimmed; only the first colon splits, so a value may hold colons.
        head->headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    head->contentLength.reset();
    // Every Content-Length field must parse as a non-negative number and all must agree: 10 and 10
    // give 10, while 10 and 12 fail.
    for (const auto& [key, value] : head->headers) {
        if (key.compare("Content-Length", Qt::CaseInsensitive) != 0) continue;
        const std::int64_t n = value.toLongLong(&ok);
        if (!ok || n < 0 || (head->contentLength && *head->contentLength != n))
            return endOf(Kind::badAnswer, QStringLiteral("a bad Content-Length"));
        head->contentLength = n;
    }
    return std::nullopt;
}

}  // namespace

// Each turn of the outer loop is one connection: a redirect goes round again with the resolved
// URL, and every other outcome returns. The TLS settings are copied so that the request's own stay
// as given.
HttpsGetEnd HttpsGet::State::fetch() {
#ifdef Q_OS_WIN
    return endOf(Kind::unsupported, QStringLiteral("no direct transfer on this system"));
#else
    QUrl url = request.url;
    QSslConfiguration tls = request.tls;
    // Certificates are always checked; only HTTP/1.1 is spoken.
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
    for (int redirects = 0;; ++redirects) {
        // This is checked on every turn, so both the first URL and every redirect target must be
        // https.
        if (url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0)
            return endOf(Kind::insecureRedirect,
                         QStringLiteral("redirect to %1 is not https").arg(url.toString()));
        const QString host = url.host();
        const auto port = static_cast<quint16>(url.port(443));
        QList<QHostAddress> addresses;
        // A literal address skips the lookup; a name goes through QHostInfo::fromName, which
        // blocks without looking at the stop flag, hence the check right after.
        if (QHostAddress literal; literal.setAddress(host)) {
            addresses.push_back(literal);
        } else {
            const QHostInfo info = QHostInfo::fromName(host);
            if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
                return endOf(Kind::transport,
                             QStringLiteral("host %1 not found: %2").arg(host, info.errorString()));
            addresses = info.addresses();
        }
        if (stopping) return endOf(Kind::stopped, QStringLiteral("stopped"));
        QString why;
        const int fd = connectTcp(addresses, port, stopping, &why);
        if (fd < 0) {
            if (stopping) return endOf(Kind::stopped, QStringLiteral("stopped"));
            return endOf(Kind::transport, QStringLiteral("connecting to %1: %2").arg(host, why));
        }
        QSslSocket socket;
        socket.setProxy(QNetworkProxy::NoProxy);
        socket.setSslConfiguration(tls);
        socket.setPeerVerifyName(host);
        // Qt buffers at most one piece from the socket, so reading does not run far ahead of the
        // body hook.
        socket.setReadBufferSize(request.pieceSize);
        // QSslSocket takes over the descriptor only on success; on failure it is still this code's
        // to close.
        if (!socket.setSocketDescriptor(fd)) {
            ::close(fd);
            return endOf(Kind::transport, socket.errorString());
        }
        socket.startClientEncryption();
        // The handshake is waited for in slices: a handshake error or a lost connection ends the
        // fetch at once, while a plain timeout loops.
        while (!socket.isEncrypted()) {
            if (stopping) return endOf(Kind::stopped, QStringLiteral("stopped"));
            if (socket.waitForEncrypted(kSliceMs)) break;
            if (!socket.sslHandshakeErrors().isEmpty() ||
                socket.error() == QAbstractSocket::SslHandshakeFailedError)
                return endOf(Kind::tls, socket.errorString());
            if (socket.state() != QAbstractSocket::ConnectedState)
                return endOf(Kind::transport, socket.errorString());
        }

        // The request target is the encoded path, or / when it is empty, plus the query; Host
        // carries the port only when it is not 443, as in host:8443.
        QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
        if (path.isEmpty()) path = "/";
        if (url.hasQuery()) path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
        QByteArray text =
            "GET " + path + " HTTP/1.1\r\nHost: " + url.host(QUrl::FullyEncoded).toLatin1();
        if (port != 443) text += ':' + QByteArray::number(port);
        text += "\r\n";
        for (const auto& [key, value] : request.headers) text += key + ": " + value + "\r\n";
        // With Connection: close the server closes after the answer, so a body with neither length
        // nor chunks ends at the close, and each redirect takes a new connection.
        text += "Connection: close\r\n\r\n";
        socket.write(text);
        // A failed write wait ends the fetch only when the connection is gone; a timeout with
        // bytes still pending loops.
        while (socket.bytesToWrite() > 0) {
            if (stopping) return endOf(Kind::stopped, QStringLiteral("stopped"));
            if (!socket.waitForBytesWritten(kSliceMs) &&
                socket.state() != QAbstractSocket::ConnectedState)
                return endOf(Kind::transport, socket.errorString());
        }
        // sent runs only once every request byte has left Qt's buffer.
        if (!call([&] {
                if (hooks.sent) hooks.sent();
            }))
            return endOf(Kind::stopped, QStringLiteral("abandoned"));

        // The head, and with it perhaps the first bytes of the body.
        Reader reader(socket, stopping, std::max<qsizetype>(request.pieceSize, kMaxHeadBytes + 4));
        HttpsGetHead head;
        for (;;) {
            qsizetype headEnd = -1;
            for (;;) {
                const QByteArrayView seen(reader.data(), static_cast<qsizetype>(reader.size()));
                // The search starts at the front of the unused bytes, and interim heads were
                // consumed, so only the current head is searched.
                headEnd = seen.indexOf("\r\n\r\n");
                if (headEnd >= 0) break;
                if (seen.size() > kMaxHeadBytes)
                    return endOf(
                        Kind::badAnswer,
                        QStringLiteral("an answer's head beyond %1 bytes").arg(kMaxHeadBytes));
                const Reader::Got got = reader.more();
                if (got == Reader::Got::stopped)
                    return endOf(Kind::stopped, QStringLiteral("stopped"));
                if (got != Reader::Got::data)
                    return endOf(Kind::transport,
                                 QStringLiteral("the connection ended before the answer: ") +
                                     reader.error());
            }
            // One read may bring a whole head past the limit at once, and the loop above checks
            // the limit only while no end has been found.
            if (headEnd > kMaxHeadBytes)
                return endOf(Kind::badAnswer,
                             QStringLiteral("an answer's head beyond %1 bytes").arg(kMaxHeadBytes));
            // On a parse failure the end carries whatever status was read before it failed.
            if (auto bad = parseHead(QByteArrayView(reader.data(), headEnd), &head)) {
                bad->status = head.status;
                return *bad;
            }
            reader.consume(static_cast<std::size_t>(headEnd + 4));
            // A 101 would switch protocols, which this code does not speak; other 1xx heads, such
            // as 100, are dropped and the next head is read.
            if (head.status == 101)
                return endOf(Kind::unsupported, QStringLiteral("HTTP 101"), 101);
            if (head.status >= 200) break;  // 100 and the like come before the answer
        }
        const int s = head.status;
        const QByteArray location = head.header("Location");
        // Only these codes with a non-empty Location redirect; a 3xx without one goes to the hooks
        // as the answer.
        if ((s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && !location.isEmpty()) {
            // maxRedirects is how many are followed: with 2 the third redirect ends as
            // tooManyRedirects, and with 0 none is followed.
            if (redirects >= request.maxRedirects)
                return endOf(Kind::tooManyRedirects,
                             QStringLiteral("more than %1 redirects").arg(request.maxRedirects), s);
            // Location is resolved against the current URL, so a relative one keeps its scheme,
            // host and port.
            url = url.resolved(QUrl::fromEncoded(location));
            continue;  // a new connection: this one is closed as the socket goes
        }
        const QByteArray coding = head.header("Transfer-Encoding").toLower();
        // Only exactly chunked is taken, so a list such as gzip, chunked ends as unsupported; a
        // chunked answer's Content-Length is ignored.
        const bool chunked = coding == "chunked";
        if (!coding.isEmpty() && !chunked)
            return endOf(Kind::unsupported,
                         QStringLiteral("transfer coding ") + QString::fromLatin1(coding), s);
        if (chunked) head.contentLength.reset();
        // Bytes are handed on as they arrive, undecoded, so only an identity content coding is
        // allowed.
        const QByteArray encoding = head.header("Content-Encoding").toLower();
        if (!encoding.isEmpty() && encoding != "identity")
            return endOf(Kind::unsupported,
                         QStringLiteral("content coding ") + QString::fromLatin1(encoding), s);

        // The owner sees the head and answers with takeBody or skipBody; until then the thread
        // waits in slices, so a stop still ends it.
        if (!call([&] { hooks.head(head); }))
            return endOf(Kind::stopped, QStringLiteral("abandoned"), s);
        {
            std::unique_lock g(m);
            while (decision == Decision::none && !stopping)
                changed.wait_for(g, std::chrono::milliseconds(kSliceMs));
        }
        if (stopping) return endOf(Kind::stopped, QStringLiteral("stopped"), s);
        // A skip ends as answered without reading the body; the connection closes when the socket
        // goes out of scope.
        if (decision == Decision::skip) return endOf(Kind::answered, {}, s);

        // The body, piece by piece to the hook.
        bool refused = false;
        // Hands the first n unused bytes to the body hook and consumes them whether it took them
        // or not; a false from the hook, or an owner gone, marks the body refused and the loops
        // stop.
        const auto hand = [&](std::size_t n) {
            bool ok = false;
            if (!call([&] { ok = hooks.body(reader.data(), static_cast<qsizetype>(n), stopping); }))
                ok = false;
            reader.consume(n);
            if (!ok) refused = true;
            return ok;
        };
        // A stop seen by the reader ends as stopped; any other end of data is a transport failure
        // naming where it happened.
        const auto cut = [&](Reader::Got got, const QString& where) {
            if (got == Reader::Got::stopped)
                return endOf(Kind::stopped, QStringLiteral("stopped"), s);
            return endOf(Kind::transport, where + QStringLiteral(": ") + reader.error(), s);
        };
        // Example: with Content-Length 10 and 4 body bytes read along with the head, those 4 are
        // handed first, then at most the 6 left, so bytes past the body are never handed.
        if (head.contentLength) {
            std::int64_t left = *head.contentLength;
            while (left > 0) {
                if (reader.size() == 0) {
                    const Reader::Got got = reader.more();
                    if (got != Reader::Got::data)
                        return cut(got, QStringLiteral("the connection ended %1 bytes before the "
                                                       "body's end")
                                            .arg(left));
                }
                const auto n = static_cast<std::size_t>(
                    std::min<std::int64_t>(left, static_cast<std::int64_t>(reader.size())));
                if (!hand(n)) break;
                left -= static_cast<std::int64_t>(n);
            }
        } else if (chunked) {
            // "<hex size>[;extension]\r\n<bytes>\r\n" ..., "0\r\n", trailer fields, "\r\n".
            const auto line = [&](QByteArray* out) -> std::optional<HttpsGetEnd> {
                // Reads one line up to CRLF and consumes it with its CRLF; more than 4096 bytes
                // without one is refused.
                for (;;) {
                    const QByteArrayView seen(reader.data(), static_cast<qsizetype>(reader.size()));
                    const qsizetype end = seen.indexOf("\r\n");
                    if (end >= 0) {
                        *out = seen.first(end).toByteArray();
                        reader.consume(static_cast<std::size_t>(end + 2));
                        return std::nullopt;
                    }
                    if (seen.size() > 4096)
                        return endOf(Kind::badAnswer, QStringLiteral("a chunk line too long"), s);
                    const Reader::Got got = reader.more();
                    if (got != Reader::Got::data)
                        return cut(got, QStringLiteral("the connection ended inside the chunks"));
                }
            };
            for (;;) {
                QByteArray sizeLine;
                if (auto e = line(&sizeLine)) return *e;
                // Extensions after a semicolon are ignored, and at most 15 hex digits keep the
                // size within int64: 1a;name=x gives 26.
                const qsizetype semicolon = sizeLine.indexOf(';');
                if (semicolon >= 0) sizeLine.truncate(semicolon);
                bool ok = false;
                const std::int64_t size = sizeLine.trimmed().toLongLong(&ok, 16);
                if (!ok || size < 0 || sizeLine.trimmed().size() > 15)
                    return endOf(Kind::badAnswer, QStringLiteral("a bad chunk size"), s);
                // A zero size marks the last chunk: trailer lines are read and dropped up to the
                // empty line, at most kMaxHeaderFields of them.
                if (size == 0) {
                    for (int fields = 0;; ++fields) {
                        QByteArray trailer;
                        if (auto e = line(&trailer)) return *e;
                        if (trailer.isEmpty()) break;
                        if (fields >= kMaxHeaderFields)
                            return endOf(Kind::badAnswer, QStringLiteral("too many trailers"), s);
                    }
                    break;
                }
                std::int64_t left = size;
                while (left > 0 && !refused) {
                    if (reader.size() == 0) {
                        const Reader::Got got = reader.more();
                        if (got != Reader::Got::data)
                            return cut(got, QStringLiteral("the connection ended inside a chunk"));
                    }
                    const auto n = static_cast<std::size_t>(
                        std::min<std::int64_t>(left, static_cast<std::int64_t>(reader.size())));
                    if (!hand(n)) break;
                    left -= static_cast<std::int64_t>(n);
                }
                if (refused) break;
                // The chunk's data must be followed directly by CRLF; anything else there means
                // the chunk ran longer than its size line said.
                QByteArray empty;
                if (auto e = line(&empty)) return *e;
                if (!empty.isEmpty())
                    return endOf(Kind::badAnswer, QStringLiteral("a chunk longer than its size"),
                                 s);
            }
        } else {
            // Neither a length nor chunks: the body ends with the connection.
            for (;;) {
                // Without a length or chunks, only a close marks the end; a read error or a stop
                // still fails.
                if (reader.size() == 0) {
                    const Reader::Got got = reader.more();
                    if (got == Reader::Got::closed) break;
                    if (got != Reader::Got::data)
                        return cut(got, QStringLiteral("the connection failed"));
                }
                // Each piece is whatever the reader holds, at most one buffer.
                if (!hand(reader.size())) break;
            }
        }
        // A refused body also ends as stopped, so the owner does not take it as complete.
        if (refused || stopping) return endOf(Kind::stopped, QStringLiteral("stopped"), s);
        HttpsGetEnd answered = endOf(Kind::answered, {}, s);
        // A length reached or the last chunk shows the end; a connection's close read through
        // the socket does not tell a TLS close from a bare TCP one.
        answered.endProven = head.contentLength.has_value() || chunked;
        return answered;
    }
#endif
}

// ended runs last, unless the owner is gone, and done is set under m after it.
void HttpsGet::State::run() {
    const HttpsGetEnd end = fetch();
    call([&] {
        if (hooks.ended) hooks.ended(end);
    });
    std::lock_guard g(m);
    done = true;
}

// The thread holds its own shared_ptr to State and is detached, so the fetch may go on briefly
// after this object is gone, though then it sees stopping and runs no hook.
HttpsGet::HttpsGet(HttpsGetRequest request, Hooks hooks) : _state(std::make_shared<State>()) {
    _state->request = std::move(request);
    _state->hooks = std::move(hooks);
    std::thread([state = _state] {
#ifndef Q_OS_WIN
        pthread_setname_np(pthread_self(), "downloadGet");
#endif
        state->run();
    }).detach();
}

HttpsGet::~HttpsGet() {
    // The stop is set before hookLock is taken, so a body hook waiting on the stop flag it was
    // handed returns; the thread is not joined.
    _state->stopping = true;
    _state->changed.notify_all();
    std::lock_guard g(_state->hookLock);  // a running hook ends first (within a slice)
    _state->abandoned = true;
}

// The first of takeBody and skipBody wins, and a later call changes nothing; the notify wakes the
// wait after the head now rather than at the next slice.
void HttpsGet::takeBody() {
    {
        std::lock_guard g(_state->m);
        if (_state->decision == State::Decision::none) _state->decision = State::Decision::take;
    }
    _state->changed.notify_all();
}

void HttpsGet::skipBody() {
    {
        std::lock_guard g(_state->m);
        if (_state->decision == State::Decision::none) _state->decision = State::Decision::skip;
    }
    _state->changed.notify_all();
}

// Works from any thread: every sliced wait sees it within about 20 ms, the blocking host lookup
// excepted, and the end still goes through ended unless the owner is gone.
void HttpsGet::stop() {
    _state->stopping = true;
    _state->changed.notify_all();
}

}  // namespace tavrel::download
