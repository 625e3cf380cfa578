#pragma once

// The download's decisions about one answer, as pure functions of what was asked and what
// came: what the head means for the ".part" (written from byte 0, continued, asked again
// without a range, refused) and what the end means for the task (complete, retried, failed).
// Nothing here touches a file, a socket or a clock.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

namespace tavrel::download {

// The default most a download may bring when its task names no size of its own.
inline constexpr std::int64_t kDefaultMaxDownloadBytes = std::int64_t{8} << 30;

struct AnswerHead {
    int status = 0;
    // The status line as it arrived, without its line end; empty when the transport gave
    // only the number.
    QByteArray statusLine;
    std::vector<std::pair<QByteArray, QByteArray>> headers;

    // The first field of that name (case-insensitive), trimmed; empty when absent.
    QByteArray header(QByteArrayView name) const;
    // Every field of that name, in order, trimmed.
    std::vector<QByteArray> all(QByteArrayView name) const;
};

// What the request asked and what was known before its answer.
struct HeadContext {
    std::int64_t requestedFrom = 0;  // "Range: bytes=N-" asked for N > 0, else 0
    QString validator;               // the kept version's, sent as If-Range
    std::int64_t knownTotal = -1;    // the whole file's length, -1 when not known
    bool rangeRestarted = false;     // a refused range has started this download again
    std::int64_t maxBytes = -1;      // the most the file may have; -1 for no bound
};

enum class HeadAction {
    writeWhole,       // the whole file: the ".part" starts again at byte 0
    append,           // the asked part of the kept version: the ".part" goes on
    restartFromZero,  // of no use for the ".part": asked again at once without a range
    refuse,           // the download fails at once
    failAtEnd,        // read to its end, then the download fails
    restartAtEnd,     // read to its end, then asked again without a range
    judgeAtEnd,       // another status: nothing goes to the file, its end decides
};

struct HeadVerdict {
    HeadAction action = HeadAction::judgeAtEnd;
    // Why (refuse, failAtEnd), or what the log says (restartFromZero, restartAtEnd).
    QString text;
    // writeWhole and append: the whole file's length from now on, -1 when not known.
    std::int64_t total = -1;
    // writeWhole: the version's validator (a strong ETag, else Last-Modified), or empty.
    QString validator;
    // refuse: the kept bytes are of no use to a later resume either.
    bool dropsPartial = false;
};

HeadVerdict judgeHead(const HeadContext& asked, const AnswerHead& head);

// How a transfer ended, as the transport tells it.
enum class EndKind {
    answered,          // a head came and its body (when taken) was read as far as it went
    transport,         // resolve, connect, a cut, a reset: worth a retry
    tls,               // the handshake or the peer's certificate failed
    insecureRedirect,  // a redirect away from https
    tooManyRedirects,
    badAnswer,  // a head beyond the limits or one that does not parse
    stopped,    // stopped by the manager
};

struct AnswerEnd {
    EndKind kind = EndKind::answered;
    int status = 0;  // of the last head, 0 when none came
    QString text;
    // The body's end was shown by the server: its length reached, the last chunk, or the
    // TLS close_notify of a body that ends with the connection. A body cut by a bare TCP
    // close proves nothing.
    bool endProven = false;
};

// Why the manager stopped the transfer before its end, if it did.
enum class StopReason {
    none,
    pause,
    cancel,
    connectTimeout,
    stall,
    writeError,       // the file could not be written, or the body went past its bound
    restartFromZero,  // the head was of no use for the ".part"
    refused,          // the head failed the download
};

struct EndContext {
    StopReason stop = StopReason::none;
    QString failure;  // writeError and refused: why
    bool failureDropsPartial = false;
    bool restartAtEnd = false;  // the head asked for it
    QString failAtEnd;          // the head asked for it
    bool writing = false;       // the body went to the ".part"
    std::int64_t written = 0;   // the ".part"'s length, all of it written
    std::int64_t total = -1;    // the whole file's length, -1 when not known
    std::int64_t stallTimeoutMs = 0;
};

enum class EndAction {
    complete,
    retry,  // worth another try from the ".part", when retries are left; failed otherwise
    fail,
    notFound,
    paused,
    canceled,
    restartFromZero,
};

struct EndVerdict {
    EndAction action = EndAction::fail;
    QString text;
    bool dropsPartial = false;  // fail: the kept bytes are of no use to a resume
};

EndVerdict judgeEnd(const EndContext& context, const AnswerEnd& end);

}  // namespace tavrel::download
