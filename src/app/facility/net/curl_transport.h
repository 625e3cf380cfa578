#pragma once

// The app's one HTTP transport: every request (REST calls, the catalogue, art, usage reports,
// downloads) goes through a `CurlTransport`, a libcurl multi handle driven by a worker thread
// that the transport owns and joins (libcurl itself is loaded at run time, by that worker: see
// facility/net/curl_library.h). Callers on the UI thread await `fetch`; a caller with its
// own thread (a download's writer) may use `start` with a completion callback instead.
//
// Every transfer is held to one set of bounds, the same for every caller:
// - https only, for the first URL and for every redirect; peer and host name always verified,
//   against the platform's roots (the system's CA list plus the PEM files of the machine's
//   certs/ folder) or the roots a caller hands in; there is no way to switch verification off;
// - an answer head of at most 64 KiB and 100 field lines (`AnswerHeadReader`), so memory stays
//   flat whatever a server sends; a status line that is not HTTP/1.0, HTTP/1.1 or HTTP/2 with
//   three digits, a transfer coding other than chunked, two different Content-Length values
//   and an unasked-for 101 are refused;
// - a connect time for each connection (TCP and TLS), the first and each one a redirect opens;
// - a receive time: no byte for that long once the request is on the wire;
// - an overall deadline (every request but a download body has one) and/or a minimum speed
//   over a window (a download);
// - a body cap, checked against the announced length before the body and against the bytes
//   as they come;
// - a bounded count of redirects (3xx with a Location), followed on a new connection too; the
//   caller sees only the last answer's head;
// - a body whose end is not proven (the announced length reached, the last chunk, or a TLS
//   close_notify for a body delimited by the connection's end, an HTTP/2 stream's end) fails:
//   never a truncated body taken as whole. A TCP close without close_notify proves nothing.
//
// How a download uses it (a sketch; the download manager owns its files, state and texts):
//
//     TransferRequest r;
//     r.url = task.url.toUtf8();
//     r.headers = {{"Range", "bytes=" + QByteArray::number(have) + "-"},
//                  {"If-Range", state.etag}};
//     r.limits.deadline.reset();                       // a body may take as long as it needs
//     r.limits.minimumSpeed = {{1024, 30s}};           // ... as long as it keeps coming
//     r.limits.maxBodyBytes = task.size ? task.size : kStatedLimit;
//     auto control = std::make_shared<TransferControl>();
//     TransferCallbacks cb;
//     cb.onHead = [&](const AnswerHead& h) -> std::optional<QString> {
//         return judgeHead(h.status, h, asked);        // the pure head judgement: a refusal text
//     };                                               // ends the transfer before any body byte
//     cb.onBody = [&](const char* p, std::size_t n) {  // worker thread
//         if (writer.full()) return BodyVerdict::pause; // the writer calls control->resume()
//         writer.push(p, n);                           // once it drained; the same bytes come
//         return BodyVerdict::more;                    // again then
//     };
//     cb.onProgress = [&](std::int64_t got, std::int64_t total) { ... };
//     TransferResult result = co_await CurlTransport::shared().fetch(r, cb, control);
//     // result.error: why it failed (kind and text); result.end: how the end was proven.
//     // A cancel (control->cancel(), from any thread) ends it with TransportErrorKind::cancel.
//
// The callbacks run on the worker thread, one transfer's callbacks never at the same time;
// they must not block for long (every transfer shares the worker) and must not call `fetch`'s
// awaiting side. `start` and TransferControl's methods may be called from any thread.

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "facility/net/answer_head.h"
#include "facility/net/transport_error.h"

namespace tavrel::net {

struct CurlLibrary;

struct TransferLimits {
    // Each connection, from its start until TLS is up.
    std::chrono::milliseconds connectTimeout{5000};
    // No byte of the answer for this long once the request is on the wire (time paused by
    // the body's reader does not count). None: no stall check.
    std::optional<std::chrono::milliseconds> receiveTimeout{std::chrono::milliseconds{10000}};
    // The whole transfer, from its start to the end of the body, redirects included. None
    // only for a download body, which has a minimum speed instead.
    std::optional<std::chrono::milliseconds> deadline{std::chrono::milliseconds{30000}};
    // Fewer than `bytes` body bytes within any `window` after the head ends the transfer
    // (time paused by the reader does not count).
    struct MinimumSpeed {
        std::int64_t bytes = 0;
        std::chrono::milliseconds window{0};
    };
    std::optional<MinimumSpeed> minimumSpeed;
    // The largest body accepted (after content decoding, when asked for).
    std::optional<std::int64_t> maxBodyBytes;
    // Redirects followed at most; one more is a badResponse. 0: none followed.
    int maxRedirects = 5;
    // The head bounds.
    std::size_t maxHeadBytes = kMaxHeadBytes;
    int maxHeadFields = kMaxHeadFields;
};

// The roots a server's certificate must chain to.
struct TrustRoots {
    // The TLS library's own list of the system's roots.
    bool systemRoots = true;
    // More roots, PEM texts one after the other.
    std::string extraPem;

