/*
 * Decides what one HTTP answer means for a download, in two steps. judgeHead checks the head's
 * status line, its framing, its Content-Range and its validator against what the request asked,
 * and picks what happens to the ".part" and to the body. The caller carries the head verdict's
 * restartAtEnd and failAtEnd back in the EndContext. judgeEnd then weighs the manager's stop
 * reason, those head requests, how the transport ended, the status and the bytes written, and
 * decides whether the download completes, retries or fails. Both judges read only their arguments.
 */
#include "facility/download/download_judge.h"

#include <QList>
#include <optional>

namespace tavrel::download {

namespace {

// An empty text is not a number, so decimal refuses an empty field.
bool allDigits(QByteArrayView s) {
    if (s.isEmpty()) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A decimal number of at most 18 digits (no sign, no blanks), else none.
std::optional<std::int64_t> decimal(QByteArrayView s) {
    // At most 18 digits keeps the value below 10^18, well under the int64 limit, so the loop
    // cannot overflow. Leading zeros pass: "007" gives 7.
    if (!allDigits(s) || s.size() > 18) return std::nullopt;
    std::int64_t v = 0;
    for (const char c : s) v = v * 10 + (c - '0');
    return v;
}

// "HTTP/1.1 200 OK", "HTTP/2 200": a version, one blank, exactly three digits, then a blank
// and a reason, or the end.
bool goodStatusLine(QByteArrayView line, int status) {
    if (!line.startsWith("HTTP/")) return false;
    qsizetype i = 5;
    const auto digit = [&](qsizetype at) {
        return at < line.size() && line[at] >= '0' && line[at] <= '9';
    };
    // Only a one-digit major version with an optional ".digit" passes. "HTTP/1.1" puts i at 8 on
    // the blank, "HTTP/2" puts it at 6, and "HTTP/10" is refused at the blank check.
    if (!digit(i)) return false;
    ++i;
    if (i < line.size() && line[i] == '.') {
        if (!digit(i + 1)) return false;
        i += 2;
    }
    if (i >= line.size() || line[i] != ' ') return false;
    ++i;
    if (!digit(i) || !digit(i + 1) || !digit(i + 2)) return false;
    // Worked through for "HTTP/1.1 404 Not Found": the digits at 9, 10 and 11 give 404, which must
    // equal the status the transport reported.
    const int code = (line[i] - '0') * 100 + (line[i + 1] - '0') * 10 + (line[i + 2] - '0');
    i += 3;
    // "200OK" is refused, while "HTTP/2 200" with nothing after the code passes.
    if (i < line.size() && line[i] != ' ') return false;
    return code == status;
}

// The list elements of every field of that name ("a, b" and a second field "c": a, b, c).
std::vector<QByteArray> elements(const AnswerHead& head, QByteArrayView name) {
    std::vector<QByteArray> out;
    for (const QByteArray& value : head.all(name))
        for (const QByteArray& part : value.split(',')) out.push_back(part.trimmed());
    return out;
}

struct Framing {
    QString refusal;           // not empty: the head's framing cannot be trusted
    std::int64_t length = -1;  // the body's announced length, -1 when none
    bool chunked = false;
};

Framing framingOf(const AnswerHead& head) {
    Framing f;
    const std::vector<QByteArray> codings = elements(head, "Transfer-Encoding");
    if (!codings.empty()) {
        // Only chunked is spoken: any other coding (gzip, say) would reach the file as it
        // came, which is not the file.
        if (codings.size() != 1 || codings.front().compare("chunked", Qt::CaseInsensitive) != 0) {
            QList<QByteArray> joined(codings.begin(), codings.end());
            f.refusal = QStringLiteral("the transfer coding \"%1\" is not spoken")
                            .arg(QString::fromLatin1(joined.join(", ")));
            return f;
        }
        // Returns before Content-Length is read, so the length stays -1 and the chunks themselves
        // mark the body's end.
        f.chunked = true;  // a Content-Length beside it does not count
        return f;
    }
    std::optional<std::int64_t> length;
    for (const QByteArray& value : elements(head, "Content-Length")) {
        const auto v = decimal(value);
        if (!v) {
            f.refusal =
                QStringLiteral("a bad Content-Length \"%1\"").arg(QString::fromLatin1(value));
            return f;
        }
        // Repeated equal values, such as "5, 5" or two fields of 5, are accepted as one length.
        if (length && *length != *v) {
            f.refusal = QStringLiteral("two different Content-Length values (%1 and %2)")
                            .arg(*length)
                            .arg(*v);
            return f;
        }
        length = v;
    }
    if (length) f.length = *length;
    return f;
}

// "bytes 100-199/300": the first and last byte and the total (-1 for "*").
struct ContentRange {
    std::int64_t first = 0, last = 0, total = -1;
};

// Worked through for "bytes 100-199/300": after "bytes" and its blank come "100-199/300", with the
// dash at 3 and the slash at 7. That gives first 100, last 199 and total 300. "bytes=0-1/2" is
// refused because a blank or tab must follow "bytes".
std::optional<ContentRange> contentRange(QByteArray value) {
    value = value.trimmed();
    if (value.size() < 6 || value.left(5).compare("bytes", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    value = value.mid(5);
    if (value.isEmpty() || (value[0] != ' ' && value[0] != '\t')) return std::nullopt;
    value = value.trimmed();
    const qsizetype dash = value.indexOf('-');
    const qsizetype slash = value.indexOf('/');
    // A dash at 0 means no first byte, and a slash right after the dash means no last byte. A
    // missing slash gives -1, which is refused.
    if (dash <= 0 || slash <= dash + 1) return std::nullopt;
    const auto first = decimal(QByteArrayView(value).first(dash));
    const auto last = decimal(QByteArrayView(value).sliced(dash + 1, slash - dash - 1));
    const QByteArrayView totalText = QByteArrayView(value).sliced(slash + 1);
    if (!first || !last || *last < *first) return std::nullopt;
    ContentRange r{*first, *last, -1};
    if (totalText != "*") {
        const auto total = decimal(totalText);
        // The last byte must lie inside the total: "0-299/300" passes and "0-300/300" is refused.
        if (!total || *last >= *total) return std::nullopt;
        r.total = *total;
    }
    return r;
}

// A weak ETag ("W/...") is passed over for Last-Modified. The ETag keeps its quotes, and the
// caller compares the text exactly. The result is empty when neither field gives a value.
QString validatorOf(const AnswerHead& head) {
    const QByteArray etag = head.header("ETag");
    if (!etag.isEmpty() && !etag.startsWith("W/")) return QString::fromLatin1(etag);
    return QString::fromLatin1(head.header("Last-Modified"));
}

QString beyondBound(std::int64_t announced, std::int64_t most) {
    return QStringLiteral("the answer announces %1 bytes, more than the %2 allowed")
        .arg(announced)
        .arg(most);
}

// dropsPartial is set only for a size bound, which makes the kept bytes worthless to any later
// resume too.
HeadVerdict refuse(QString why, bool dropsPartial = false) {
    HeadVerdict v;
    v.action = HeadAction::refuse;
    v.text = std::move(why);
    v.dropsPartial = dropsPartial;
    return v;
}

// A restart never drops anything by itself, because the caller starts the ".part" again from byte
// 0.
HeadVerdict restart(QString why) {
    HeadVerdict v;
    v.action = HeadAction::restartFromZero;
    v.text = std::move(why);
    return v;
}

}  // namespace

// Only the first match counts, even when later fields of the same name differ.
QByteArray AnswerHead::header(QByteArrayView name) const {
    for (const auto& [key, value] : headers)
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0) return value.trimmed();
    return {};
}

std::vector<QByteArray> AnswerHead::all(QByteArrayView name) const {
    std::vector<QByteArray> out;
    for (const auto& [key, value] : headers)
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            out.push_back(value.trimmed());
    return out;
}

HeadVerdict judgeHead(const HeadContext& asked, const AnswerHead& head) {
    const int status = head.status;
    // The status line is checked only when the transport supplied one, and its code must match the
    // status number.
    if (status < 100 || status > 599 ||
        (!head.statusLine.isEmpty() && !goodStatusLine(head.statusLine, status)))
        return refuse(QStringLiteral("a bad status line \"%1\"")
                          .arg(QString::fromLatin1(head.statusLine.left(200))));
    // Framing is judged before the status, so contradictory lengths refuse even an error page.
    const Framing framing = framingOf(head);
    if (!framing.refusal.isEmpty()) return refuse(framing.refusal);

    if (status == 206) {
        // A 206 only makes sense as the answer to an asked range, and requestedFrom is 0 when none
        // was asked.
        if (asked.requestedFrom == 0)
            return refuse(QStringLiteral("HTTP 206 without a range asked for"));
        const QByteArray rangeText = head.header("Content-Range");
        const auto range = contentRange(rangeText);
        const QString shown = QString::fromLatin1(rangeText.left(200));
        if (!range || range->first != asked.requestedFrom)
            return restart(QStringLiteral("range answer %1 does not continue at %2, starting again")
                               .arg(shown)
                               .arg(asked.requestedFrom));
        // "*" keeps the total known from the first answer; a stated total must be that one.
        std::int64_t total = range->total;
        if (total < 0) {
            total = asked.knownTotal >= 0 ? asked.knownTotal : range->last + 1;
        } else if (asked.knownTotal >= 0 && total != asked.knownTotal) {
            return restart(
                QStringLiteral("range answer %1 of another length than %2, starting again")
                    .arg(shown)
                    .arg(asked.knownTotal));
        }
        // The range asked runs to the end of the file: an answer that stops short of it, or
        // whose length is not its range's, would leave the ".part" short or spliced.
        if (range->last + 1 != total)
            return restart(
                QStringLiteral("range answer %1 does not reach the end at %2, starting again")
                    .arg(shown)
                    .arg(total));
        // For the range 100-199, any Content-Length must be exactly 100.
        if (framing.length >= 0 && framing.length != range->last - range->first + 1)
            return restart(
                QStringLiteral("range answer %1 with a Content-Length of %2, starting again")
                    .arg(shown)
                    .arg(framing.length));
        // A server that honours Range but not If-Range sends the asked bytes of whatever
        // version it has now: only the kept version's validator may continue the ".part".
        const QString validator = validatorOf(head);
        // The kept validator must match the new one as exact text, so a changed or missing ETag
        // starts the download again.
        if (validator != asked.validator)
            return restart(QStringLiteral("range answer of another version (") +
                           (validator.isEmpty() ? QStringLiteral("no validator") : validator) +
                           QStringLiteral(", kept ") + asked.validator +
                           QStringLiteral("), starting again"));
        // The bound is checked against the whole file, not just the range still to come.
        if (asked.maxBytes >= 0 && total > asked.maxBytes)
            return refuse(beyondBound(total, asked.maxBytes), true);
        HeadVerdict v;
        v.action = HeadAction::append;
        v.total = total;
        v.validator = asked.validator;
        return v;
    }
    if (status == 200) {
        // A length of -1 (chunked, or no Content-Length) never exceeds the bound, so an unknown
        // length passes this check.
        if (asked.maxBytes >= 0 && framing.length > asked.maxBytes)
            return refuse(beyondBound(framing.length, asked.maxBytes), true);
        HeadVerdict v;
        v.action = HeadAction::writeWhole;
        // May be -1, in which case judgeEnd needs the server's own sign of the body's end.
        v.total = framing.length;
        v.validator = validatorOf(head);
        return v;
    }
    if (status == 416) {
        HeadVerdict v;
        // Without a range asked, a 416 is a plain failure. After one range restart, a second 416
        // fails. Otherwise the download restarts once from byte 0, and the caller sets
        // rangeRestarted for the next request.
        if (asked.requestedFrom == 0) {
            v.action = HeadAction::failAtEnd;
            v.text = QStringLiteral("HTTP 416 without a range asked for");
        } else if (asked.rangeRestarted) {
            v.action = HeadAction::failAtEnd;
            v.text = QStringLiteral("HTTP 416, the range was refused again");
        } else {
            v.action = HeadAction::restartAtEnd;
            v.text = QStringLiteral("range refused, starting again");
        }
        return v;
    }
    // The default verdict is judgeAtEnd with empty text. Redirect-free 3xx, 4xx and 5xx answers
    // land here and are judged by judgeEnd.
    return HeadVerdict{};  // judged at its end; its body is not written
}

EndVerdict judgeEnd(const EndContext& c, const AnswerEnd& end) {
    const auto verdict = [](EndAction a, QString text, bool drops = false) {
        return EndVerdict{a, std::move(text), drops};
    };
    // The manager's own stop comes first, so a pause or cancel wins over whatever the answer said.
    switch (c.stop) {
    case StopReason::pause:
        return verdict(EndAction::paused, QStringLiteral("paused"));
    case StopReason::cancel:
        return verdict(EndAction::canceled, QStringLiteral("canceled"));
    case StopReason::connectTimeout:
        return verdict(EndAction::retry, QStringLiteral("connect time-out"));
    case StopReason::stall:
        return verdict(EndAction::retry, QStringLiteral("no data for %1 ms").arg(c.stallTimeoutMs));
    case StopReason::writeError:
    case StopReason::refused:
        // writeError and refused both carry the manager's text and its choice about dropping the
        // kept bytes.
        return verdict(EndAction::fail, c.failure, c.failureDropsPartial);
    case StopReason::restartFromZero:
        return verdict(EndAction::restartFromZero, {});
    case StopReason::none:
        break;
    }
    // The head's requests come after the manager's stop and before the transport error. A 416
    // restart therefore wins even over a cut connection.
    if (c.restartAtEnd) return verdict(EndAction::restartFromZero, {});
    if (!c.failAtEnd.isEmpty()) return verdict(EndAction::fail, c.failAtEnd);
    const int status = end.status;
    // Only transport faults retry. TLS, redirect, bad-answer and stopped endings fail at once.
    switch (end.kind) {
    case EndKind::answered:
        break;
    case EndKind::transport:
        return verdict(EndAction::retry, end.text);
    case EndKind::tls:
    case EndKind::insecureRedirect:
    case EndKind::tooManyRedirects:
    case EndKind::badAnswer:
    case EndKind::stopped:
        return verdict(EndAction::fail, end.text);
    }
    const QString http = end.text.isEmpty()
                             ? QStringLiteral("HTTP %1").arg(status)
                             : QStringLiteral("HTTP %1, %2").arg(status).arg(end.text);
    // 404 has its own outcome and is checked before the general 4xx failure. Any status of 500 or
    // above is retried.
    if (status == 404) return verdict(EndAction::notFound, http);
    if (status >= 500) return verdict(EndAction::retry, http);
    if (status >= 400) return verdict(EndAction::fail, http);
    // 1xx and 3xx codes, along with 2xx codes other than 200 and 206, reach here.
    if (status != 200 && status != 206) {
        // 201, 202, 204, 304, a 300 without a place to go: none of them carries the file.
        return verdict(EndAction::fail, QStringLiteral("HTTP %1 is not a download").arg(status));
    }
    // Worked through for a total of 300 with 250 bytes written: this gives a retry with "the body
    // ended at 250 of 300 bytes", and the ".part" is continued.
    if (c.total >= 0 && c.written != c.total)
        return verdict(
            EndAction::retry,
            QStringLiteral("the body ended at %1 of %2 bytes").arg(c.written).arg(c.total));
    // Without a length known, only the server's own sign of the end makes the file whole.
    if (c.total < 0 && !end.endProven)
        return verdict(
            EndAction::retry,
            QStringLiteral("the body ended at %1 bytes without a sign of its end").arg(c.written));
    return verdict(EndAction::complete, QStringLiteral("complete"));
}

}  // namespace tavrel::download
