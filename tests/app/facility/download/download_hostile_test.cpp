// Answers no proper server sends, from a raw TLS server: each ends as a failed or retried
// download, never as a file under its final name that is not the served file, and never with
// more on disk than the download's bound.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "download_fixture.h"
#include "support/hostile_tls_server.h"

namespace tavrel {
namespace {

using download::DownloadState;
using test::HostileConnection;
using test::HostileTlsServer;
using test::runTask;
using S = DownloadState;

const QString kId = QStringLiteral("t1");

std::string okHead(const std::string& fields) {
    return "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\n" + fields + "\r\n";
}

std::string lengthHead(std::size_t n) {
    return okHead("Content-Length: " + std::to_string(n) + "\r\n");
}

// Every request over every connection, numbered from 0; `answer` sends the answer and says
// whether the connection stays open for the next request.
class Scripted {
public:
    using Answer = std::function<bool(int, HostileConnection&)>;
    explicit Scripted(Answer answer)
        : _answer(std::move(answer)), _server([this](HostileConnection& c) {
              while (!c.stopping()) {
                  if (c.readRequest().empty()) return;
                  if (!_answer(_count++, c)) return;
              }
          }) {}
    QString url() const { return QString::fromLatin1(_server.url(test::DownloadFixture::kPath)); }
    std::vector<std::string> requests() const { return _server.requests(); }
    std::int64_t bytesSent() const { return _server.bytesSent(); }

private:
    Answer _answer;
    std::atomic<int> _count{0};
    HostileTlsServer _server;
};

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
        {"a head without end", "HTTP/1.1 200 OK\r\n" + std::string(200 * 1024, 'h')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::DownloadFixture f;
        Scripted server([&](int, HostileConnection& conn) {
            conn.send(c.reply);
            conn.closeNotify();
            return false;
        });
        auto task = f.task();
        task.url = server.url();
        ASSERT_TRUE(runTask(f.manager().enqueue(task)));
        EXPECT_EQ(f.runToEnd(kId), S::failed);
        const auto s = f.statesOf(kId);
        EXPECT_EQ(std::count(s.begin(), s.end(), S::waitingToRetry), 0) << "no retry";
        EXPECT_EQ(server.requests().size(), 1u);
        EXPECT_FALSE(f.hostExists("setup.exe"));
        EXPECT_EQ(f.hostSize("setup.exe.part"), 0u) << "nothing of the body reached the disk";
    }
}

// A body without a length or chunks ends with the connection: only the TLS close_notify
// shows that end. Cut by a bare TCP close it is no whole file, however often it comes.
TEST(DownloadHostile, ABodyEndedByTheConnectionIsWholeOnlyWithATlsClose) {
    for (const bool tlsClose : {true, false}) {
        SCOPED_TRACE(tlsClose ? "close_notify" : "a bare TCP close");
        test::DownloadFixture f;
        Scripted server([&](int, HostileConnection& c) {
            c.send(okHead("") + f.source);
            if (tlsClose) {
                c.closeNotify();
            } else {
                c.cut();
            }
            return false;
        });
        auto task = f.task();
        task.url = server.url();
        ASSERT_TRUE(runTask(f.manager().enqueue(task)));
        if (tlsClose) {
            EXPECT_EQ(f.runToEnd(kId), S::complete);
            EXPECT_TRUE(test::readHostFile(f.hostPath("setup.exe")) == f.source);
            EXPECT_EQ(server.requests().size(), 1u);
        } else {
            EXPECT_EQ(f.runToEnd(kId), S::failed);
            EXPECT_EQ(server.requests().size(), 4u) << "the first try and 3 retries";
            EXPECT_FALSE(f.hostExists("setup.exe"));
        }
    }
}

// A resume answered with the asked range's start but "*" for its total and a range that
// stops short of the total the first answer gave: it would leave half the file, so the
// download asks again for the whole file.
TEST(DownloadHostile, ARangeAnswerIsCheckedAgainstTheKnownTotal) {
    test::DownloadFixture f;
    constexpr std::size_t kCut = 153597;
    const std::string& whole = f.source;
    Scripted server([&](int i, HostileConnection& c) {
        if (i == 0) {  // the whole announced, cut by a bare close
            c.send(lengthHead(whole.size()) + whole.substr(0, kCut));
            c.cut();
            return false;
        }
        if (i == 1) {
            c.send(
                "HTTP/1.1 206 Partial Content\r\nETag: \"v1\"\r\n"
                "Content-Range: bytes 153597-153606/*\r\nContent-Length: 10\r\n\r\n" +
                whole.substr(kCut, 10));
            return true;
        }
        c.send(lengthHead(whole.size()) + whole);
        return true;
    });
    auto task = f.task();
    task.url = server.url();
    ASSERT_TRUE(runTask(f.manager().enqueue(task)));
    EXPECT_EQ(f.runToEnd(kId), S::complete);
    EXPECT_TRUE(test::readHostFile(f.hostPath("setup.exe")) == whole) << "the whole file";
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[1].find("Range: bytes=153597-"), std::string::npos) << requests[1];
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
        Scripted server([&](int, HostileConnection& c) {
            c.send(okHead(""));
            c.sendForever(std::string(16384, 'z'));
            return false;
        });
        auto task = f.task();
        task.url = server.url();
        if (taskBound) task.maxBytes = kBound;
        ASSERT_TRUE(runTask(f.manager().enqueue(task)));
        EXPECT_EQ(f.runToEnd(kId), S::failed);
        EXPECT_EQ(server.requests().size(), 1u) << "no retry starts it over";
        EXPECT_FALSE(f.hostExists("setup.exe"));
        EXPECT_FALSE(f.hostExists("setup.exe.part")) << "a part past its bound is dropped";
        EXPECT_FALSE(f.hostExists("setup.exe.part.state"));
        EXPECT_TRUE(f.log.messages(QStringLiteral("WARNING"), QStringLiteral("Download"))
                        .contains(QStringLiteral("t1 ends TaskStatus.failed, the body goes past "
                                                 "the 1048576 bytes allowed")))
            << f.log.lines().join(u'\n').toStdString();
    }
}

}  // namespace
}  // namespace tavrel