    // The system's roots and the PEM files of the machine's certs/ folder, read once.
    static std::shared_ptr<const TrustRoots> platform();
    bool operator==(const TrustRoots&) const = default;
};

struct TransferRequest {
    QByteArray method = "GET";
    // Absolute, https.
    QByteArray url;
    // Sent as given, in order. The transport adds no Accept or User-Agent of its own, and
    // sends no "Expect: 100-continue".
    HttpHeaders headers;
    // Sent with POST, PUT and PATCH (the Content-Type is among `headers`).
    QByteArray body;
    TransferLimits limits;
    // The platform's when null.
    std::shared_ptr<const TrustRoots> trust;
    // Asks for gzip and deflate and hands over the decoded body; otherwise the body's bytes
    // go over exactly as sent, whatever Content-Encoding they declare.
    bool decodeContent = false;
};

enum class BodyVerdict {
    more,   // the piece was taken
    pause,  // the piece was NOT taken: it comes again, whole, after TransferControl::resume
    stop,   // end the transfer now: it fails with cancel ("stopped by the reader")
};

struct TransferCallbacks {
    // The last answer's head (redirects followed, informational answers passed over), once,
    // before any body byte. A text refuses the answer: the transfer fails with badResponse and
    // that text, and nothing of the body is handed over. Absent: every head is taken.
    std::function<std::optional<QString>(const AnswerHead&)> onHead;
    // Each piece of the body in order; the bytes are valid during the call only. Absent: the
    // body is read and dropped.
    std::function<BodyVerdict(const char* data, std::size_t size)> onBody;
    // After each piece taken: body bytes so far, and the announced length or -1.
    std::function<void(std::int64_t received, std::int64_t total)> onProgress;
};

struct TransferResult {
    // None: an answer came whole (whatever its status: judging it is the caller's).
    std::optional<TransportError> error;
    // The last answer's head; status 0 when no head came.
    AnswerHead head;
    // Body bytes handed over.
    std::int64_t bodyBytes = 0;
    // How the body's end was proven. A transfer that ends without proof fails (error set,
    // connectionError "the body's end was not proven ...") and says `notProven`.
    // `streamEnd`: an HTTP/2 stream's own end.
    enum class End { notProven, length, lastChunk, tlsClose, noBody, streamEnd };
    End end = End::notProven;

    bool ok() const { return !error.has_value(); }
    bool endProven() const { return end != End::notProven; }
};

// A handle on one transfer, shared between its starter and anyone who may stop it. Made by the
// caller before the transfer starts; one control serves one transfer.
class TransferControl {
public:
    TransferControl();
    ~TransferControl();
    TransferControl(const TransferControl&) = delete;
    TransferControl& operator=(const TransferControl&) = delete;

    // Ends the transfer with cancel ("cancelled"); before the start it never starts. Any
    // thread; the completion still comes, once.
    void cancel();
    // Goes on after a `pause` verdict; does nothing when not paused. Any thread.
    void resume();
    bool cancelled() const;

private:
    friend class CurlTransport;
    struct State;
    std::shared_ptr<State> _state;
};

class CurlTransport {
public:
    // Starts the worker thread, which loads the HTTP and TLS libraries (`CurlLibrary::shared`)
    // before its first transfer; when they cannot be loaded, every transfer fails with
    // "libcurl could not be loaded: ..." (TransportErrorKind::other).
    CurlTransport();
    // The same with the libraries `library` returns (called once, on the worker).
    explicit CurlTransport(std::function<const CurlLibrary&()> library);
    // Ends every transfer still running with cancel (their completions run), then joins the
    // worker thread.
    ~CurlTransport();
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    // The process's transport, made at first use. Connections to a host are kept and reused
    // by every transfer with the same TLS roots.
    static CurlTransport& shared();

    // Starts a transfer; `done` runs once on the worker thread when it ends, however it ends.
    // Any thread.
    void start(TransferRequest request, TransferCallbacks callbacks,
               std::function<void(TransferResult)> done,
               std::shared_ptr<TransferControl> control = nullptr);

    // The same, awaited: resumes on the awaiting thread (which runs a Qt event loop).
    QCoro::Task<TransferResult> fetch(TransferRequest request, TransferCallbacks callbacks = {},
                                      std::shared_ptr<TransferControl> control = nullptr);

    // Transfers running now (tests).
    int running() const;
    // How often the worker went to sleep with no transfer in flight (until a command wakes
    // it, never on a timer).
    int idleWaits() const;

private:
    friend class TransferControl;
    struct Core;
    std::shared_ptr<Core> _core;
};

}  // namespace tavrel::net
