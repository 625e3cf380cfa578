#pragma once

// The head of an HTTP answer, read line by line as the transport hands the lines over, with
// the bounds every answer is held to. Pure: no network, no Qt event loop; the fuzz target and
// the tests drive it with bytes.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "facility/net/transport_error.h"

namespace tavrel::net {

// The largest head accepted, status line and every field line with their line ends counted,
// and the most field lines in it.
inline constexpr std::size_t kMaxHeadBytes = std::size_t{64} << 10;
inline constexpr int kMaxHeadFields = 100;

// One answer's head, as it came.
struct AnswerHead {
    int status = 0;
    // "HTTP/1.1", "HTTP/1.0" or "HTTP/2".
    QByteArray version;
    // The URL that gave this answer (after redirects); filled by the transport.
    QByteArray url;
    // Field lines in order, names as written, values without surrounding white space; a
    // folded continuation line is joined to the field before it with one space.
    HttpHeaders headers;
    // The announced body length (Content-Length), when there is one.
    std::optional<std::int64_t> contentLength;
    // Transfer-Encoding: chunked (the only transfer coding accepted).
    bool chunked = false;

    // The first value of a field (name compared without case), empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool has(const QByteArray& name) const;
};

// Reads the head lines of one exchange: informational answers (100, 102, 103) are passed
// over (their lines count towards the bounds of the head after them), and each final head
// starts the count anew (a redirect's answer, then the next).
class AnswerHeadReader {
public:
    explicit AnswerHeadReader(std::size_t maxBytes = kMaxHeadBytes, int maxFields = kMaxHeadFields);

    enum class Step {
        more,      // the line was taken; the head goes on
        complete,  // the line ended a head that is not informational: head() holds it
        refused,   // the head breaks a bound or cannot be read: refusal() says why
    };
    // One line as it came, line end included ("HTTP/1.1 200 OK\r\n", "Name: value\r\n",
    // "\r\n"). After `refused` every further line is refused.
    Step feed(const char* data, std::size_t size);

    const AnswerHead& head() const { return _head; }
    const QString& refusal() const { return _refusal; }

private:
    Step refuse(QString why);
    bool readStatusLine(const QByteArray& line);
    bool readField(const QByteArray& line);

    std::size_t _maxBytes;
    int _maxFields;
    std::size_t _bytes = 0;
    int _fields = 0;
    bool _inHead = false;
    bool _afterInformational = false;
    AnswerHead _head;
    QString _refusal;
};

}  // namespace tavrel::net
