/*
 * Parses an HTTP answer's head one line at a time. feed keeps running byte and field counts
 * against its bounds, sends the first line of each head to readStatusLine and the lines after it
 * to readField, and on the blank line checks the status and the body framing fields. A refusal is
 * sticky: only the first reason is kept, and every later line is refused. After an informational
 * head the counts are not reset, so the final head's bounds include the informational lines.
 */
#include "facility/net/answer_head.h"

namespace tavrel::net {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A token character of a field name (RFC 9110).
bool isTokenChar(char c) {
    if (isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

// A Content-Length value: digits only, at most 18 of them (below 2^63).
std::optional<std::int64_t> readLength(const QByteArray& value) {
    // Eighteen nines is below the int64 maximum, so the loop cannot overflow. Any sign or other
    // non-digit is refused: "-1" and "12a" give nothing, while "0042" gives 42.
    if (value.isEmpty() || value.size() > 18) return std::nullopt;
    std::int64_t n = 0;
    for (const char c : value) {
        if (!isDigit(c)) return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

QByteArray AnswerHead::header(const QByteArray& name) const {
    // Only the first matching field is seen, and an empty value looks the same as an absent field
    // here; has() tells the two apart.
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

bool AnswerHead::has(const QByteArray& name) const {
    for (const auto& field : headers)
        if (field.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

AnswerHeadReader::AnswerHeadReader(std::size_t maxBytes, int maxFields)
    : _maxBytes(maxBytes), _maxFields(maxFields) {}

AnswerHeadReader::Step AnswerHeadReader::refuse(QString why) {
    // A later refusal never overwrites the cause the caller reads.
    if (_refusal.isEmpty()) _refusal = std::move(why);
    return Step::refused;
}

bool AnswerHeadReader::readStatusLine(const QByteArray& line) {
    // "HTTP/1.1 200 OK": a known version, one space, exactly three digits, then a space or
    // the end. "HTTP/1.1 2000 OK" is no 200.
    const int space = line.indexOf(' ');
    if (space < 0) return false;
    const QByteArray version = line.left(space);
    if (version != "HTTP/1.1" && version != "HTTP/1.0" && version != "HTTP/2" &&
        version != "HTTP/2.0")
        return false;
    const QByteArray rest = line.mid(space + 1);
    // For "HTTP/1.1 404 Not Found", rest is "404 Not Found": three digits, then a space. A bare
    // "HTTP/1.1 200" is accepted too.
    if (rest.size() < 3 || !isDigit(rest[0]) || !isDigit(rest[1]) || !isDigit(rest[2]))
        return false;
    if (rest.size() > 3 && rest[3] != ' ') return false;
    // With a leading zero refused, every accepted code is 100 to 999; the check after the blank
    // line refuses 600 to 999.
    if (rest[0] == '0') return false;
    _head = AnswerHead{};
    _head.version = version == "HTTP/2.0" ? QByteArray("HTTP/2") : version;
    // For "404": 4*100 + 0*10 + 4 = 404.
    _head.status = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
    return true;
}

bool AnswerHeadReader::readField(const QByteArray& line) {
    if (line.startsWith(' ') || line.startsWith('\t')) {
        // A folded continuation of the field before it.
        if (_head.headers.isEmpty()) return false;
        auto& value = _head.headers.last().second;
        const QByteArray more = line.trimmed();
        // "X: a" followed by " b" gives "a b". A continuation that is only white space adds
        // nothing.
        if (!more.isEmpty()) value += (value.isEmpty() ? "" : " ") + more;
        return true;
    }
    const int colon = line.indexOf(':');
    // No colon, or a colon at the start (an empty name), is refused.
    if (colon <= 0) return false;
    const QByteArray name = line.left(colon);
    // The name is not trimmed, so in "Name : v" the space makes the name invalid.
    for (const char c : name)
        if (!isTokenChar(c)) return false;
    const QByteArray value = line.mid(colon + 1).trimmed();
    for (const char c : value)
        if (c == '\0') return false;
    _head.headers.append({name, value});
    return true;
}

AnswerHeadReader::Step AnswerHeadReader::feed(const char* data, std::size_t size) {
    if (!_refusal.isEmpty()) return Step::refused;
    // The first line fed, or the first line after a completed head, is read as a status line.
    const bool statusLine = !_inHead;
    if (statusLine) {
        _inHead = true;
        // Informational answers before a final one count towards its bounds: a server that
        // sends them without end is refused like one head without end.
        if (!_afterInformational) {
            _bytes = 0;
            _fields = 0;
        }
        _afterInformational = false;
    }
    _bytes += size;
    if (_bytes > _maxBytes)
        return refuse(QStringLiteral("the answer's head exceeds ") + QString::number(_maxBytes) +
                      QStringLiteral(" bytes"));
    QByteArray line(data, static_cast<qsizetype>(size));
    // At most one LF and then one CR are cut, so both "\r\n" and a bare "\n" become the blank
    // line.
    if (line.endsWith('\n')) line.chop(1);
    if (line.endsWith('\r')) line.chop(1);

    if (statusLine) {
        if (!readStatusLine(line))
            return refuse(QStringLiteral("the answer's status line cannot be read"));
        return Step::more;
    }
    if (!line.isEmpty()) {
        // The count rises before the line is parsed, so an unreadable line still counts. With the
        // default bound, the 101st field line is refused.
        if (++_fields > _maxFields)
            return refuse(QStringLiteral("the answer's head has more than ") +
                          QString::number(_maxFields) + QStringLiteral(" fields"));
        if (!readField(line))
            return refuse(QStringLiteral("the answer's head holds a line that cannot be read"));
        return Step::more;
    }

    // The blank line: the head is complete.
    _inHead = false;
    const int status = _head.status;
    // For 100, 102 and 103 the reader keeps its counts and waits for the next status line, which
    // replaces this head.
    if (status == 100 || status == 102 || status == 103) {
        _afterInformational = true;
        return Step::more;
    }
    if (status == 101) return refuse(QStringLiteral("a switch of protocols nobody asked for"));
    if (status < 100 || status > 599)
        return refuse(QStringLiteral("the answer's status ") + QString::number(status) +
                      QStringLiteral(" is not an HTTP status"));
    for (const auto& [name, value] : _head.headers) {
        // Repeated Content-Length values must agree: "10" twice gives 10, while "10" and "11" are
        // refused.
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            const std::optional<std::int64_t> n = readLength(value);
            if (!n) return refuse(QStringLiteral("the answer's Content-Length cannot be read"));
            if (_head.contentLength && *_head.contentLength != *n)
                return refuse(QStringLiteral("the answer names two different Content-Length"));
            _head.contentLength = n;
        } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            // Only "chunked" is taken, compared without case after trimming, and only once. A
            // second Transfer-Encoding field is refused even if it also says chunked.
            if (value.trimmed().toLower() != "chunked" || _head.chunked)
                return refuse(QStringLiteral("the transfer coding \"") +
                              QString::fromLatin1(value) + QStringLiteral("\" is not supported"));
            _head.chunked = true;
        }
    }
    // A chunked body's length is told by its chunks, not by a length beside them.
    if (_head.chunked) _head.contentLength.reset();
    return Step::complete;
}

}  // namespace tavrel::net
