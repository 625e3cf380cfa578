#pragma once

// One HTTPS/1.1 GET on a thread of its own, for the download manager's bodies: a TLS socket
// read in blocking mode (a poll and a read per piece, no event loop and no hand-over between
// threads), following redirects to https only, a body by Content-Length, in chunks or up to
// the connection's end. Anything it does not speak (a proxy, another transfer coding, another
// HTTP version) ends as `unsupported` before any body byte is taken, so the caller can ask
// the network layer instead.

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavrel::download {

struct HttpsGetHead {
    int status = 0;
    QByteArray reason;
    QByteArray statusLine;  // as it came, without its line end
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    // The Content-Length of a body sent by length; none for a chunked one or one that ends
    // with the connection.
    std::optional<std::int64_t> contentLength;

    // The first header of that name (case-insensitive), trimmed; empty when absent.
    QByteArray header(QByteArrayView name) const;
};

struct HttpsGetEnd {
    enum class Kind {
        answered,          // the head was taken and its body (if asked for) read to its end
        transport,         // resolve, connect, a cut, a reset: worth a retry
        tls,               // the handshake or the peer's certificate failed
        insecureRedirect,  // a redirect away from https
        tooManyRedirects,
        badAnswer,    // a head beyond the limits or one that does not parse
        unsupported,  // ask the network layer instead (nothing of the body was taken)
        stopped,      // stop() was called, or the body hook refused a piece
    };
    Kind kind = Kind::answered;
    int status = 0;  // of the last head, 0 when none arrived
    QString text;
    bool endProven = false;  // answered: the body's end was shown by a length or the last chunk
};

struct HttpsGetRequest {
    QUrl url;
    // Sent after Host, in this order.
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QSslConfiguration tls;
    int maxRedirects = 50;
    qsizetype pieceSize = 256 * 1024;  // the most handed to the body hook at once
};

// Limits on what the server may send before the body: a status line and header fields of
// 64 KiB in all, at most 100 fields.
inline constexpr qsizetype kMaxHeadBytes = 64 * 1024;
inline constexpr int kMaxHeaderFields = 100;

class HttpsGet {
public:
    // All of them run on the transfer's thread, one at a time, and none once the object is
    // destroyed: a hook that is running then finishes first.
    struct Hooks {
        std::function<void()> sent;  // the request is on the wire
        // The final head (after redirects). The thread then waits for takeBody, skipBody or
        // stop.
        std::function<void(const HttpsGetHead&)> head;
        // A piece of the body; false stops the transfer (it ends as `stopped`). `stop` is set
        // when the transfer is being stopped, for a hook that waits.
        std::function<bool(const char* data, qsizetype size, const std::atomic<bool>& stop)> body;
        std::function<void(const HttpsGetEnd&)> ended;  // last
    };

    HttpsGet(HttpsGetRequest request, Hooks hooks);
    // Abandons the transfer: no hook runs after it returns. The thread ends by itself soon
    // after (it is joined when already done, else left to end alone).
    ~HttpsGet();
    HttpsGet(const HttpsGet&) = delete;
    HttpsGet& operator=(const HttpsGet&) = delete;

    // After `head`: read the body into the body hook, or end at once without it.
    void takeBody();
    void skipBody();
    // Ends the transfer soon (within a poll's slice); `ended` still comes, as `stopped`.
    void stop();

    struct State;

private:
    std::shared_ptr<State> _state;
};

}  // namespace tavrel::download
