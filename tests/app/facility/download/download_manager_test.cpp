/*
 * Exercises DownloadManager end to end against a loopback TLS backend from DownloadFixture. The
 * fixture's clock in f.time is advanced by hand, and where a test needs it a FilesApi seam fails,
 * holds or watches file calls. A test sets the backend's answers with serve, starts a task with
 * enqueue, resume or download, and drives the event loop until the task settles. It then checks
 * the file on the host disk, the recorded state and progress updates, and the Range header each
 * request carried. leavePartial builds the usual starting point: a ".part" and its ".part.state"
 * left by a paused run and a restarted manager.
 */
#include "facility/download/download_manager.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "download_fixture.h"
#include "platform/seam/seam_override.h"
#include "support/budget.h"
#include "utils/async/async.h"

namespace tavrel {
namespace {

using download::DownloadState;
using test::Answer;
using test::DownloadFixture;
using test::runTask;
using test::spinUntil;
using S = DownloadState;

// The id of the fixture's default task; the manager's failure log lines begin with it.
const QString kId = QStringLiteral("t1");

// Leaves a ".part" of `n` bytes and its state, as a download paused in an earlier run does.
void leavePartial(DownloadFixture& f, std::size_t n) {
    // Only the first request stalls, after n bytes of its body, with the connection left open. The
    // ".part" therefore holds exactly n bytes when the pause comes.
    f.serve([n](int i, Answer& a) {
        if (i == 0) a.stallAfter = n;
    });
    ASSERT_TRUE(runTask(f.manager().enqueue(f.task())));
    ASSERT_TRUE(spinUntil([&] { return f.hostSize("setup.exe.part") == n; }));
    // The pause keeps the ".part" and, when the server gave a validator, its ".part.state".
    // restart replaces this manager with a new one, so the resume that follows starts as in a
    // fresh run. Clearing the updates leaves only the new run's to check.
    ASSERT_TRUE(runTask(f.manager().pause(kId)));
    ASSERT_TRUE(spinUntil([&] { return f.lastState(kId) == S::paused; }));
    f.backend.releaseHeld();
    f.restart();
    f.updates.clear();
}

// The checks of a finished download. The final name must hold exactly the expected bytes, and
// neither the ".part" nor its state may be left. Progress must end at 1.0 without ever going down,
// and at least two states must have been reported, the last one complete.
void expectWholeDownload(DownloadFixture& f, const std::string& expected) {
    EXPECT_EQ(f.lastState(kId), S::complete);
    EXPECT_TRUE(test::readHostFile(f.hostPath("setup.exe")) == expected) << "byte-identical";
    EXPECT_FALSE(f.hostExists("setup.exe.part"));
    EXPECT_FALSE(f.hostExists("setup.exe.part.state"));
    const auto p = f.progressOf(kId);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end())) << "progress never goes back";
    const auto s = f.statesOf(kId);
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s.back(), S::complete);
}

TEST(DownloadManager, DownloadsWholeWithPacedProgressAndAwaitableEnd) {
    DownloadFixture f;
    f.serve();
    // download returns a task that ends with the final state, so the test awaits the end without
    // polling.
    EXPECT_EQ(runTask(f.manager().download(f.task())), S::complete);
    expectWholeDownload(f, f.source);
    EXPECT_EQ(f.statesOf(kId), (std::vector<S>{S::enqueued, S::running, S::complete}));
    // The clock stands still: one step at the start and 1.0 at the end, nothing between.
    EXPECT_LE(f.progressOf(kId).size(), 2u);
    // One request, carrying no Range header. The empty string stands for a request without one
    // throughout these tests.
    EXPECT_EQ(f.ranges(), std::vector<std::string>{""});
    const auto observed = f.manager().observe(kId);  // made after the fact: starts empty
    EXPECT_FALSE(observed->state.value().has_value());
}

