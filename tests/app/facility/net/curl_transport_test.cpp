/*
 * Drives CurlTransport against HostileTlsServer scripts that send answers a well-behaved server
 * would not: endless or oversized heads, malformed status lines and fields, bodies whose end is
 * not proven, redirect chains and trickles. It also covers failed library loads. Each case builds
 * a request with get() and runs it through fetch(), which collects every body piece the transport
 * hands over, then checks the error kind, the proven end and the body. In the table-driven tests
 * each case gets its own server and transport, so connection counts and request indices start
 * afresh.
 */
#include "facility/net/curl_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "facility/net/curl_library.h"
#include "support/hostile_tls_server.h"
#include "support/qt_test_util.h"
#include "support/test_ca.h"

using namespace tavrel;
using namespace std::chrono_literals;
using net::AnswerHead;
using net::BodyVerdict;
using net::CurlTransport;
using net::TransferRequest;
using net::TransferResult;
using net::TransportErrorKind;
using test::HostileConnection;
using test::HostileTlsServer;
using test::runTask;
using test::TestCa;

namespace {

// Trusts the test CA alone, with the platform roots off. A pass then shows the transport verified
// against the roots it was given, not against the system's.
std::shared_ptr<const net::TrustRoots> testRoots() {
    auto roots = std::make_shared<net::TrustRoots>();
    roots->systemRoots = false;
    roots->extraPem = TestCa::shared().caPem();
    return roots;
}

// The limits are generous enough that only a case's own fault ends a transfer, and they sit well
// below the 30000 ms wait that fetch passes to runTask. The method is left at its default.
TransferRequest get(const QByteArray& url) {
    TransferRequest r;
    r.url = url;
    r.trust = testRoots();
    r.limits.connectTimeout = 5s;
    r.limits.receiveTimeout = 5s;
    r.limits.deadline = 15s;
    return r;
}

struct Fetched {
    TransferResult result;
    std::string body;
};

// The callback appends every piece and always asks for more, so the returned body is exactly what
// the transport delivered. The string sits behind a shared pointer copied into the callback, so it
// stays alive as long as any copy of cb does.
Fetched fetch(CurlTransport& transport, TransferRequest request) {
    auto body = std::make_shared<std::string>();
    net::TransferCallbacks cb;
    cb.onBody = [body](const char* p, std::size_t n) {
        body->append(p, n);
        return BodyVerdict::more;
    };
    TransferResult result = runTask(transport.fetch(std::move(request), cb), 30000);
    return {std::move(result), *body};
}

// Used only in failure messages, so an unexpected result names its error.
std::string errorText(const TransferResult& r) {
    return r.error ? r.error->toString().toStdString() : std::string("no error");
}

// Reads the request, then writes `answer` and ends the connection as told.
HostileTlsServer::Script answerWith(std::string answer, bool closeNotify = true) {
    // An empty request means the client sent nothing before leaving, so nothing is answered.
    return [answer, closeNotify](HostileConnection& c) {
        if (c.readRequest().empty()) return;
        c.send(answer);
        if (closeNotify)
            c.closeNotify();
        else
            c.cut();
    };
}

// Each case sends a fixed start, then repeats its endless part until the client goes. The check is
// that the client reports badResponse with no status rather than waiting or buffering without end.
TEST(CurlTransportHead, EndlessOrOverfullHeadsAreRefusedWithFlatMemory) {
    // Each script would go on for ever; the client gives up at the head's bound, so what the
    // server got out stays within the bound plus the socket buffers.
    struct Case {
        const char* name;
        std::string start;
        std::string endless;
    };
    // The last case has no start: it sends informational answers one after another, so a client
    // that skipped every 1xx would never reach a final head.
    const Case cases[] = {
        {"one endless field", "HTTP/1.1 200 OK\r\nX-Long: ", std::string(4096, 'a')},
        {"endless small fields", "HTTP/1.1 200 OK\r\n", "X-F: 1\r\n"},
        {"endless status line", "HTTP/1.1 200 ", std::string(4096, 'b')},
        {"endless 100-continue answers", "", "HTTP/1.1 100 Continue\r\nX: y\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileTlsServer server([&c](HostileConnection& conn) {
            if (conn.readRequest().empty()) return;
            conn.send(c.start);
            conn.sendForever(c.endless);
        });
        CurlTransport transport;
        const Fetched f = fetch(transport, get(server.url()));
        ASSERT_TRUE(f.result.error) << c.name;
        EXPECT_EQ(f.result.error->kind(), TransportErrorKind::badResponse) << errorText(f.result);
        EXPECT_EQ(f.result.head.status, 0);
        // 8 << 20 is 8 MiB. This bounds what the server wrote before the client stopped reading,
        // which stays small only if the client did not keep consuming the endless head.
        EXPECT_LT(server.bytesSent(), std::int64_t{8} << 20);
    }
}

