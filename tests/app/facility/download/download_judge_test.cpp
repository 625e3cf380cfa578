/*
 * Checks the two verdicts of the download judge, each a function from plain inputs to an action.
 * judgeHead weighs a response head against what the request asked for and what was known from a
 * kept ".part": the start offset, the validator, the known total and a size bound. judgeEnd weighs
 * how an answer ended against the bytes written and the expected total. Both tests walk a table of
 * named cases under SCOPED_TRACE, so a failed expectation names its case and prints the verdict's
 * own text. Refusals must also carry a reason and the expected dropsPartial flag.
 */
#include "facility/download/download_judge.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrel {
namespace {

using download::AnswerEnd;
using download::AnswerHead;
using download::EndAction;
using download::EndContext;
using download::EndKind;
using download::HeadAction;
using download::HeadContext;
using download::StopReason;

// Builds an AnswerHead from a status, header pairs and an optional raw status line. The pairs are
// moved in as given, in order and with their own case, so repeated or differently cased names
// reach the judge unchanged; the duplicate-length cases rely on this.
AnswerHead head(int status, std::vector<std::pair<QByteArray, QByteArray>> fields,
                QByteArray statusLine = {}) {
    AnswerHead h;
    h.status = status;
    h.statusLine = std::move(statusLine);
    h.headers = std::move(fields);
    return h;
}

// What a head means for the ".part", by what was asked and what was known before it.
TEST(DownloadJudge, HeadsAgainstWhatWasAskedAndKnown) {
    // A resume from byte 153597 of a 307200-byte file. The only range that continues it is "bytes
    // 153597-307199/307200", because a Content-Range end is the last byte's index, which is the
    // total minus one.
    constexpr std::int64_t kTotal = 307200, kFrom = 153597;
    // fresh keeps HeadContext's defaults, as for a request that asked for no range. resuming asks
    // from kFrom with the kept ETag "v1" and the total learnt in the earlier run.
    HeadContext fresh;
    HeadContext resuming;
    resuming.requestedFrom = kFrom;
    resuming.validator = QStringLiteral("\"v1\"");
    resuming.knownTotal = kTotal;
    // The same resume with no total known. Here -1 stands for an unknown total, as the expected
    // totals of bodies without a length show.
    HeadContext resumingUnknown = resuming;
    resumingUnknown.knownTotal = -1;
    // A bound of 1000 bytes. A Content-Length of exactly 1000 is written; anything longer is
    // refused before a byte arrives, and the verdict asks for the partial file to be dropped.
    HeadContext bounded;
    bounded.maxBytes = 1000;
    const QByteArray etag = "\"v1\"";
    struct Case {
        const char* name;
        HeadContext asked;
        AnswerHead head;
        HeadAction action;
        std::int64_t total = -2;  // checked when not -2
        // Checked only for refusals, where the verdict must say whether the ".part" goes.
        bool dropsPartial = false;
    };
    // For a 206, the range must start where asked, end at total minus one, agree with any
    // Content-Length and match the kept validator; any mismatch restarts from zero instead of
    // splicing two versions. With "*", the total comes from what was known, or from the range when
    // nothing was: an end of 153606 plus one gives 153607.
    const Case cases[] = {
        {"200 by length", fresh, head(200, {{"Content-Length", "5"}}, "HTTP/1.1 200 OK"),
         HeadAction::writeWhole, 5},
        {"200 without a reason", fresh, head(200, {{"Content-Length", "5"}}, "HTTP/1.1 200"),
         HeadAction::writeWhole, 5},
        {"200 over HTTP/2", fresh, head(200, {}, "HTTP/2 200"), HeadAction::writeWhole, -1},
        {"a four-digit status read as 200", fresh,
         head(200, {{"Content-Length", "5"}}, "HTTP/1.1 2000 OK"), HeadAction::refuse},
        {"a status line that is not the number", fresh, head(200, {}, "HTTP/1.1 404 OK"),
         HeadAction::refuse},
        {"two equal lengths", fresh, head(200, {{"Content-Length", "5"}, {"content-length", "5"}}),
         HeadAction::writeWhole, 5},
        {"two different lengths", fresh,
         head(200, {{"Content-Length", "5"}, {"Content-Length", "6"}}), HeadAction::refuse},
        {"two lengths in one field", fresh, head(200, {{"Content-Length", "5, 6"}}),
         HeadAction::refuse},
        {"a signed length", fresh, head(200, {{"Content-Length", "-5"}}), HeadAction::refuse},
        {"chunked", fresh, head(200, {{"Transfer-Encoding", "chunked"}}), HeadAction::writeWhole,
         -1},
        {"chunked beside a length", fresh,
         head(200, {{"Transfer-Encoding", "Chunked"}, {"Content-Length", "5"}}),
         HeadAction::writeWhole, -1},
        {"gzip, chunked", fresh, head(200, {{"Transfer-Encoding", "gzip, chunked"}}),
         HeadAction::refuse},
        {"gzip and chunked in two fields", fresh,
         head(200, {{"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}}),
         HeadAction::refuse},
        {"a length beyond the bound", bounded, head(200, {{"Content-Length", "1099511627776"}}),
         HeadAction::refuse, -2, true},
        {"a length at the bound", bounded, head(200, {{"Content-Length", "1000"}}),
         HeadAction::writeWhole, 1000},
        {"206 of the kept version", resuming,
         head(206, {{"Content-Range", "bytes 153597-307199/307200"}, {"ETag", etag}}),
         HeadAction::append, kTotal},
        {"206 with * keeps the known total", resuming,
         head(206, {{"Content-Range", "bytes 153597-307199/*"}, {"ETag", etag}}),
         HeadAction::append, kTotal},
        {"206 with * ending short of the known total", resuming,
         head(206, {{"Content-Range", "bytes 153597-153606/*"}, {"ETag", etag}}),
         HeadAction::restartFromZero},
        {"206 with * and no total known: its range's end", resumingUnknown,
         head(206, {{"Content-Range", "bytes 153597-153606/*"}, {"ETag", etag}}),
         HeadAction::append, 153607},
        {"206 of another total", resuming,
         head(206, {{"Content-Range", "bytes 153597-199999/200000"}, {"ETag", etag}}),
         HeadAction::restartFromZero},
        {"206 ending short of its total", resuming,
         head(206, {{"Content-Range", "bytes 153597-153606/307200"}, {"ETag", etag}}),
         HeadAction::restartFromZero},
        {"206 whose length is not its range's", resuming,
         head(206, {{"Content-Range", "bytes 153597-307199/307200"},
                    {"Content-Length", "10"},
                    {"ETag", etag}}),
         HeadAction::restartFromZero},
        {"206 elsewhere", resuming,
         head(206, {{"Content-Range", "bytes 0-307199/307200"}, {"ETag", etag}}),
         HeadAction::restartFromZero},
        {"206 backwards", resuming,
         head(206, {{"Content-Range", "bytes 153597-100/307200"}, {"ETag", etag}}),
         HeadAction::restartFromZero},
        {"206 beyond its total", resuming,
         head(206, {{"Content-Range", "bytes 153597-307200/307200"}, {"ETag", etag}}),
         HeadAction::restartFromZero},
        {"206 of another version", resuming,
         head(206, {{"Content-Range", "bytes 153597-307199/307200"}, {"ETag", "\"v2\""}}),
         HeadAction::restartFromZero},
        {"206 unasked", fresh, head(206, {{"Content-Range", "bytes 0-9/10"}}), HeadAction::refuse},
        {"416 to a range", resuming, head(416, {}), HeadAction::restartAtEnd},
        {"416 unasked", fresh, head(416, {}), HeadAction::failAtEnd},
        {"an error page", fresh, head(503, {{"Content-Length", "4"}}), HeadAction::judgeAtEnd},
    };
    // Each case runs alone through the pure judge, so no state carries over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto v = download::judgeHead(c.asked, c.head);
        // On a mismatch the verdict's text is printed beside the failed expectation, showing the
        // reason the judge gave.
        EXPECT_EQ(v.action, c.action) << v.text.toStdString();
        // -2 is the table's "do not check" mark. It is kept apart from -1, which is an expected
        // unknown total.
        if (c.total != -2) {
            EXPECT_EQ(v.total, c.total);
        }
        // Only refusals are held to a reason text and to dropsPartial. Among the head cases, only
        // the length beyond the bound expects the ".part" dropped.
        if (c.action == HeadAction::refuse) {
            EXPECT_FALSE(v.text.isEmpty());
            EXPECT_EQ(v.dropsPartial, c.dropsPartial);
        }
    }
}

// What the end of an answer means: only a body whose end was shown, or that reached the
// known total, completes.
TEST(DownloadJudge, EndsCompleteOnlyWhenTheBodyIsShownWhole) {
    // Builds an EndContext for a transfer that was writing, with the bytes written so far and the
    // expected total, or -1 when none was known.
    const auto context = [](std::int64_t written, std::int64_t total) {
        EndContext c;
        c.writing = true;
        c.written = written;
        c.total = total;
        return c;
    };
    // Builds an answer that ended normally with the given status. endProven tells whether the
    // stream itself showed its end, by a last chunk or a close_notify as the case names put it,
    // rather than by a bare close.
    const auto answered = [](int status, bool proven) {
        AnswerEnd e;
        e.kind = EndKind::answered;
        e.status = status;
        e.endProven = proven;
        return e;
    };
    // A writer that stopped on its own failure: ten bytes written, no total, and a failure that
    // asks for the partial file to go. The judge must carry that request into its verdict whatever
    // the answer's end says.
    EndContext writeFailed = context(10, -1);
    writeFailed.stop = StopReason::writeError;
    writeFailed.failure = QStringLiteral("the body goes past the 10 bytes allowed");
    writeFailed.failureDropsPartial = true;
    struct Case {
        const char* name;
        EndContext context;
        AnswerEnd end;
        EndAction action;
        bool dropsPartial = false;
    };
    // Reaching the known total completes even after a bare close, as 100 of 100 bytes shows; 60 of
    // 100 retries even with a shown end. Without a total, only a shown end completes. For
    // statuses, 404 maps to notFound and 503 retries, while 403, 204 and a TLS failure fail at
    // once.
    const Case cases[] = {
        {"by length, whole", context(100, 100), answered(200, true), EndAction::complete},
        {"length reached though the close was bare", context(100, 100), answered(200, false),
         EndAction::complete},
        {"short of the length", context(60, 100), answered(200, true), EndAction::retry},
        {"no length, last chunk or close_notify", context(60, -1), answered(200, true),
         EndAction::complete},
        {"no length, cut by a bare close", context(60, -1), answered(200, false), EndAction::retry},
        {"a range continued, cut by a bare close", context(60, -1), answered(206, false),
         EndAction::retry},
        {"a cut", context(60, 100), AnswerEnd{EndKind::transport, 200, QStringLiteral("reset")},
         EndAction::retry},
        {"404", context(0, -1), answered(404, true), EndAction::notFound},
        {"503", context(0, -1), answered(503, true), EndAction::retry},
        {"403", context(0, -1), answered(403, true), EndAction::fail},
        {"204", context(0, -1), answered(204, true), EndAction::fail},
        {"tls", context(0, -1), AnswerEnd{EndKind::tls, 0, QStringLiteral("handshake")},
         EndAction::fail},
        {"past the bound", writeFailed, answered(200, false), EndAction::fail, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case, refusal or not, is checked for dropsPartial. It is false except where the
        // writer's failure asked for it.
        const auto v = download::judgeEnd(c.context, c.end);
        EXPECT_EQ(v.action, c.action) << v.text.toStdString();
        EXPECT_EQ(v.dropsPartial, c.dropsPartial);
    }
}

}  // namespace
}  // namespace tavrel