TEST(DownloadManager, TransportFaultsRetryFromThePart) {
    struct Case {
        const char* name;
        std::function<void(int, Answer&)> tweak;
        bool stall;
        std::vector<std::string> ranges;
    };
    // Replaces the whole answer, not just its status, so the error carries none of the file's
    // bytes and no ETag or Content-Range.
    const auto errorPage = [](Answer& a, int status) {
        a = Answer{.status = status, .contentType = "text/plain", .body = "busy"};
    };
    // A cut or a stall keeps the bytes already written, so the retry asks from that offset. An
    // error page adds none, so after "500 twice" every request is plain, and after "cut, then 503"
    // the second retry still asks from 50000.
    const Case cases[] = {
        {"connection cut",
         [](int i, Answer& a) {
             if (i == 0) a.resetAfter = 100000;
         },
         false,
         {"", "bytes=100000-"}},
        {"stall",
         [](int i, Answer& a) {
             if (i == 0) a.stallAfter = 70000;
         },
         true,
         {"", "bytes=70000-"}},
        {"500 twice",
         [errorPage](int i, Answer& a) {
             if (i < 2) errorPage(a, 500);
         },
         false,
         {"", "", ""}},
        {"cut, then 503",
         [errorPage](int i, Answer& a) {
             if (i == 0) a.resetAfter = 50000;
             if (i == 1) errorPage(a, 503);
         },
         false,
         {"", "bytes=50000-", "bytes=50000-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadFixture f;
        f.serve(c.tweak);
        ASSERT_TRUE(runTask(f.manager().enqueue(f.task())));
        if (c.stall) {
            ASSERT_TRUE(spinUntil([&] { return f.hostSize("setup.exe.part") == 70000; }));
            test::drainEvents();  // the manager hears of the bytes the file has
            // The stall limit is 30 seconds of the fixture's clock without new bytes: 29 seconds
            // leave the task running, and one more makes it retry.
            f.time.advance(std::chrono::seconds(29));
            test::drainEvents();
            EXPECT_NE(f.lastState(kId), S::waitingToRetry) << "not stalled yet";
            f.time.advance(std::chrono::seconds(1));
        }
        f.runToEnd(kId);
        f.backend.releaseHeld();  // the stalled answer ends only now
        expectWholeDownload(f, f.source);
        EXPECT_EQ(f.ranges(), c.ranges);
        const auto s = f.statesOf(kId);
        // Every request after the first was a retry, so the number of waitingToRetry updates is
        // the request count less one.
        EXPECT_EQ(std::count(s.begin(), s.end(), S::waitingToRetry), long(c.ranges.size()) - 1);
        // Each continued request names the served ETag in If-Range, so a server whose file changed
        // answers with the whole new file instead of a part of it.
        for (const auto& r : f.backend.requests())
            if (!r.header("Range").empty()) {
                EXPECT_EQ(r.header("If-Range"), "\"v1\"");
            }
    }
}

// The MD5 worked out while the bytes arrive stands for the file only when this run wrote the
// whole file: a retry that continues its own ".part" keeps it, a ".part" of an earlier run
// (or a task that did not ask) gives none, and it is handed out once.
TEST(DownloadManager, Md5WhileArrivingIsTheWholeFilesOrNone) {
    // The expected digest, as lower-case hex of the served bytes.
    const auto md5Of = [](const std::string& bytes) {
        return QString::fromLatin1(
            QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5)
                .toHex());
    };
    // A digest stands for the file only when this run saw every byte. A retry that continues its
    // own ".part" has already hashed the start; a resume from an earlier run's ".part" has not.
    const struct {
        const char* name;
        bool ask;
        std::function<void(int, Answer&)> tweak;
        bool keptFromAnEarlierRun;
        bool expectMd5;
    } cases[] = {
        {"whole", true, {}, false, true},
        {"not asked", false, {}, false, false},
        {"cut, retried from its own part", true,
         [](int i, Answer& a) {
             if (i == 0) a.resetAfter = 100000;
         },
         false, true},
        {"resumed from an earlier run's part", true, {}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadFixture f;
        // The earlier run leaves 60000 bytes that this run never hashes, so the resumed download
        // completes without a digest.
        if (c.keptFromAnEarlierRun) leavePartial(f, 60000);
        f.serve(c.tweak);
        auto task = f.task();
        task.md5WhileArriving = c.ask;
        if (c.keptFromAnEarlierRun)
            ASSERT_TRUE(runTask(f.manager().resume(task)));
        else
            ASSERT_TRUE(runTask(f.manager().enqueue(task)));
        f.runToEnd(kId);
        expectWholeDownload(f, f.source);
        // takeArrivalMd5 hands the digest out and forgets it, so the second call below gets none.
        const auto md5 = f.manager().takeArrivalMd5(kId);
        if (c.expectMd5) {
            ASSERT_TRUE(md5);
            EXPECT_EQ(*md5, md5Of(f.source));
        } else {
            EXPECT_FALSE(md5);
        }
        EXPECT_FALSE(f.manager().takeArrivalMd5(kId)) << "handed out once";
    }
}

// The first answer is cut at 40000 bytes and every retry gets 502. That makes four requests in
// all, the first and three retries, before the task fails with the 40000 bytes kept under the
// ".part" name.
TEST(DownloadManager, RetriesUsedUpFailAndKeepThePart) {
    DownloadFixture f;
    f.serve([](int i, Answer& a) {
        if (i == 0) {
            a.resetAfter = 40000;
        } else {
            a = Answer{.status = 502, .contentType = "text/plain", .body = "down"};
        }
    });
    ASSERT_TRUE(runTask(f.manager().enqueue(f.task())));
    EXPECT_EQ(f.runToEnd(kId), S::failed);
    EXPECT_EQ(f.ranges().size(), 4u) << "the first try and 3 retries";
    const auto s = f.statesOf(kId);
    EXPECT_EQ(std::count(s.begin(), s.end(), S::waitingToRetry), 3);
    EXPECT_FALSE(f.hostExists("setup.exe"));
    EXPECT_EQ(f.hostSize("setup.exe.part"), 40000u) << "kept for a later resume";
}

TEST(DownloadManager, AnswersThatEndAtOnce) {
    struct Case {
        const char* name;
        int status;
        std::vector<std::pair<std::string, std::string>> headers;
        S expected;
    };
    // Each of these ends at the first answer with no retry. 404 becomes notFound; the other
    // refusals and a redirect to plain http become failed.
    const Case cases[] = {
        {"404", 404, {}, S::notFound},
        {"403", 403, {}, S::failed},
        {"410", 410, {}, S::failed},
        {"redirect to http", 302, {{"Location", "http://127.0.0.1:9/files/setup.exe"}}, S::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadFixture f;
        f.backend.answer("GET", DownloadFixture::kPath,
                         Answer{.status = c.status,
                                .contentType = "text/plain",
                                .body = "page",
                                .headers = c.headers});
        ASSERT_TRUE(runTask(f.manager().enqueue(f.task())));
        EXPECT_EQ(f.runToEnd(kId), c.expected);
        EXPECT_EQ(f.backend.requestCount(), 1u);
        const auto s = f.statesOf(kId);
        EXPECT_EQ(std::count(s.begin(), s.end(), S::waitingToRetry), 0);
        EXPECT_FALSE(f.hostExists("setup.exe"));
        // Whatever the ".part" holds afterwards, it is never the error page's body.
        EXPECT_NE(test::readHostFile(f.hostPath("setup.exe.part")), "page")
            << "an error page never reaches the file";
    }
}

TEST(DownloadManager, SelfSignedServerFailsWithoutRetry) {
    DownloadFixture f;
    // A backend with a self-signed certificate. The TLS handshake fails, so no request reaches the
    // handler, and the manager fails without retrying.
    test::LoopbackBackend untrusted(test::TestCa::Leaf::selfSigned);
    untrusted.answer("GET", DownloadFixture::kPath, Answer{.body = "data"});
    auto task = f.task();
    task.url = untrusted.baseUrl() + QString::fromLatin1(DownloadFixture::kPath);
    ASSERT_TRUE(runTask(f.manager().enqueue(task)));
    EXPECT_EQ(f.runToEnd(kId), S::failed);
    const auto s = f.statesOf(kId);
    EXPECT_EQ(std::count(s.begin(), s.end(), S::waitingToRetry), 0);
    EXPECT_EQ(untrusted.requestCount(), 0u);
}

// A partial download from an earlier run, continued by a new manager, whatever the server
// makes of the range: the result is always one whole version, never a splice.
TEST(DownloadManager, ResumesAcrossARestartAsTheServerAllows) {
    // The first run keeps 120000 bytes. Each case then changes the server, or the answer to the
    // resume, and the download must still end as one whole version.
    static constexpr std::size_t kCut = 120000;
    struct Case {
        const char* name;
        std::function<void(DownloadFixture&)> between;   // after the first run
        std::function<void(int, Answer&)> resumeAnswer;  // request 1 on
        std::vector<std::string> ranges;
        bool newVersion;
    };
    // A Content-Range for the rest of a file; for example, from(10, 100) gives "bytes 10-99/100".
    const auto from = [](std::size_t at, std::size_t size) {
        return "bytes " + std::to_string(at) + "-" + std::to_string(size - 1) + "/" +
               std::to_string(size);
    };
    const std::string cut = "bytes=" + std::to_string(kCut) + "-";
    // Whether the range is honoured or ignored, the resume costs one request, because a 200 to a
    // ranged request is written from zero. A changed file answered whole after If-Range gives the
    // 250 KiB new version. A 206 at another offset, or a 416, is set aside, and a third, plain
    // request fetches the whole file.
    const Case cases[] = {
        {"range honoured", {}, {}, {"", cut}, false},
        {"range ignored",
         [](DownloadFixture& f) { f.served.ignoreRange = true; },
         {},
         {"", cut},
         false},
        {"file changed: If-Range names the old version",
         [](DownloadFixture& f) { f.changeSource(test::randomBytes(250 * 1024, 99), "\"v2\""); },
         {},
         {"", cut},
         true},
        {"206 at another offset",
         {},
         [from](int i, Answer& a) {
             if (i != 1) return;
             // The body starts ten bytes early and the Content-Range is replaced to match. The
             // answer is self-consistent but not at the offset asked for.
             a.bodyOffset = kCut - 10;
             std::erase_if(a.headers, [](auto& h) { return h.first == "Content-Range"; });
             a.headers.emplace_back("Content-Range", from(kCut - 10, 300 * 1024));
         },
         {"", cut, ""},
         false},
        {"416",
         {},
         [](int i, Answer& a) {
             if (i != 1) return;
             a = Answer{.status = 416, .contentType = "text/plain", .body = "no"};
         },
         {"", cut, ""},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadFixture f;
        leavePartial(f, kCut);
        ASSERT_TRUE(f.hostExists("setup.exe.part.state"));
        if (c.between) c.between(f);
        // The second serve replaces the answer rule while request numbers keep counting from the
        // first run's request, so index 1 is the resume.
        f.serve([&c](int i, Answer& a) {
            if (i == 0) a.stallAfter = kCut;  // the first run's request
            if (c.resumeAnswer) c.resumeAnswer(i, a);
        });
        EXPECT_TRUE(runTask(f.manager().resume(f.task())));
        f.runToEnd(kId);
        expectWholeDownload(f, f.source);
        EXPECT_EQ(f.ranges(), c.ranges);
        if (c.newVersion) {
            // The file is 250 KiB, the changed source's size, not the first version's.
            EXPECT_EQ(f.hostSize("setup.exe"), 250u * 1024);
        }
    }
}

// Qt's warnings while alive (the network layer's complaints about how a reply was handled).
class QtWarnings {
public:
    // The handler is a plain function pointer and cannot capture this, so it reaches the list
    // through the static sLines. Debug and info messages are skipped, so only warnings and more
    // severe messages are collected.
    QtWarnings() {
        sLines = &_lines;
        _previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext&, const QString& text) {
                if (type != QtDebugMsg && type != QtInfoMsg && sLines) sLines->push_back(text);
            });
    }
    // Puts back the handler installed before and clears the pointer, so no message reaches a list
    // that no longer exists.
    ~QtWarnings() {
        qInstallMessageHandler(_previous);
        sLines = nullptr;
    }
    const QStringList& lines() const { return _lines; }

private:
    static inline QStringList* sLines = nullptr;
    QStringList _lines;
    QtMessageHandler _previous = nullptr;
};

// Only a whole answer (200) or the asked part of the kept version (206) completes; every
// other status fails with the status in its text, fresh or continuing a ".part", and a part
// of another version (a server that ignores If-Range) starts the file again.
TEST(DownloadManager, StatusCodesTimesResume) {
    static constexpr std::size_t kCut = 100000;
    // source is the whole served file; newVersion is a whole file of the changed source; nothing
    // means no file and the ".part" as it was before the run; dropped means the ".part" and its
    // state are gone.
    enum class Result { source, newVersion, nothing, dropped };
    struct Case {
        const char* name;
        bool resume;                                  // continue a ".part" left by a first run
        std::function<void(DownloadFixture&)> setUp;  // before the first run
        std::function<void(DownloadFixture&)> between;
        std::function<void(int, Answer&)> answer;  // by request number of the run under test
        S expected;
        Result result;
        std::vector<std::string> ranges;  // of the run under test
        QString failure;                  // in the failure line
    };
    // Replaces the run's first answer with a bare status and no body; later requests keep the
    // served answer.
    const auto status = [](int code) {
        return [code](int i, Answer& a) {
            if (i == 0) a = Answer{.status = code, .contentType = "text/plain"};
        };
    };
    // A new 220 KiB file with ETag "v2", on a server that ignores If-Range, so the resume gets a
    // 206 of the new version. The manager must see the ETag differ and fetch the whole file again.
    const auto newVersionByEtag = [](DownloadFixture& f) {
        f.changeSource(test::randomBytes(220 * 1024, 5), "\"v2\"");
        f.served.ignoreIfRange = true;
    };
    // No ETag, only a Last-Modified date, so the date becomes the validator kept in the
    // ".part.state".
    const auto byDateOnly = [](DownloadFixture& f) {
        f.served.etag.clear();
        f.served.lastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
    };
    // The date changes with the content and If-Range is ignored again, so only the changed date
    // shows that the 206 belongs to another version.
    const auto newVersionByDate = [](DownloadFixture& f) {
        f.changeSource(test::randomBytes(220 * 1024, 5), "");
        f.served.lastModified = "Thu, 22 Oct 2015 09:00:00 GMT";
        f.served.ignoreIfRange = true;
    };
    const std::string cut = "bytes=" + std::to_string(kCut) + "-";
    const QString notADownload = QStringLiteral(" is not a download");
    std::vector<Case> cases = {
        {"200", false, {}, {}, {}, S::complete, Result::source, {""}, {}},
        {"206 though no range was asked for",
         false,
         {},
         {},
         [](int i, Answer& a) {
             if (i != 0) return;
             a.status = 206;
             a.headers.emplace_back("Content-Range", "bytes 0-1023/307200");
             a.bodyLength = 1024;
         },
         S::failed,
         Result::nothing,
         {""},
         QStringLiteral("HTTP 206 without a range asked for")},
        {"206 of the kept version", true, {}, {}, {}, S::complete, Result::source, {cut}, {}},
        {"206 of another version (ETag), If-Range ignored",
         true,
         {},
         newVersionByEtag,
         {},
         S::complete,
         Result::newVersion,
         {cut, ""},
         {}},
        {"206 of another version (Last-Modified), If-Range ignored",
         true,
         byDateOnly,
         newVersionByDate,
         {},
         S::complete,
         Result::newVersion,
         {cut, ""},
         {}},
        {"206 without a validator",
         true,
         {},
         {},
         [](int i, Answer& a) {
             if (i == 0) std::erase_if(a.headers, [](auto& h) { return h.first == "ETag"; });
         },
         S::complete,
         Result::source,
         {cut, ""},
         {}},
        {"416", true, {}, {}, status(416), S::complete, Result::source, {cut, ""}, {}},
        // Asked again without a range, a server that keeps answering 416 gets no third
        // request; one that answers 416 to a plain request gets no second.
        {"416 to the request from byte 0 as well",
         true,
         {},
         {},
         [](int, Answer& a) { a = Answer{.status = 416, .contentType = "text/plain"}; },
         S::failed,
         Result::dropped,
         {cut, ""},
         QStringLiteral("HTTP 416 without a range asked for")},
        {"416 though no range was asked for",
         false,
         {},
         {},
         [](int, Answer& a) { a = Answer{.status = 416, .contentType = "text/plain"}; },
         S::failed,
         Result::nothing,
         {""},
         QStringLiteral("HTTP 416 without a range asked for")},
    };
    // Other statuses in the success and redirection ranges fail at once, fresh or resuming,
    // logging "HTTP <code> is not a download". Their names stay empty, so the trace uses the
    // failure text instead.
    for (const int code : {201, 202, 203, 204, 300, 304}) {
        for (const bool resume : {false, true}) {
            cases.push_back({"",
                             resume,
                             {},
                             {},
                             status(code),
                             S::failed,
                             Result::nothing,
                             {resume ? cut : ""},
                             QStringLiteral("HTTP %1").arg(code) + notADownload});
        }
    }
    for (const Case& c : cases) {
        // An empty name, as the generated cases have, makes *c.name zero, so the failure text
        // names the case.
        const std::string what = c.failure.isEmpty() || *c.name ? c.name : c.failure.toStdString();
        SCOPED_TRACE(what + (c.resume ? ", resuming" : ", fresh"));
        DownloadFixture f;
        QtWarnings qt;
        if (c.setUp) c.setUp(f);
        // When resuming, request 0 belongs to leavePartial's run, so the run under test starts at
        // request 1.
        int first = 0;
        if (c.resume) {
            leavePartial(f, kCut);
            ASSERT_TRUE(f.hostExists("setup.exe.part.state"));
            first = 1;
        }
        if (c.between) c.between(f);
        f.serve([&c, first](int i, Answer& a) {
            if (i == 0 && first == 1) a.stallAfter = kCut;  // the first run's request
            // Shifts the index so the case's answer sees 0 for the first request of the run under
            // test.
            if (c.answer && i >= first) c.answer(i - first, a);
        });
        if (c.resume) {
            EXPECT_TRUE(runTask(f.manager().resume(f.task())));
        } else {
            EXPECT_TRUE(runTask(f.manager().enqueue(f.task())));
        }
        EXPECT_EQ(f.runToEnd(kId), c.expected);
        auto ranges = f.ranges();
        // Drops the first run's range so the comparison covers only the run under test.
        ranges.erase(ranges.begin(), ranges.begin() + first);
        EXPECT_EQ(ranges, c.ranges);
        const auto s = f.statesOf(kId);
        EXPECT_EQ(std::count(s.begin(), s.end(), S::waitingToRetry), 0);
        switch (c.result) {
        case Result::source:
        case Result::newVersion:
            expectWholeDownload(f, f.source);
            if (c.result == Result::newVersion) {
                EXPECT_EQ(f.hostSize("setup.exe"), 220u * 1024);
            }
            break;
        case Result::nothing:
            EXPECT_FALSE(f.hostExists("setup.exe"));
            EXPECT_EQ(f.hostSize("setup.exe.part"), c.resume ? kCut : 0u)
                << "what was kept stays for a later resume, and nothing is added";
            EXPECT_EQ(f.hostExists("setup.exe.part"), c.resume)
                << "a refused fresh download leaves no empty part behind";
            EXPECT_EQ(f.hostExists("setup.exe.part.state"), c.resume);
            EXPECT_FALSE(f.progressOf(kId).size() > 0 && f.progressOf(kId).back() == 1.0);
            break;
        case Result::dropped:  // started again from byte 0, then refused: nothing to resume
            EXPECT_FALSE(f.hostExists("setup.exe"));
            EXPECT_FALSE(f.hostExists("setup.exe.part"));
            EXPECT_FALSE(f.hostExists("setup.exe.part.state"));
            break;
        }
        // The manager logs its end under "Download" as "<id> ends TaskStatus.failed, <reason>",
        // and the check needs the exact reason.
        if (!c.failure.isEmpty()) {
            EXPECT_TRUE(f.log.messages(QStringLiteral("WARNING"), QStringLiteral("Download"))
                            .contains(QStringLiteral("t1 ends TaskStatus.failed, ") + c.failure))
                << f.log.lines().join(u'\n').toStdString();
        }
        // Qt's network layer must not have complained about how any reply was handled.
        EXPECT_TRUE(qt.lines().isEmpty()) << qt.lines().join(u'\n').toStdString();
    }
}

// With neither an ETag nor a date there is nothing to check a resume against. No ".part.state" is
// written, and resume refuses without sending a request; the count of one is leavePartial's
// request.
TEST(DownloadManager, WithoutAValidatorThereIsNoResume) {
    DownloadFixture f;
    f.served.etag.clear();
    leavePartial(f, 50000);
    EXPECT_FALSE(f.hostExists("setup.exe.part.state"));
    f.serve();
    EXPECT_FALSE(runTask(f.manager().resume(f.task())));
    EXPECT_EQ(f.backend.requestCount(), 1u) << "a refused resume asks nothing";
    // enqueue instead starts from byte 0, which gives two plain requests in all.
    ASSERT_TRUE(runTask(f.manager().enqueue(f.task())));
    f.runToEnd(kId);
    expectWholeDownload(f, f.source);
    EXPECT_EQ(f.ranges(), (std::vector<std::string>{"", ""}));

    DownloadFixture g;  // a Last-Modified date serves as well
    g.served.etag.clear();
    g.served.lastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
    leavePartial(g, 50000);
    g.serve();
    EXPECT_TRUE(runTask(g.manager().resume(g.task())));
    g.runToEnd(kId);
    expectWholeDownload(g, g.source);
    // The date itself is sent as If-Range.
    EXPECT_EQ(g.backend.requests().back().header("If-Range"), g.served.lastModified);
}

TEST(DownloadManager, PauseContinueAndCancel) {
    DownloadFixture f;
    f.serve([](int i, Answer& a) {
        if (i == 0) a.stallAfter = 64000;
    });
    ASSERT_TRUE(runTask(f.manager().enqueue(f.task())));
    ASSERT_TRUE(spinUntil([&] { return f.hostSize("setup.exe.part") == 64000; }));
    // Pausing a running transfer succeeds. releaseHeld then ends the stalled answer on the server
    // side.
    EXPECT_TRUE(runTask(f.manager().pause(kId)));
    ASSERT_TRUE(spinUntil([&] { return f.lastState(kId) == S::paused; }));
    f.backend.releaseHeld();
    EXPECT_FALSE(f.manager().isActive(kId));
    // A second pause finds no active transfer and returns false.
    EXPECT_FALSE(runTask(f.manager().pause(kId))) << "nothing left to pause";
    f.updates.clear();
    EXPECT_TRUE(runTask(f.manager().resume(f.task())));
    f.runToEnd(kId);
    expectWholeDownload(f, f.source);
    // The resume continues from the 64000 bytes kept.
    EXPECT_EQ(f.ranges(), (std::vector<std::string>{"", "bytes=64000-"}));

    // Cancel drops the ".part" and its state whether the transfer is running or paused, and sends
    // no further request.
    for (bool running : {true, false}) {
        SCOPED_TRACE(running ? "cancel while running" : "cancel while paused");
        DownloadFixture g;
        g.serve([](int, Answer& a) { a.stallAfter = 64000; });
        ASSERT_TRUE(runTask(g.manager().enqueue(g.task())));
        ASSERT_TRUE(spinUntil([&] { return g.hostSize("setup.exe.part") == 64000; }));
        if (!running) {
            runTask(g.manager().pause(kId));
            ASSERT_TRUE(spinUntil([&] { return g.lastState(kId) == S::paused; }));
        }
        EXPECT_TRUE(runTask(g.manager().cancel(kId)));
        ASSERT_TRUE(spinUntil([&] { return g.lastState(kId) == S::canceled; }));
        g.backend.releaseHeld();
        EXPECT_FALSE(g.hostExists("setup.exe.part"));
        EXPECT_FALSE(g.hostExists("setup.exe.part.state"));
        EXPECT_FALSE(g.hostExists("setup.exe"));
        EXPECT_EQ(g.backend.requestCount(), 1u);
    }
}

TEST(DownloadManager, OneTransferPerIdAndPerFile) {
    DownloadFixture f;
    f.serve([](int, Answer& a) { a.stallAfter = 64000; });
    ASSERT_TRUE(runTask(f.manager().enqueue(f.task())));
    ASSERT_TRUE(spinUntil([&] { return f.hostSize("setup.exe.part") == 64000; }));
    // The same id may not be enqueued twice. resume of a running id returns true and asks for
    // nothing more.
    EXPECT_FALSE(runTask(f.manager().enqueue(f.task())));
    EXPECT_TRUE(runTask(f.manager().resume(f.task()))) << "it goes on already";
    const QString other = QStringLiteral("t2");
    // Another id aimed at the same file, named in upper case, is refused and reported failed once.
    // File names are therefore compared without regard to case.
    EXPECT_FALSE(runTask(f.manager().enqueue(f.task(other, QStringLiteral("SETUP.EXE")))));
    ASSERT_TRUE(spinUntil([&] { return f.lastState(other) == S::failed; }));
    test::drainEvents();
    EXPECT_EQ(f.backend.requestCount(), 1u) << "one GET";
    EXPECT_EQ(f.hostSize("setup.exe.part"), 64000u) << "the second task wrote nothing";
    EXPECT_EQ(f.statesOf(other), std::vector<S>{S::failed});
    // Pauses and releases the stalled answer so the fixture ends with no transfer held.
    runTask(f.manager().pause(kId));
    f.backend.releaseHeld();
}

TEST(DownloadManager, RefusedTasksAreNeverRequested) {
    struct Case {
        const char* name;
        QString url, directory, filename;
    };
    DownloadFixture f;
    const QString good = f.task().url;
    const QString dir = QStringLiteral("C:\\dl");
    // URLs that are not https, relative or UNC folders, and names that hold a path, a device name,
    // a trailing dot or space, or nothing at all.
    const Case cases[] = {
        {"http", QStringLiteral("http://127.0.0.1:1/x.exe"), dir, QStringLiteral("a.exe")},
        {"file", QStringLiteral("file:///C:/x.exe"), dir, QStringLiteral("a.exe")},
        {"data", QStringLiteral("data:,x"), dir, QStringLiteral("a.exe")},
        {"relative folder", good, QStringLiteral("dl"), QStringLiteral("a.exe")},
        {"unc folder", good, QStringLiteral("\\\\srv\\share"), QStringLiteral("a.exe")},
        {"parent", good, dir, QStringLiteral("..\\a.exe")},
        {"slash", good, dir, QStringLiteral("sub/a.exe")},
        {"absolute name", good, dir, QStringLiteral("C:\\a.exe")},
        {"device", good, dir, QStringLiteral("CON")},
        {"device with extension", good, dir, QStringLiteral("nul.txt")},
        {"trailing dot", good, dir, QStringLiteral("a.exe.")},
        {"trailing space", good, dir, QStringLiteral("a.exe ")},
        {"dots", good, dir, QStringLiteral("..")},
        {"empty", good, dir, QString()},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own id, so its state is looked up apart from the others.
        auto t = f.task(QStringLiteral("r%1").arg(n++), c.filename);
        t.url = c.url;
        t.directory = c.directory;
        // Both calls refuse and the task is reported failed; the checks after the loop show that
        // no request was sent and no folder was made.
        EXPECT_FALSE(runTask(f.manager().resume(t)));
        EXPECT_FALSE(runTask(f.manager().enqueue(t)));
        ASSERT_TRUE(spinUntil([&] { return f.lastState(t.taskId) == S::failed; }));
    }
    EXPECT_EQ(f.backend.requestCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(f.machine.driveC() + "/dl"));
}

TEST(DownloadManager, DiskFullAndRefusedRenameFailAtOnceAndCompleteLater) {
    for (bool diskFull : {true, false}) {
        SCOPED_TRACE(diskFull ? "disk full" : "rename refused");
        DownloadFixture f;
        f.serve();
        test::FaultyFiles files;
        {
            // The seam lives only for this block, so the resume below writes without the faults
            // and completes.
            platform::ScopedSeamOverride<platform::FilesApi> seam(&platform::setFilesApiForTest,
                                                                  files);
            if (diskFull) {
                files.failWritesFrom = 1024;  // the data, not the small state file
            } else {
                // Moving the finished ".part" onto "\setup.exe" fails after every byte has been
                // written.
                files.failMoveToEndingWith = u"\\setup.exe";
            }
            ASSERT_TRUE(runTask(f.manager().enqueue(f.task())));
            EXPECT_EQ(f.runToEnd(kId), S::failed);
        }
        // A local write or rename failure is not retried.
        EXPECT_EQ(f.backend.requestCount(), 1u) << "no retry";
        EXPECT_FALSE(f.hostExists("setup.exe"));
        const std::string part = test::readHostFile(f.hostPath("setup.exe.part"));
        ASSERT_GT(part.size(), 0u);
        // What reached the disk before the failure is a prefix of the source, so the resume can
        // continue from it.
        EXPECT_TRUE(f.source.compare(0, part.size(), part) == 0) << "a correct prefix";
        if (!diskFull) {
            EXPECT_EQ(part.size(), f.source.size());
        }

        f.updates.clear();
        EXPECT_TRUE(runTask(f.manager().resume(f.task())));
        f.runToEnd(kId);
        expectWholeDownload(f, f.source);
    }
}

// A disk whose writes of the ".part" wait until it is let go. Writes on the test's own
// thread (the event loop's) are counted and never held.
class HeldDisk : public test::FaultyFiles {
public:
    // One write-back call on the ".part": where it starts, how long it is, and whether the caller
    // asked to wait for it.
    struct Range {
        std::int64_t offset, length;
        bool waited;
    };
    // Remembers the handle of the last opened file whose path ends in ".part", so only that file's
    // writes are held and counted.
    platform::Handle createFileW(const char16_t* p, std::uint32_t a, std::uint32_t s,
                                 std::uint32_t d, std::uint32_t f) override {
        const platform::Handle h = FaultyFiles::createFileW(p, a, s, d, f);
        if (p && std::u16string_view(p).ends_with(u".part")) {
            std::lock_guard g(_m);
            _part = h;
        }
        return h;
    }
    // Writes from the event loop's thread are counted and go through. Writes from any other thread
    // first mark the disk held, so the test can see that one waits, and then block until release.
    std::int32_t writeFile(platform::Handle h, const void* b, std::uint32_t n,
                           std::uint32_t* w) override {
        {
            std::unique_lock g(_m);
            if (h == _part && std::this_thread::get_id() == _loop) {
                ++_onTheLoop;
            } else if (h == _part) {
                _held = true;
                _changed.wait(g, [&] { return _released; });
            }
        }
        return FaultyFiles::writeFile(h, b, n, w);
    }
    // Records write-backs of the ".part" and reports success without starting any.
    std::int32_t writeBackRange(platform::Handle h, std::int64_t offset, std::int64_t length,
                                bool waitForIt) override {
        std::lock_guard g(_m);
        if (h == _part) _ranges.push_back({offset, length, waitForIt});
        return 1;
    }
    bool held() {
        std::lock_guard g(_m);
        return _held;
    }
    void release() {
        std::lock_guard g(_m);
        _released = true;
        _changed.notify_all();
    }
    int writesOnTheLoop() {
        std::lock_guard g(_m);
        return _onTheLoop;
    }
    std::vector<Range> ranges() {
        std::lock_guard g(_m);
        return _ranges;
    }

private:
    std::mutex _m;
    std::condition_variable _changed;
    // Taken when the disk object is made, on the test's thread, which runs the event loop.
    const std::thread::id _loop = std::this_thread::get_id();
    platform::Handle _part = platform::kINVALID_FILE_HANDLE;
    bool _held = false, _released = false;
    int _onTheLoop = 0;
    std::vector<Range> _ranges;
};

// The event loop neither writes the file nor waits for the disk: while the writes wait, it
// goes on and takes no more of the answer than the writer's queue holds; once they go on,
// the file is whole, and its write-back was started piece after piece from its first byte.
TEST(DownloadManager, AWaitingDiskHoldsBackTheAnswerNotTheEventLoop) {
    // 16 KiB reads, a 32 KiB writer queue, and a write-back started every 64 KiB of the 300 KiB
    // file.
    constexpr std::int64_t kRead = 16 * 1024, kQueue = 32 * 1024, kWriteBack = 64 * 1024;
    DownloadFixture f;
    f.tune = [](download::DownloadOptions& o) {
        o.readBufferSize = kRead;
        o.maxQueuedBytes = kQueue;
        o.writeBackEvery = kWriteBack;
    };
    f.serve();
    HeldDisk disk;
    {
        platform::ScopedSeamOverride<platform::FilesApi> seam(&platform::setFilesApiForTest, disk);
        ASSERT_TRUE(runTask(f.manager().enqueue(f.task())));
        // A write now waits on the writer's thread, and the ".part" stays empty until release.
        ASSERT_TRUE(spinUntil([&] { return disk.held(); }));
        int turns = 0;
        QTimer tick;
        // A 1 ms timer counts loop turns, which happen only while the loop is not blocked.
        QObject::connect(&tick, &QTimer::timeout, [&] { ++turns; });
        tick.start(1);
        // Ten steps of 150 ms on the fixture's clock, each with 30 ms of real event processing, so
        // progress reports can go out.
        for (int i = 0; i < 10; ++i) {
            f.time.advance(std::chrono::milliseconds(150));  // lets progress through
            spinUntil([] { return false; }, 30);
        }
        EXPECT_GE(turns, 10) << "the loop went on while the write waited";
        // Progress times the size gives the bytes taken from the answer. The bound is 32 KiB + 2 ×
        // 16 KiB = 64 KiB, about a fifth of the 307200-byte file.
        const auto p = f.progressOf(kId);
        ASSERT_FALSE(p.empty());
        // The queue, and the piece that filled it (the network layer may hand over a little
        // more than its read buffer at once); the whole answer is 300 KiB.
        EXPECT_LE(p.back() * double(f.source.size()), double(kQueue + 2 * kRead))
            << "no more of the answer taken than the queue holds";
        EXPECT_EQ(f.hostSize("setup.exe.part"), 0u);
        disk.release();
        // Once released, the held writes go on and the transfer runs to completion.
        EXPECT_EQ(f.runToEnd(kId), S::complete);
    }
    expectWholeDownload(f, f.source);
    EXPECT_EQ(disk.writesOnTheLoop(), 0);
    // Write-backs started without waiting must follow each other from byte 0, each at least 64 KiB
    // long. A write-back that is waited for must repeat a piece already started.
    std::int64_t next = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> started;
    for (const auto& r : disk.ranges()) {
        if (r.waited) {
            EXPECT_NE(std::find(started.begin(), started.end(), std::pair(r.offset, r.length)),
                      started.end())
                << "waits only for a piece it started, at " << r.offset;
            continue;
        }
        EXPECT_EQ(r.offset, next) << "pieces follow each other";
        EXPECT_GE(r.length, kWriteBack);
        next = r.offset + r.length;
        started.emplace_back(r.offset, r.length);
    }
    // At least three pieces must have been started, and none may reach past the file's end.
    EXPECT_GE(started.size(), 3u);
    EXPECT_LE(next, std::int64_t(f.source.size()));
}

// A listener that pauses another task while it is told about the first one: every listener
// still sees every update once, in the order they happened.
TEST(DownloadManager, EveryListenerSeesEveryUpdateOnceInOrder) {
    DownloadFixture f;
    f.serve([](int, Answer& a) { a.stallAfter = 32000; });
    auto& m = f.manager();
    const QString a = QStringLiteral("a"), b = QStringLiteral("b");
    std::vector<download::DownloadUpdate> first, second;
    bool paused = false;
    // The first listener pauses b from inside its own notification, the first time a reports
    // running. Every listener must still see all updates in the order they happened.
    auto s1 = m.updates().listen([&](const download::DownloadUpdate& u) {
        first.push_back(u);
        if (!paused && u.taskId == a && u.state == S::running) {
            paused = true;
            // fireAndForget starts the pause without awaiting it inside the listener.
            fireAndForget(m.pause(b), QStringLiteral("test"));
        }
    });
    auto s2 = m.updates().listen([&](const download::DownloadUpdate& u) { second.push_back(u); });
    // Observed before b is enqueued, so its state list records every state from enqueued on.
    auto observed = m.observe(b);
    std::vector<std::optional<S>> bStates;
    auto s3 = observed->state.listen([&](const std::optional<S>& s) { bStates.push_back(s); });
    // Both tasks stall at 32000 bytes. b's states must read enqueued, running, paused, both in the
    // fixture's record and in its observer.
    ASSERT_TRUE(runTask(m.enqueue(f.task(b, QStringLiteral("b.exe")))));
    ASSERT_TRUE(runTask(m.enqueue(f.task(a, QStringLiteral("a.exe")))));
    ASSERT_TRUE(spinUntil([&] { return f.lastState(b) == S::paused; }));
    runTask(m.pause(a));
    ASSERT_TRUE(spinUntil([&] { return f.lastState(a) == S::paused; }));
    f.backend.releaseHeld();
    test::drainEvents();
    // Keys each update as "id:state", or "id:progress" for a progress update, so whole sequences
    // compare in order.
    const auto key = [](const std::vector<download::DownloadUpdate>& v) {
        std::vector<std::string> out;
        for (const auto& u : v)
            out.push_back(u.taskId.toStdString() + ":" +
                          (u.state ? download::downloadStateName(*u.state).toStdString()
                                   : std::to_string(u.progress)));
        return out;
    };
    // Both listeners must match the fixture's own record, update for update.
    EXPECT_EQ(key(first), key(f.updates));
    EXPECT_EQ(key(second), key(f.updates));
    EXPECT_EQ(f.statesOf(b), (std::vector<S>{S::enqueued, S::running, S::paused}));
    EXPECT_EQ(bStates, (std::vector<std::optional<S>>{S::enqueued, S::running, S::paused}));
}

// Bodies by length, in chunks, in small pieces, cut and continued, behind a redirect, and a
// head over the transport's limits.
TEST(DownloadManager, BodiesAndAnswers) {
    struct Case {
        const char* name;
        std::function<void(DownloadFixture&)> setUp;
        std::function<void(int, Answer&)> answer;
        S expected;
        std::vector<std::string> ranges;
        int retries;  // waitingToRetry updates
    };
    // A 70 KiB header value, beyond the limits the transport allows for a head.
    const std::string big(70 * 1024, 'x');
    // The served file's bytes as the body, sent in chunks.
    const auto inChunks = [](Answer& a) {
        a.body = test::readHostFile(a.bodyFile).substr(a.bodyOffset);
        a.bodyFile.clear();
        a.chunked = true;
    };
    // /moved answers 302 with a Location that is only the path, so the redirect stays on the same
    // origin.
    const auto redirectFirst = [](DownloadFixture& f) {
        f.backend.answer("GET", "/moved",
                         Answer{.status = 302,
                                .contentType = "text/plain",
                                .headers = {{"Location", DownloadFixture::kPath}}});
    };
    // A chunked answer cut at 90000 bytes continues with a ranged request whose answer has a
    // length. The oversized head fails with no retry and leaves the ".part" empty.
    const Case cases[] = {
        {"by length", {}, {}, S::complete, {""}, 0},
        {"chunked", {}, [inChunks](int, Answer& a) { inChunks(a); }, S::complete, {""}, 0},
        {"chunked in small pieces",
         {},
         [inChunks](int, Answer& a) {
             inChunks(a);
             a.tricklePiece = 1000;
         },
         S::complete,
         {""},
         0},
        {"cut mid-body, continued by range",
         {},
         [](int i, Answer& a) {
             if (i == 0) a.resetAfter = 100000;
         },
         S::complete,
         {"", "bytes=100000-"},
         1},
        {"chunked cut mid-body, then by length",
         {},
         [inChunks](int i, Answer& a) {
             if (i == 0) {
                 inChunks(a);
                 a.resetAfter = 90000;
             }
         },
         S::complete,
         {"", "bytes=90000-"},
         1},
        {"a redirect to https", redirectFirst, {}, S::complete, {""}, 0},
        {"a head beyond the limits",
         {},
         [big](int, Answer& a) { a.headers.emplace_back("X-Big", big); },
         S::failed,
         {""},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadFixture f;
        QtWarnings qt;
        if (c.setUp) c.setUp(f);
        f.serve(c.answer);
        auto task = f.task();
        // Only the redirect case has a setUp, and it needs the task to start at /moved.
        if (c.setUp) task.url = f.backend.baseUrl() + QStringLiteral("/moved");
        ASSERT_TRUE(runTask(f.manager().enqueue(task)));
        EXPECT_EQ(f.runToEnd(kId), c.expected);
        if (c.expected == S::complete) expectWholeDownload(f, f.source);
        if (c.expected != S::complete) {
            EXPECT_FALSE(f.hostExists("setup.exe"));
            EXPECT_EQ(f.hostSize("setup.exe.part"), 0u);
        }
        EXPECT_EQ(f.ranges(), c.ranges);
        const auto s = f.statesOf(kId);
        EXPECT_EQ(std::count(s.begin(), s.end(), S::waitingToRetry), c.retries);
        // Every request asks for the identity coding, so the bytes on disk are the bytes served.
        for (const auto& r : f.backend.requests()) {
            EXPECT_EQ(r.header("Accept-Encoding"), "identity");
        }
        EXPECT_TRUE(qt.lines().isEmpty()) << qt.lines().join(u'\n').toStdString();
    }
}

// A content coding the manager did not ask for (it asks for identity) is not undone: the file
// is the bytes as they came, in one request, and its listeners are told "running" once.
TEST(DownloadManager, AContentCodingIsKeptAsItCame) {
    DownloadFixture f;
    QtWarnings qt;
    // Every answer carries an unknown Content-Encoding, which the manager must neither decode nor
    // retry over.
    f.serve([](int, Answer& a) { a.headers.emplace_back("Content-Encoding", "x-unheard-of"); });
    ASSERT_TRUE(runTask(f.manager().enqueue(f.task())));
    EXPECT_EQ(f.runToEnd(kId), S::complete);
    expectWholeDownload(f, f.source);
    EXPECT_EQ(f.backend.requests().size(), 1u);
    const auto states = f.statesOf(kId);
    // running is reported once, so the transfer never started again.
    EXPECT_EQ(std::count(states.begin(), states.end(), S::running), 1);
    EXPECT_TRUE(qt.lines().isEmpty()) << qt.lines().join(u'\n').toStdString();
}

// A pause, a cancel or the manager's end while a piece waits for the disk (the transfer's
// thread held inside its hand-over): each ends once, keeps or drops the ".part" as asked, and
// what was kept continues to a whole file.
TEST(DownloadManager, StopsWhileAPieceWaitsForTheDisk) {
    enum class Stop { pause, cancel, destroy };
    for (const Stop stop : {Stop::pause, Stop::cancel, Stop::destroy}) {
        SCOPED_TRACE(int(stop));
        DownloadFixture f;
        QtWarnings qt;
        // The reads and the queue are small, so the queue fills behind the held write and the
        // transfer's hand-over waits.
        f.tune = [](download::DownloadOptions& o) {
            o.readBufferSize = 16 * 1024;
            o.maxQueuedBytes = 32 * 1024;
        };
        f.serve();
        {
            HeldDisk disk;
            platform::ScopedSeamOverride<platform::FilesApi> seam(&platform::setFilesApiForTest,
                                                                  disk);
            ASSERT_TRUE(runTask(f.manager().enqueue(f.task())));
            ASSERT_TRUE(spinUntil([&] { return disk.held(); }));
            spinUntil([] { return false; }, 50);  // the queue fills, the hand-over waits
            switch (stop) {
            case Stop::pause:
                EXPECT_TRUE(runTask(f.manager().pause(kId)));
                break;
            case Stop::cancel:
                EXPECT_TRUE(runTask(f.manager().cancel(kId)));
                break;
            case Stop::destroy:
                break;
            }
            spinUntil([] { return false; }, 50);
            // A stop asked for while a write waits is not reported until that write ends.
            EXPECT_EQ(f.lastState(kId), S::running) << "nothing ends before its writes";
            if (stop == Stop::destroy) {
                // Gone while the piece still waits: its writer's end waits for that write.
                std::thread release([&disk] {
                    // Releases the write only after restart has begun tearing the manager down, so
                    // the teardown meets a write still held.
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    disk.release();
                });
                f.restart();
                release.join();
            } else {
                disk.release();
                // Once the write is let go, pause and cancel each end in a final state.
                ASSERT_TRUE(spinUntil([&] {
                    const auto s = f.lastState(kId);
                    return s && download::isFinalState(*s);
                }));
            }
        }
        spinUntil([] { return false; }, 100);
        const auto s = f.statesOf(kId);
        const auto finals = std::count_if(s.begin(), s.end(), download::isFinalState);
        // A destroyed manager reports no end at all; pause and cancel each report exactly one.
        EXPECT_EQ(finals, stop == Stop::destroy ? 0 : 1) << "one end, reported once";
        if (stop == Stop::cancel) {
            EXPECT_FALSE(f.hostExists("setup.exe.part"));
            EXPECT_FALSE(f.hostExists("setup.exe.part.state"));
            EXPECT_FALSE(f.hostExists("setup.exe"));
        } else {
            // Pause and destroy keep the ".part" and its state, short of the whole file. A fresh
            // download then continues from what they kept.
            EXPECT_TRUE(f.hostExists("setup.exe.part.state"));
            const auto kept = f.hostSize("setup.exe.part");
            EXPECT_LT(kept, f.source.size());
            f.updates.clear();
            const std::size_t asked = f.ranges().size();
            EXPECT_EQ(runTask(f.manager().download(f.task())), S::complete);
            expectWholeDownload(f, f.source);
            ASSERT_GT(f.ranges().size(), asked);
            // The first new request continues from the kept length, or is a plain request if
            // nothing reached the disk.
            EXPECT_EQ(f.ranges()[asked], kept ? "bytes=" + std::to_string(kept) + "-" : "");
        }
        EXPECT_TRUE(qt.lines().isEmpty()) << qt.lines().join(u'\n').toStdString();
    }
}

// A connection that never gets going (the SYN dropped, or a TLS handshake never answered)
// ends at the connect time-out, promptly once the time is up, and is retried.
TEST(DownloadManager, AConnectThatHangsEndsAtItsTimeOut) {
    for (const bool parked : {true, false}) {
        SCOPED_TRACE(parked ? "SYN dropped" : "TLS never answered");
        DownloadFixture f;
        // One of two listeners: one whose connects never complete, and one that accepts but never
        // answers the TLS handshake.
        std::unique_ptr<test::ParkedConnectListener> synDropped;
        std::unique_ptr<test::SilentTlsListener> silent;
        QString base;
        if (parked) {
            synDropped = std::make_unique<test::ParkedConnectListener>();
            base = synDropped->baseUrl();
        } else {
            silent = std::make_unique<test::SilentTlsListener>();
            base = silent->baseUrl();
        }
        auto task = f.task();
        task.url = base + QString::fromLatin1(DownloadFixture::kPath);
        // One retry, so the second time-out ends the task.
        task.retries = 1;
        ASSERT_TRUE(runTask(f.manager().enqueue(task)));
        spinUntil([] { return false; }, 100);
        EXPECT_EQ(f.lastState(kId), S::running);
        // 15 seconds on the fixture's clock reach the connect time-out. The real clock then
        // measures how soon the manager acts on it.
        f.time.advance(std::chrono::milliseconds(15000));
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(spinUntil([&] { return f.lastState(kId) == S::waitingToRetry; }, 5000));
        EXPECT_LT(clock.elapsed(), 1000) << "the hanging connect was given up at once";
        f.time.advance(std::chrono::seconds(1));  // the retry, hanging as well
        spinUntil([] { return false; }, 100);
        f.time.advance(std::chrono::milliseconds(15000));
        ASSERT_TRUE(spinUntil([&] { return f.lastState(kId) == S::failed; }, 5000));
        EXPECT_TRUE(f.log.messages(QStringLiteral("WARNING"), QStringLiteral("Download"))
                        .contains(QStringLiteral(
                            "t1 ends TaskStatus.failed, connect time-out, no retries left")))
            << f.log.lines().join(u'\n').toStdString();
        // Nothing was received, so no ".part" is left.
        EXPECT_FALSE(f.hostExists("setup.exe.part"));
    }
}

// A downloading process killed with SIGKILL at a signalled point, twice; each new process
// continues from the ".part" it finds, and a manager in this process completes it.
TEST(DownloadManager, ResumesAfterTheProcessIsKilled) {
    DownloadFixture f;
    constexpr std::size_t kStep = 60000;
    // stallAfter counts the bytes of each answer. The first round stops at 60000 and the second,
    // continuing from there, at 120000.
    f.serve([&](int, Answer& a) {
        a.stallAfter = kStep;  // each answer stops after one step, the connection open
    });
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QProcess helper;
        // The helper runs in a separate process on the same machine root and trusts the test CA
        // passed to it.
        helper.setProgram(QStringLiteral(TAVREL_TEST_HELPER_DIR "/download_kill_helper"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TAVREL_MACHINE"), QString::fromStdString(f.machine.root()));
        helper.setProcessEnvironment(env);
        const auto t = f.task();
        // Its last argument is the ".part" size this round should reach: 60000, then 120000.
        helper.setArguments({t.url, QString::fromStdString(test::TestCa::shared().caPemPath()),
                             t.directory, t.filename, QString::number((round + 1) * kStep)});
        helper.start();
        ASSERT_TRUE(helper.waitForStarted(10000));
        QStringList lines;
        // Reads output lines, waiting up to 10 s each time, until one contains "mid ".
        for (int waits = 0; waits < 50; ++waits) {
            if (!helper.canReadLine() && !helper.waitForReadyRead(10000)) break;
            while (helper.canReadLine()) lines << QString::fromUtf8(helper.readLine()).trimmed();
            if (!lines.filter(QStringLiteral("mid ")).isEmpty()) break;
        }
        ASSERT_EQ(lines.filter(QStringLiteral("mid ")).size(), 1)
            << lines.join(u'|').toStdString() << helper.readAllStandardError().toStdString();
        helper.kill();  // SIGKILL: nothing is closed, flushed or renamed
        ASSERT_TRUE(helper.waitForFinished(tavrel::test::budgetMs(10000)));
        // CrashExit shows the process was killed and did not exit on its own.
        EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit);
        // Ends the answer the killed process left stalled on the server side.
        f.backend.releaseHeld();
        EXPECT_FALSE(f.hostExists("setup.exe"));
        // Each killed process left exactly the bytes it had taken.
        EXPECT_EQ(f.hostSize("setup.exe.part"), (round + 1) * kStep);
    }
    f.serve();
    EXPECT_TRUE(runTask(f.manager().resume(f.task())));
    f.runToEnd(kId);
    expectWholeDownload(f, f.source);
    // Three requests: the first helper's, the second helper's from 60000, and this manager's from
    // 120000.
    EXPECT_EQ(f.ranges(), (std::vector<std::string>{"", "bytes=60000-", "bytes=120000-"}));
}

// The resume state's write (its flush and replace) waits for the disk: it runs on the
// download's writer, never on the event loop, and keeps its form: the URL, the total as an
// integer and the validator, in that order. A state of the earlier form (the total as a
// double) still resumes.
TEST(DownloadManager, TheResumeStateIsWrittenOffTheEventLoop) {
    // Counts each creation of a ".state.tmp" file, and how many of them happened on the event
    // loop's thread.
    class StateWrites : public test::FaultyFiles {
    public:
        platform::Handle createFileW(const char16_t* p, std::uint32_t a, std::uint32_t s,
                                     std::uint32_t d, std::uint32_t f) override {
            if (p && std::u16string_view(p).ends_with(u".state.tmp")) {
                ++writes;
                if (std::this_thread::get_id() == loop) ++onTheLoop;
            }
            return FaultyFiles::createFileW(p, a, s, d, f);
        }
        std::atomic<int> writes{0}, onTheLoop{0};
        const std::thread::id loop = std::this_thread::get_id();
    };
    DownloadFixture f;
    StateWrites files;
    {
        platform::ScopedSeamOverride<platform::FilesApi> seam(&platform::setFilesApiForTest, files);
        // The whole first run, pause included, goes through the counting seam.
        leavePartial(f, 70000);
    }
    EXPECT_GE(files.writes.load(), 1);
    EXPECT_EQ(files.onTheLoop.load(), 0);
    // ordered_json keeps the keys in file order, so the order itself can be checked.
    const auto state =
        nlohmann::ordered_json::parse(test::readHostFile(f.hostPath("setup.exe.part.state")));
    ASSERT_TRUE(state.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : state.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"url", "total", "validator"}));
    EXPECT_TRUE(state["total"].is_number_integer());
    EXPECT_EQ(state["total"].get<std::int64_t>(), std::int64_t(f.source.size()));

    // A state of the earlier form, with its total written as 307200.0, replaces the one just
    // checked.
    test::writeHostFile(f.hostPath("setup.exe.part.state"),
                        "{\"url\":\"" + f.task().url.toStdString() +
                            "\",\"total\":307200.0,\"validator\":\"\\\"v1\\\"\"}");
    f.serve();
    EXPECT_TRUE(runTask(f.manager().resume(f.task())));
    f.runToEnd(kId);
    expectWholeDownload(f, f.source);
    // The resume still takes the 70000 kept bytes from it.
    EXPECT_EQ(f.ranges().back(), "bytes=70000-");
}

// The real timers go once they fired, also when their handle is let go rather than reset
// (as a retry's is): a download retried many times leaves no timer behind.
TEST(DownloadManager, DefaultTimersDoNotOutliveTheirFiring) {
    const auto o = download::defaultDownloadOptions();
    // Counts QTimer objects that are direct children of the application. Deferred deletions run
    // first, so a timer waiting for deleteLater is not counted.
    const auto timers = [] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return QCoreApplication::instance()
            ->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)
            .size();
    };
    const auto before = timers();
    int fired = 0;
    for (int i = 0; i < 3; ++i) {
        // Zero-delay timers that fire, whose handles are then released rather than reset.
        Subscription s = o.startTimer(std::chrono::milliseconds(0), [&] { ++fired; });
        ASSERT_TRUE(spinUntil([&] { return fired == i + 1; }));
        s.release();
    }
    // A timer reset long before it would fire.
    Subscription stopped = o.startTimer(std::chrono::hours(1), [] {});
    stopped.reset();
    // Neither way leaves a timer behind.
    EXPECT_EQ(timers(), before);
}

}  // namespace
}  // namespace tavrel