TEST(CurlTransportHead, BoundsAndShapesOfTheHead) {
    // Each call adds n lines of the form "X-<i>: <valueBytes v's>\r\n". For example, fields(20,
    // 3000) gives 20 lines of about 3007 bytes, roughly 60 KB, and fields(20, 3500) gives about 70
    // KB. The head bound must fall between these two.
    const auto fields = [](int n, std::size_t valueBytes = 1) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += "X-" + std::to_string(i) + ": " + std::string(valueBytes, 'v') + "\r\n";
        return s;
    };
    struct Case {
        const char* name;
        std::string head;  // without the blank line
        bool ok;
        int status = 0;
    };
    // With the status line and Content-Length, fields(99) makes 100 field lines and fields(100)
    // makes 101, so the field limit is exactly 100 inclusive. A repeated Content-Length passes
    // only when both copies agree.
    const Case cases[] = {
        {"100 fields", "HTTP/1.1 200 OK\r\n" + fields(99) + "Content-Length: 2\r\n", true, 200},
        {"101 fields", "HTTP/1.1 200 OK\r\n" + fields(100) + "Content-Length: 2\r\n", false},
        {"a head of 60 KiB", "HTTP/1.1 200 OK\r\n" + fields(20, 3000) + "Content-Length: 2\r\n",
         true, 200},
        {"a head of 70 KiB", "HTTP/1.1 200 OK\r\n" + fields(20, 3500) + "Content-Length: 2\r\n",
         false},
        {"a status of four digits", "HTTP/1.1 2000 OK\r\nContent-Length: 2\r\n", false},
        {"an unknown version", "HTTP/3.7 200 OK\r\nContent-Length: 2\r\n", false},
        {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n",
         false},
        {"the same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n",
         true, 200},
        {"gzip before chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n", false},
        {"an unasked switch of protocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n",
         false},
        {"a field name with a space", "HTTP/1.1 200 OK\r\nBad Name: 1\r\nContent-Length: 2\r\n",
         false},
        {"informational answers first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\n"
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n",
         true, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each head lacks its blank line, so "\r\n" ends it and "ok" is the two-byte body that
        // every passing case's Content-Length: 2 announces.
        HostileTlsServer server(answerWith(c.head + "\r\nok"));
        CurlTransport transport;
        const Fetched f = fetch(transport, get(server.url()));
        if (c.ok) {
            ASSERT_FALSE(f.result.error) << errorText(f.result);
            EXPECT_EQ(f.result.head.status, c.status);
            EXPECT_EQ(f.body, "ok");
            // Passing cases all end by the announced length, which proves the body complete
            // without depending on how the server closes.
            EXPECT_EQ(f.result.end, TransferResult::End::length);
        } else {
            ASSERT_TRUE(f.result.error);
            EXPECT_EQ(f.result.error->kind(), TransportErrorKind::badResponse)
                << errorText(f.result);
            // A refused head must deliver no body bytes at all to the callback.
            EXPECT_TRUE(f.body.empty());
        }
    }
}

