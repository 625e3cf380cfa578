// Answers no proper server sends, from a raw TLS server: each ends as a failed or retried
// download, never as a file under its final name that is not the served file, and never with
// more on disk than the download's bound.

#include <gtest/gtest.h>

#include <string>

#include "download_fixture.h"
#include "raw_tls_fixture.h"

namespace tavrel {
namespace {

using download::DownloadState;
using test::RawReply;
using test::RawTlsServer;
using test::runTask;
using S = DownloadState;

const QString kId = QStringLiteral("t1");

std::string okHead(const std::string& fields) {
    return "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\n" + fields + "\r\n";
}

std::string lengthHead(std::size_t n) {
    return okHead("Content-Length: " + std::to_string(n) + "\r\n");
}

TEST(DownloadHostile, AnswersThatFailAtOnceWriteNothing) {
    const std::string body(4096, 'b');
    struct Case {
        const char* name;
        std::string reply;
    };
    const Case cases[] = {
        {"a four-digit status", "HTTP/1.1 2000 OK\r\nContent-Length: 4096\r\n\r\n" + body},
        {"two different lengths",
         okHead("Content-Length: 4096\r\nContent-Length: 4000\r\n") + body},
        {"a transfer coding other than chunked",
         okHead("Transfer-Encoding: gzip, chunked\r\n") + "1000\r\n" + body + "\r\n0\r\n\r\n"},
        {"a length beyond the bound", okHead("Content-Length: 1099511627776\r\n") + body},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::DownloadFixture f;
        RawTlsServer server([&](int, const std::string&) { return RawReply{c.reply}; });
        auto task = f.task();
        task.url = server.url(test::DownloadFixture::kPath);
        ASSERT_TRUE(runTask(f.manager().enqueue(task)));
        EXPECT_EQ(f.runToEnd(kId), S::failed);
        const auto s = f.statesOf(kId);
        EXPECT_EQ(std::count(s.begin(), s.end(), S::waitingToRetry), 0) << "no retry";
        EXPECT_FALSE(f.hostExists("setup.exe"));
        EXPECT_EQ(f.hostSize("setup.exe.part"), 0u) << "nothing of the body reached the disk";
    }
}

// A body cut by a bare TCP close where nothing else shows its end (no length, no chunks)
// is no whole file, however often it comes.
TEST(DownloadHostile, ABodyWithoutAShownEndNeverCompletes) {
    test::DownloadFixture f;
    const std::string half = f.source.substr(0, 150000);
    RawTlsServer server([&](int, const std::string&) {
        return RawReply{okHead("") + half, 0, RawReply::End::tcpClose};
    });
    auto task = f.task();
    task.url = server.url(test::DownloadFixture::kPath);
    ASSERT_TRUE(runTask(f.manager().enqueue(task)));
    EXPECT_EQ(f.runToEnd(kId), S::failed);
    EXPECT_EQ(server.requests().size(), 4u) << "the first try and 3 retries";
    EXPECT_FALSE(f.hostExists("setup.exe"));
}

// A resume answered with the asked range's start but "*" for its total and a range that
// stops short of the total the first answer gave: it would leave half the file, so the
// download asks again for the whole file.
TEST(DownloadHostile, ARangeAnswerIsCheckedAgainstTheKnownTotal) {
    test::DownloadFixture f;
    constexpr std::size_t kCut = 153597;
    const std::string& whole = f.source;
    RawTlsServer server([&](int i, const std::string&) {
        if (i == 0)  // the whole announced, cut by a bare close
            return RawReply{lengthHead(whole.size()) + whole.substr(0, kCut), 0,
                            RawReply::End::tcpClose};
        if (i == 1)
            return RawReply{
                "HTTP/1.1 206 Partial Content\r\nETag: \"v1\"\r\n"
                "Content-Range: bytes 153597-153606/*\r\nContent-Length: 10\r\n\r\n" +
                whole.substr(kCut, 10)};
        return RawReply{lengthHead(whole.size()) + whole};
    });
    auto task = f.task();
    task.url = server.url(test::DownloadFixture::kPath);
    ASSERT_TRUE(runTask(f.manager().enqueue(task)));
    EXPECT_EQ(f.runToEnd(kId), S::complete);
    EXPECT_TRUE(test::readHostFile(f.hostPath("setup.exe")) == whole) << "the whole file";
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[1].find("Range: bytes=153597-"), std::string::npos);
    EXPECT_EQ(requests[2].find("Range:"), std::string::npos) << "asked again from byte 0";
}

// A body without end: the download stops at its bound, whether the task's (an update
// record's size) or the manager's, and leaves nothing on the disk.
TEST(DownloadHostile, ABodyWithoutEndStopsAtTheBoundAndIsDropped) {
    constexpr std::int64_t kBound = 1 << 20;
    for (const bool taskBound : {true, false}) {
        SCOPED_TRACE(taskBound ? "the task's bound" : "the manager's bound");
        test::DownloadFixture f;
        if (!taskBound) f.tune = [](download::DownloadOptions& o) { o.maxBytes = kBound; };
        RawTlsServer server([&](int, const std::string&) {
            return RawReply{okHead(""), std::size_t{64} << 20, RawReply::End::tcpClose};
        });
        auto task = f.task();
        task.url = server.url(test::DownloadFixture::kPath);
        if (taskBound) task.maxBytes = kBound;
        ASSERT_TRUE(runTask(f.manager().enqueue(task)));
        EXPECT_EQ(f.runToEnd(kId), S::failed);
        EXPECT_EQ(server.requests().size(), 1u) << "no retry starts it over";
        EXPECT_FALSE(f.hostExists("setup.exe"));
        EXPECT_FALSE(f.hostExists("setup.exe.part")) << "a part past its bound is dropped";
        EXPECT_FALSE(f.hostExists("setup.exe.part.state"));
        EXPECT_TRUE(f.log.messages(QStringLiteral("WARNING"), QStringLiteral("Download"))
                        .contains(QStringLiteral(
                            "t1 ends TaskStatus.failed, the body goes past the 1048576 bytes "
                            "allowed")))
            << f.log.lines().join(u'\n').toStdString();
    }
}

}  // namespace
}  // namespace tavrel