TEST(CurlTransportEnd, ABodyWhoseEndIsNotProvenFails) {
    struct Case {
        const char* name;
        std::string answer;
        bool closeNotify;
        std::optional<TransferResult::End> end;  // none: fails
        std::string body = {};
    };
    // A reached Content-Length passes even with a bare TCP cut, because the length proves the end.
    // A body delimited by the close passes only with close_notify. A short length, or chunks
    // without the zero chunk, fail however the connection ends.
    const Case cases[] = {
        {"length reached", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false,
         TransferResult::End::length, "hello"},
        {"length short, TLS closed", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", true,
         std::nullopt},
        {"length short, TCP cut", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", false,
         std::nullopt},
        {"last chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false,
         TransferResult::End::lastChunk, "hello"},
        {"chunks without the last",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", true, std::nullopt},
        {"to the close, with close_notify", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello",
         true, TransferResult::End::tlsClose, "hello"},
        {"to the close, FIN without close_notify",
         "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello", false, std::nullopt},
        {"no body", "HTTP/1.1 204 No Content\r\n\r\n", false, TransferResult::End::noBody, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileTlsServer server(answerWith(c.answer, c.closeNotify));
        CurlTransport transport;
        const Fetched f = fetch(transport, get(server.url()));
        if (c.end) {
            ASSERT_FALSE(f.result.error) << errorText(f.result);
            EXPECT_EQ(f.result.end, *c.end);
            EXPECT_EQ(f.body, c.body);
        } else {
            ASSERT_TRUE(f.result.error);
            // An unproven end is reported as a connection error, not as a bad response, since the
            // head itself was acceptable.
            EXPECT_EQ(f.result.error->kind(), TransportErrorKind::connectionError)
                << errorText(f.result);
            EXPECT_FALSE(f.result.endProven());
        }
    }
}

TEST(CurlTransportRedirects, FollowedOnANewConnectionHttpsOnlyAndBounded) {
    // The second server answers every request with the body "there".
    HostileTlsServer there(answerWith("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nthere"));
    struct Case {
        const char* name;
        std::function<std::string(int connection)> answer;
        bool ok;
        std::string body = {};
    };
    const QByteArray thereUrl = there.localhostUrl("/moved");
    const Case cases[] = {
        {"307 that closes its connection",
         [](int n) {
             // Connection 0 gets the 307 and the script then returns because the answer says
             // close. The redirect can only be followed on a new connection, index 1, which gets
             // the 200 with "here".
             return n == 0 ? std::string(
                                 "HTTP/1.1 307 Temporary Redirect\r\nLocation: /next\r\n"
                                 "Connection: close\r\nContent-Length: 0\r\n\r\n")
                           : std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhere");
         },
         true, "here"},
        {"302 to another host",
         [thereUrl](int) {
             return "HTTP/1.1 302 Found\r\nLocation: " + thereUrl.toStdString() +
                    "\r\nContent-Length: 0\r\n\r\n";
         },
         true, "there"},
        {"301 to plain http",
         [](int) {
             // The Location is plain http, so following it must be refused before any connection
             // to port 1 is tried.
             return std::string(
                 "HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:1/x\r\n"
                 "Content-Length: 0\r\n\r\n");
         },
         false},
        {"a loop",
         [](int) {
             // Every answer redirects back to the same path and closes. Each hop therefore opens a
             // new connection, and here.connections() counts the hops the client took.
             return std::string(
                 "HTTP/1.1 307 Again\r\nLocation: /again\r\nConnection: close\r\n"
                 "Content-Length: 0\r\n\r\n");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps answering on one connection until the client sends nothing, a send fails, or the
        // answer said close.
        HostileTlsServer here([&c](HostileConnection& conn) {
            while (!conn.readRequest().empty()) {
                const std::string a = c.answer(conn.index());
                if (!conn.send(a)) return;
                if (a.find("Connection: close") != std::string::npos) return;
            }
        });
        CurlTransport transport;
        TransferRequest r = get(here.url("/start"));
        // A POST with a body, so the redirects are followed for a request that carries data.
        r.method = "POST";
        r.body = "{}";
        r.headers = {{"Content-Type", "application/json"}};
        const Fetched f = fetch(transport, r);
        if (c.ok) {
            ASSERT_FALSE(f.result.error) << errorText(f.result);
            EXPECT_EQ(f.result.head.status, 200);
            EXPECT_EQ(f.body, c.body);
        } else {
            ASSERT_TRUE(f.result.error);
            EXPECT_EQ(f.result.error->kind(), TransportErrorKind::badResponse)
                << errorText(f.result);
            EXPECT_LE(here.connections(), 6);  // the first and at most five redirects
        }
    }
}

TEST(CurlTransportTimers, TheDeadlineAndTheMinimumSpeedEndATrickle) {
    // One byte of body every 50 ms: the receive time never runs out.
    const auto trickle = [](HostileConnection& c) {
        // Content-Length 100000 with one byte every 50 ms is 20 bytes a second, so the body would
        // take over an hour. The 50 ms gaps are far below the receive time-out.
        if (c.readRequest().empty()) return;
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
        c.sendForever("x", 50ms);
    };
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> deadline;
        std::optional<net::TransferLimits::MinimumSpeed> speed;
        const char* says;
    };
    // The speed case sets the deadline to none, replacing get()'s 15 s, so only the minimum speed
    // can end it. At 20 bytes a second, about 8 bytes arrive in 400 ms, far below 1000.
    const Case cases[] = {
        {"the deadline", 800ms, std::nullopt, "deadline of 800 ms passed"},
        {"the minimum speed", std::nullopt, net::TransferLimits::MinimumSpeed{1000, 400ms},
         "fewer than 1000 bytes in 400 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileTlsServer server(trickle);
        CurlTransport transport;
        TransferRequest r = get(server.url());
        // Set at 2000 ms so the receive time-out, which the 50 ms gaps never reach, cannot be what
        // ends the transfer first.
        r.limits.receiveTimeout = 2000ms;
        r.limits.deadline = c.deadline;
        r.limits.minimumSpeed = c.speed;
        const Fetched f = fetch(transport, r);
        ASSERT_TRUE(f.result.error);
        EXPECT_EQ(f.result.error->kind(), TransportErrorKind::deadline) << errorText(f.result);
        EXPECT_EQ(f.result.error->message().toStdString(), c.says);
        // Some trickled bytes were delivered before the limit struck, which shows the transfer was
        // under way and not refused at the head.
        EXPECT_GT(f.body.size(), 0u);
    }
}

// With no transfer in flight the worker keeps no timer: it sleeps until the next transfer
// wakes it, and that transfer runs as the first did.
TEST(CurlTransportTimers, AnIdleWorkerSleepsUntilTheNextTransferWakesIt) {
    HostileTlsServer server(answerWith("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    CurlTransport transport;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // idleWaits() is read before each round so the check sees a new wait after that round's
        // transfer. Round 1 shows the worker woke from the previous idle wait.
        const int before = transport.idleWaits();
        const Fetched f = fetch(transport, get(server.url()));
        ASSERT_FALSE(f.result.error) << errorText(f.result);
        EXPECT_EQ(f.body, "ok");
        EXPECT_TRUE(test::spinUntil([&] { return transport.idleWaits() > before; }, 10000))
            << "the worker did not go to sleep without a time limit";
    }
}

TEST(CurlTransportControl, PauseResumeCancelAndTheCapOnTheAnnouncedLength) {
    const std::string body(300000, 'z');
    // Answers repeatedly on one connection so the three blocks below can reuse a kept connection
    // to the same server.
    HostileTlsServer server([&body](HostileConnection& c) {
        while (!c.readRequest().empty()) {
            if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body))
                return;
        }
    });
    CurlTransport transport;

    // Paused after the first piece and resumed from another thread: the whole body, in order.
    {
        auto control = std::make_shared<net::TransferControl>();
        auto got = std::make_shared<std::string>();
        auto paused = std::make_shared<std::atomic<bool>>(false);
        std::thread resumer;
        net::TransferCallbacks cb;
        // The first piece is neither appended nor consumed: returning pause leaves it with the
        // transport. The test expects it to be delivered again after resume() from the other
        // thread, so got ends up equal to the whole body in order.
        cb.onBody = [&, got, paused, control](const char* p, std::size_t n) {
            if (!paused->exchange(true)) {
                resumer = std::thread([control] { control->resume(); });
                return BodyVerdict::pause;
            }
            got->append(p, n);
            return BodyVerdict::more;
        };
        const TransferResult r = runTask(transport.fetch(get(server.url()), cb, control), 30000);
        // The resumer thread is joined before the shared objects and the callback it ran alongside
        // go out of scope.
        if (resumer.joinable()) resumer.join();
        ASSERT_FALSE(r.error) << errorText(r);
        EXPECT_EQ(*got, body);
        EXPECT_EQ(r.bodyBytes, std::int64_t(body.size()));
    }
    // Refused from the announced length: nothing of the body is handed over.
    {
        TransferRequest req = get(server.url());
        // The server announces 300000 bytes, so a limit of 1000 can refuse the transfer from the
        // head alone. The status is still reported as 200, but no body piece reaches the callback.
        req.limits.maxBodyBytes = 1000;
        const Fetched f = fetch(transport, req);
        ASSERT_TRUE(f.result.error);
        EXPECT_EQ(f.result.error->kind(), TransportErrorKind::badResponse);
        EXPECT_TRUE(f.body.empty());
        EXPECT_EQ(f.result.head.status, 200);
    }
    // Cancelled before the start: it never starts, and still completes once.
    {
        auto control = std::make_shared<net::TransferControl>();
        // Cancelled before fetch is called, so the transfer must complete with a cancel error
        // without starting.
        control->cancel();
        const TransferResult r = runTask(transport.fetch(get(server.url()), {}, control), 30000);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->kind(), TransportErrorKind::cancel);
    }
    // After all three blocks, no transfer is left counted as running.
    EXPECT_EQ(transport.running(), 0);
}

}  // namespace

// libcurl and libssl are loaded by the worker at its start; when either cannot be loaded (or
// lacks a function), every transfer fails with the reason, and the transport still ends.
TEST(CurlTransportLibrary, AFailedLoadFailsEveryTransferWithTheReason) {
    // The platform's names are kept, so each case breaks exactly one library.
    const net::CurlLibraryNames platform = net::CurlLibraryNames::platform();
    const struct {
        const char* what;
        net::CurlLibraryNames names;
        const char* reasonHas;
    } cases[] = {
        {"no libcurl",
         {{QStringLiteral("libtavrel-absent-curl.so.4")}, platform.ssl},
         "libtavrel-absent-curl"},
        {"no libssl",
         {platform.curl, {QStringLiteral("libtavrel-absent-ssl.so.3")}},
         "libtavrel-absent-ssl"},
        // A library that loads but is not libcurl.
        {"not libcurl", {platform.ssl, platform.ssl}, "curl_easy_init"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const net::CurlLibrary library = net::CurlLibrary::load(c.names);
        ASSERT_FALSE(library.ok());
        std::atomic<bool> loadedOnCaller{false};
        const std::thread::id caller = std::this_thread::get_id();
        {
            // The transport is handed a loader rather than a library. loadedOnCaller records
            // whether the loader ran on the test's own thread.
            CurlTransport transport([&]() -> const net::CurlLibrary& {
                loadedOnCaller = std::this_thread::get_id() == caller;
                return library;
            });
            // Port 1 is never reached: the transfer must fail on the library before any
            // connection.
            const Fetched fetched = fetch(transport, get("https://127.0.0.1:1/"));
            ASSERT_TRUE(fetched.result.error.has_value());
            EXPECT_EQ(fetched.result.error->kind(), TransportErrorKind::other);
            const QString& message = fetched.result.error->message();
            EXPECT_TRUE(message.startsWith(QLatin1String("libcurl could not be loaded: ")))
                << message.toStdString();
            EXPECT_TRUE(message.contains(QLatin1String(c.reasonHas))) << message.toStdString();
            EXPECT_EQ(transport.running(), 0);
        }
        // Checked after the transport's scope ends. It stays false if the loader ran on another
        // thread, and also if it never ran.
        EXPECT_FALSE(loadedOnCaller.load());
    }
}

// The platform's libraries load, on the worker, and are the ones the other tests use.
TEST(CurlTransportLibrary, ThePlatformsLibrariesLoad) {
    // The failure text is printed only if the platform's libraries did not load.
    const net::CurlLibrary& library = net::CurlLibrary::shared();
    EXPECT_TRUE(library.ok()) << library.failure.toStdString();
}
