/*
 * Tests HttpClient end to end against LoopbackBackend, which answers each method and path as
 * scripted and records every request. It also uses HostileTlsServer scripts and listeners that
 * stall at connect or in the handshake. The checks cover certificate verification, JSON decoding
 * by declared content type and the 2xx rule, which stall gives which error kind, whole and
 * piecewise bodies under a size limit, and connections shared between clients that keep their own
 * options and interceptors. Redirects, endless heads and the deadline are covered last. Each
 * request is a POST of {"a":1} run to completion with runTask.
 */
#include "facility/net/http_client.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <filesystem>
#include <fstream>

#include "platform/seam/trust_roots.h"
#include "support/hostile_tls_server.h"
#include "support/loopback_backend.h"
#include "support/machine_fixture.h"
#include "support/qt_test_util.h"
#include "support/test_ca.h"
#include "utils/outside_json.h"

using namespace tavrel;
using namespace std::chrono_literals;
using net::HttpOutcome;
using net::TransportError;
using net::TransportErrorKind;
using test::Answer;
using test::LoopbackBackend;
using test::runTask;
using test::TestCa;

namespace {

// Two-second timers by default, so a stalled case fails quickly, and TLS settings that trust the
// test CA. baseUrl may be empty when the request path is a full URL.
net::HttpClientOptions optionsFor(const QString& baseUrl,
                                  std::chrono::milliseconds connect = 2000ms,
                                  std::chrono::milliseconds receive = 2000ms) {
    net::HttpClientOptions o;
    o.baseUrl = baseUrl;
    o.connectTimeout = connect;
    o.receiveTimeout = receive;
    o.tls = TestCa::shared().clientTls();
    return o;
}

// timeoutMs bounds the test's own wait on the task. It is kept above the client's timers so the
// client's error, not the wait, ends a stalled case.
HttpOutcome post(net::HttpClient& client, const std::string& path, int timeoutMs = 20000) {
    net::HttpRequest r;
    r.path = QString::fromStdString(path);
    r.data = nlohmann::ordered_json::object({{"a", 1}});
    return runTask(client.send(std::move(r)), timeoutMs);
}

// Null when the outcome is a response, so ASSERT_EQ(errorOf(o), nullptr) checks success.
const TransportError* errorOf(const HttpOutcome& o) { return std::get_if<TransportError>(&o); }

TEST(HttpClientTls, OnlyTheTrustedLeafGetsARequestThrough) {
    struct Case {
        const char* name;
        TestCa::Leaf leaf;
        bool ok;
    };
    const Case cases[] = {
        {"trusted", TestCa::Leaf::trusted, true},
        {"self-signed", TestCa::Leaf::selfSigned, false},
        {"expired", TestCa::Leaf::expired, false},
        {"other name", TestCa::Leaf::otherName, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The backend presents the case's leaf. Only the trusted leaf matches both the test CA and
        // the host name.
        LoopbackBackend backend(c.leaf);
        backend.answer("POST", "/x", Answer{.body = R"({"ok":true})"});
        net::HttpClient client(optionsFor(backend.baseUrl()));
        const HttpOutcome o = post(client, "/x");
        if (c.ok) {
            ASSERT_EQ(errorOf(o), nullptr) << errorOf(o)->toString().toStdString();
            EXPECT_EQ(std::get<net::HttpResponse>(o).status, 200);
            EXPECT_EQ(backend.requestCount(), 1u);
        } else {
            ASSERT_NE(errorOf(o), nullptr);
            EXPECT_EQ(errorOf(o)->kind(), TransportErrorKind::badCertificate)
                << errorOf(o)->toString().toStdString();
            EXPECT_EQ(backend.requestCount(), 0u);  // nothing reached the server
        }
    }
}

TEST(HttpClientTls, TheMachinesCertsFolderAddsARoot) {
    // Without the client's own settings the platform's roots apply: the test CA is not among
    // them until the machine's certs folder holds it. The platform list is read once per process,
    // so this only checks the seam's side of it.
    test::MachineBuilder machine;
    std::filesystem::create_directories(machine.root() + "/certs");
    std::ofstream(machine.root() + "/certs/dev-ca.pem") << TestCa::shared().caPem();
    std::ofstream(machine.root() + "/certs/readme.txt") << "not a certificate";
    // Of the two files in the certs folder, only the PEM certificate is expected to count, and its
    // text is returned as written.
    const auto pems = platform::machineTrustedRootsPem();
    ASSERT_EQ(pems.size(), 1u);
    EXPECT_EQ(pems.front(), TestCa::shared().caPem());
}

TEST(HttpClientBodies, JsonOnlyWhenDeclaredAndStatusMustBe2xx) {
    LoopbackBackend backend;
    struct Case {
        const char* name;
        Answer answer;
        std::optional<TransportErrorKind> error;
        const char* data;  // JSON text of a decoded body, or the text kept
        bool json;
    };
    // The cases that give no content type expect JSON decoding, so they rely on the backend's
    // default type being JSON. A declared JSON type with an empty or invalid body is a bad
    // response, while text/plain keeps even valid JSON as text.
    const Case cases[] = {
        {"json object", Answer{.body = R"({"k":[1,2]})"}, std::nullopt, R"({"k":[1,2]})", true},
        {"json with charset",
         Answer{.contentType = "application/json; charset=utf-8", .body = "[1]"}, std::nullopt,
         "[1]", true},
        {"text kept as text", Answer{.contentType = "text/plain", .body = "{\"a\":1}"},
         std::nullopt, "{\"a\":1}", false},
        {"invalid json declared", Answer{.body = "{nope"}, TransportErrorKind::badResponse, "",
         false},
        {"empty json declared", Answer{.body = ""}, TransportErrorKind::badResponse, "", false},
        {"204 no content", Answer{.status = 204, .contentType = "text/plain"}, std::nullopt, "",
         false},
        {"404", Answer{.status = 404, .body = "{}"}, TransportErrorKind::badResponse, "", false},
        {"500", Answer{.status = 500, .body = "{}"}, TransportErrorKind::badResponse, "", false},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A distinct path per case, so each case's answer cannot be taken by another case's
        // request.
        const std::string path = "/b" + std::to_string(i++);
        backend.answer("POST", path, c.answer);
        net::HttpClient client(optionsFor(backend.baseUrl()));
        const HttpOutcome o = post(client, path);
        if (c.error) {
            ASSERT_NE(errorOf(o), nullptr);
            EXPECT_EQ(errorOf(o)->kind(), *c.error) << errorOf(o)->toString().toStdString();
            continue;
        }
        ASSERT_EQ(errorOf(o), nullptr) << errorOf(o)->toString().toStdString();
        const auto& r = std::get<net::HttpResponse>(o);
        if (c.json) {
            ASSERT_TRUE(std::holds_alternative<nlohmann::ordered_json>(r.data));
            EXPECT_EQ(std::get<nlohmann::ordered_json>(r.data).dump(), c.data);
        } else {
            ASSERT_TRUE(std::holds_alternative<QString>(r.data));
            EXPECT_EQ(std::get<QString>(r.data), QString::fromUtf8(c.data));
        }
    }
    // The request went out as JSON with the client's content type.
    const auto recorded = backend.requests();
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.front().method, "POST");
    EXPECT_EQ(recorded.front().header("Content-Type"), "application/json");
    EXPECT_EQ(recorded.front().body, R"({"a":1})");
}

TEST(HttpClientTimers, EachStallEndsWithItsOwnKind) {
    // Short timers; the margins hold on a loaded machine: a stall lasts until the test ends it,
    // and a trickle's gaps are a small part of the receive time.
    test::ParkedConnectListener parked;
    test::SilentTlsListener silent;
    LoopbackBackend backend;
    backend.answer("POST", "/held", Answer{.body = "{}", .hold = true});
    backend.answer(
        "POST", "/trickle",
        Answer{.body = std::string(2000, ' ') + "{}", .tricklePiece = 400, .trickleGap = 150ms});
    backend.answer("POST", "/reset",
                   Answer{.body = std::string(100000, ' ') + "{}", .resetAfter = 5000});

    struct Case {
        const char* name;
        QString base;
        const char* path;
        std::optional<TransportErrorKind> kind;
    };
    // Both listeners stall before a request is sent, one at connect and one in the TLS handshake,
    // and both are expected as connectTimeout. The receive time-out only covers waiting once a
    // request is out.
    const Case cases[] = {
        {"parked connect", parked.baseUrl(), "/x", TransportErrorKind::connectTimeout},
        {"silent TLS", silent.baseUrl(), "/x", TransportErrorKind::connectTimeout},
        {"held answer", backend.baseUrl(), "/held", TransportErrorKind::receiveTimeout},
        {"trickle with short gaps", backend.baseUrl(), "/trickle", std::nullopt},
        {"reset mid-body", backend.baseUrl(), "/reset", TransportErrorKind::connectionError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net::HttpClient client(optionsFor(c.base, 1000ms, 1000ms));
        const HttpOutcome o = post(client, c.path);
        if (!c.kind) {
            ASSERT_EQ(errorOf(o), nullptr) << errorOf(o)->toString().toStdString();
            continue;
        }
        ASSERT_NE(errorOf(o), nullptr);
        EXPECT_EQ(errorOf(o)->kind(), *c.kind) << errorOf(o)->toString().toStdString();
    }
    EXPECT_EQ(backend.heldCount(), 1);  // still held: the client gave up, the server did not
    backend.releaseHeld();
}

TEST(HttpClientTimers, DefaultsAreFiveAndTenSeconds) {
    // A default-built options object gives the expected timer values. The same values are then
    // used against real stalls to check they take effect.
    const net::HttpClientOptions defaults;
    EXPECT_EQ(defaults.connectTimeout, 5000ms);
    EXPECT_EQ(defaults.receiveTimeout, 10000ms);

    test::ParkedConnectListener parked;
    LoopbackBackend backend;
    backend.answer("POST", "/held", Answer{.body = "{}", .hold = true});
    struct Case {
        QString base;
        const char* path;
        TransportErrorKind kind;
        qint64 atLeastMs;
    };
    const Case cases[] = {{parked.baseUrl(), "/x", TransportErrorKind::connectTimeout, 5000},
                          {backend.baseUrl(), "/held", TransportErrorKind::receiveTimeout, 10000}};
    for (const Case& c : cases) {
        auto options = optionsFor(c.base, defaults.connectTimeout, defaults.receiveTimeout);
        net::HttpClient client(options);
        QElapsedTimer t;
        t.start();
        const HttpOutcome o = post(client, c.path, 30000);
        ASSERT_NE(errorOf(o), nullptr);
        EXPECT_EQ(errorOf(o)->kind(), c.kind) << errorOf(o)->toString().toStdString();
        EXPECT_GE(t.elapsed(), c.atLeastMs - 10);  // the clocks round to milliseconds
    }
    // Lets the held answer go so the backend can end the connection it is still holding.
    backend.releaseHeld();
}

TEST(HttpClientBodies, ArriveWholeInPiecesAndStopAtTheLimit) {
    // A body of distinct bytes, so a piece lost, doubled or out of order shows.
    std::string big(1 << 20, '\0');
    // The letters repeat every 26 bytes, and neighbours always differ. For example, bytes 0, 1 and
    // 2 are 'a', 'h' and 'o', so a lost, doubled or reordered piece changes the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7) % 26);
    LoopbackBackend backend;
    backend.answer("POST", "/announced",
                   Answer{.contentType = "text/plain", .body = big, .tricklePiece = 65536});
    backend.answer(
        "POST", "/chunked",
        Answer{.contentType = "text/plain", .body = big, .tricklePiece = 50000, .chunked = true});
    backend.answer("POST", "/cut",
                   Answer{.contentType = "text/plain", .body = big, .resetAfter = 300000});
    backend.answer("POST", "/missing",
                   Answer{.status = 404, .contentType = "text/plain", .body = big});
    struct Case {
        const char* name;
        const char* path;
        std::optional<qint64> limit;
        bool ok;
        TransportErrorKind failure = TransportErrorKind::badResponse;
    };
    // The limit is inclusive: a body of exactly 1 << 20 bytes passes with a limit of 1 << 20. Both
    // the announced and the chunked body fail at 100000, so the check does not depend only on
    // Content-Length.
    const Case cases[] = {
        {"announced, no limit", "/announced", std::nullopt, true},
        {"chunked, no limit", "/chunked", std::nullopt, true},
        {"announced, limit at its size", "/announced", qint64{1} << 20, true},
        {"chunked, limit at its size", "/chunked", qint64{1} << 20, true},
        {"announced, over the limit", "/announced", 100000, false},
        {"chunked, over the limit", "/chunked", 100000, false},
        {"cut in the middle", "/cut", std::nullopt, false, TransportErrorKind::connectionError},
        {"a 404 with a body", "/missing", std::nullopt, false},
    };
    // Each case kept whole by the client, and handed piece by piece to a reader.
    for (const bool inPieces : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (inPieces ? ", in pieces" : ", kept"));
            auto options = optionsFor(backend.baseUrl());
            options.maxBodyBytes = c.limit;
            // Without keepBytes the text/plain body would be kept as decoded text. With it, bytes
            // carries the raw body to compare against big.
            options.keepBytes = true;
            net::HttpClient client(options);
            net::HttpRequest r;
            r.path = QString::fromLatin1(c.path);
            r.data = nlohmann::ordered_json::object({{"a", 1}});
            // A null pointer means the client keeps the body itself. Otherwise the pieces go to
            // the reader and bytes stays empty.
            const auto pieces = inPieces ? std::make_shared<ArrivingBytes>() : nullptr;
            r.bodyPieces = pieces;
            const HttpOutcome o = runTask(client.send(std::move(r)), 20000);
            QByteArray read;
            if (pieces) {
                // Every way a request ends tells the reader, whole or cut short.
                EXPECT_TRUE(pieces->ended());
                // whole() must be false for a limit, a reset and a 404 alike, so the reader can
                // tell a complete body from one that was cut.
                EXPECT_EQ(pieces->whole(), c.ok);
                QByteArray piece;
                while (pieces->next(piece)) read += piece;
            }
            if (!c.ok) {
                ASSERT_NE(errorOf(o), nullptr);
                EXPECT_EQ(errorOf(o)->kind(), c.failure) << errorOf(o)->toString().toStdString();
                continue;
            }
            ASSERT_EQ(errorOf(o), nullptr) << errorOf(o)->toString().toStdString();
            const QByteArray& bytes = std::get<net::HttpResponse>(o).bytes;
            if (pieces) {
                EXPECT_TRUE(bytes.isEmpty());  // the reader took the body
                EXPECT_GT(pieces->received(), 0);
            } else {
                read = bytes;
            }
            ASSERT_EQ(read.size(), qsizetype(big.size()));
            EXPECT_TRUE(read == QByteArray::fromStdString(big));
        }
    }
}

// Records the paths of the requests and the kinds of the errors one client saw.
struct Seen : net::Interceptor {
    // Kept per client. onError is expected only for that client's own failures, here the 404.
    std::vector<QString> paths;
    std::vector<TransportErrorKind> errors;
    void onRequest(net::HttpRequest& request) override { paths.push_back(request.url.path()); }
    void onError(const net::HttpRequest&, const TransportError& error) override {
        errors.push_back(error.kind());
    }
};

TEST(HttpClientSharing, ClientsOfOneHostShareAConnectionAndKeepTheirOwnAnswers) {
    LoopbackBackend backend;
    backend.answer("POST", "/a", Answer{.body = R"({"who":"a"})"});
    backend.answer("POST", "/b", Answer{.body = R"({"who":"b"})"});
    backend.answer("POST", "/gone", Answer{.status = 404, .body = "{}"});
    // Other options and interceptors each: only the connection is shared.
    auto limited = optionsFor(backend.baseUrl());
    limited.maxBodyBytes = 100;
    // b's limit of 100 bytes is above every answer it gets, so the differing options never cause a
    // failure. They only show that options stay per client even on a shared connection.
    net::HttpClient a(optionsFor(backend.baseUrl())), b(limited);
    auto seenA = std::make_shared<Seen>(), seenB = std::make_shared<Seen>();
    a.addInterceptor(seenA);
    b.addInterceptor(seenB);
    struct Step {
        net::HttpClient* client;
        const char* path;
        const char* who;  // the answer's "who", or nullptr for the 404
    };
    // Five: the test server closes a connection after its fifth request.
    const Step steps[] = {{&a, "/a", "a"},
                          {&b, "/b", "b"},
                          {&b, "/gone", nullptr},
                          {&a, "/gone", nullptr},
                          {&b, "/b", "b"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.path);
        const HttpOutcome o = post(*step.client, step.path);
        if (!step.who) {
            ASSERT_NE(errorOf(o), nullptr);
            EXPECT_EQ(errorOf(o)->httpStatus(), 404);
            continue;
        }
        ASSERT_EQ(errorOf(o), nullptr) << errorOf(o)->toString().toStdString();
        const auto& data = std::get<nlohmann::ordered_json>(std::get<net::HttpResponse>(o).data);
        EXPECT_EQ(data.at("who"), step.who);
    }
    EXPECT_EQ(seenA->paths, (std::vector<QString>{QStringLiteral("/a"), QStringLiteral("/gone")}));
    EXPECT_EQ(seenB->paths, (std::vector<QString>{QStringLiteral("/b"), QStringLiteral("/gone"),
                                                  QStringLiteral("/b")}));
    // A 404 surfaces as badResponse carrying the status, and only the client that made the request
    // sees it.
    EXPECT_EQ(seenA->errors, std::vector<TransportErrorKind>{TransportErrorKind::badResponse});
    EXPECT_EQ(seenB->errors, std::vector<TransportErrorKind>{TransportErrorKind::badResponse});
    // One after the other, all five went over the first one's connection: one TLS handshake.
    const auto recorded = backend.requests();
    ASSERT_EQ(recorded.size(), 5u);
    // Every request came from the same client port, so all five went over one TCP connection, and
    // both clients used it.
    for (const auto& r : recorded) EXPECT_EQ(r.clientPort, recorded.front().clientPort) << r.path;
}

// Runs both requests at the same time and waits for both.
std::pair<HttpOutcome, HttpOutcome> postBoth(net::HttpClient& first, const char* firstPath,
                                             net::HttpClient& second, const char* secondPath) {
    // Both sends start before either is awaited, so the two requests are in flight together.
    // Awaiting the second first does not change the order they complete in.
    auto both = [&]() -> QCoro::Task<std::pair<HttpOutcome, HttpOutcome>> {
        net::HttpRequest r1, r2;
        r1.path = QString::fromUtf8(firstPath);
        r1.data = nlohmann::ordered_json::object();
        r2.path = QString::fromUtf8(secondPath);
        r2.data = nlohmann::ordered_json::object();
        auto t1 = first.send(std::move(r1));
        auto t2 = second.send(std::move(r2));
        HttpOutcome o2 = co_await std::move(t2);
        HttpOutcome o1 = co_await std::move(t1);
        co_return std::pair{std::move(o1), std::move(o2)};
    };
    return runTask(both(), 20000);
}

TEST(HttpClientSharing, OneClientsFailureLeavesTheOtherClientsRequestsAlone) {
    LoopbackBackend backend;
    backend.answer("POST", "/held", Answer{.body = "{}", .hold = true});
    backend.answer("POST", "/big", Answer{.body = "{\"pad\":\"" + std::string(5000, 'x') + "\"}"});
    backend.answer("POST", "/reset",
                   Answer{.body = std::string(100000, ' ') + "{}", .resetAfter = 5000});
    backend.answer("POST", "/ok", Answer{.body = R"({"ok":true})"});
    struct Case {
        const char* name;
        const char* path;
        std::optional<qint64> limit;
        TransportErrorKind kind;
    };
    const Case cases[] = {
        {"receive time-out", "/held", std::nullopt, TransportErrorKind::receiveTimeout},
        {"body over the limit", "/big", 1000, TransportErrorKind::badResponse},
        {"connection reset", "/reset", std::nullopt, TransportErrorKind::connectionError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A 500 ms receive time so the held case fails quickly. The other client keeps 2000 ms and
        // must not be affected.
        auto failing = optionsFor(backend.baseUrl(), 2000ms, 500ms);
        failing.maxBodyBytes = c.limit;
        net::HttpClient failer(failing), other(optionsFor(backend.baseUrl()));
        // At the same time, then once more after the failure.
        const auto [failed, answered] = postBoth(failer, c.path, other, "/ok");
        ASSERT_NE(errorOf(failed), nullptr);
        EXPECT_EQ(errorOf(failed)->kind(), c.kind) << errorOf(failed)->toString().toStdString();
        EXPECT_EQ(errorOf(answered), nullptr) << errorOf(answered)->toString().toStdString();
        // After the failure, both clients, the failed one included, must still get answers.
        for (net::HttpClient* client : {&other, &failer}) {
            const HttpOutcome after = post(*client, "/ok");
            EXPECT_EQ(errorOf(after), nullptr) << errorOf(after)->toString().toStdString();
        }
        // Released each round so the next case's backend is not left holding the previous request.
        backend.releaseHeld();
    }
}

TEST(HttpClientSharing, ClientsWithOtherTlsSettingsNeverShareAConnection) {
    LoopbackBackend backend;
    backend.answer("POST", "/x", Answer{.body = "{}"});
    net::HttpClient trusting(optionsFor(backend.baseUrl()));
    ASSERT_EQ(errorOf(post(trusting, "/x")), nullptr);
    // Settings that trust no root: the kept connection the first client verified must not
    // carry this client's request.
    auto strict = optionsFor(backend.baseUrl());
    // A copy of the test TLS settings with every root removed, so this client can verify no server
    // at all.
    QSslConfiguration none = *strict.tls;
    none.setCaCertificates({});
    strict.tls = none;
    net::HttpClient distrusting(strict);
    const HttpOutcome o = post(distrusting, "/x");
    ASSERT_NE(errorOf(o), nullptr);
    EXPECT_EQ(errorOf(o)->kind(), TransportErrorKind::badCertificate)
        << errorOf(o)->toString().toStdString();
    // Still one request: the distrusting client's request was refused before reaching the server
    // and did not ride the first client's verified connection.
    EXPECT_EQ(backend.requestCount(), 1u);
}

}  // namespace

namespace {

// A client whose roots are the test CA's, for a server given by URL.
net::HttpClientOptions optionsForUrl(std::chrono::milliseconds deadline = 20000ms) {
    // An empty base URL, so postTo's full URL is the whole address. The deadline is the only
    // option that differs from optionsFor.
    auto o = optionsFor(QString());
    o.deadline = deadline;
    return o;
}

HttpOutcome postTo(net::HttpClient& client, const QByteArray& url) {
    net::HttpRequest r;
    r.path = QString::fromUtf8(url);
    r.data = nlohmann::ordered_json::object({{"a", 1}});
    return runTask(client.send(std::move(r)), 30000);
}

}  // namespace

TEST(HttpClientRedirects, FollowedOnANewConnectionToAnotherHostHttpsOnlyAndBounded) {
    // A 307 that closes its connection: the request goes again, on a new one.
    test::HostileTlsServer closing([](test::HostileConnection& c) {
        const std::string request = c.readRequest();
        if (request.empty()) return;
        // Connection 0 gets the closing 307. The redirected request must come on connection 1,
        // because the script returns and closes after the first answer.
        if (c.index() == 0) {
            c.send(
                "HTTP/1.1 307 Temporary Redirect\r\nLocation: /here\r\nConnection: close\r\n"
                "Content-Length: 0\r\n\r\n");
            return;  // closed with close_notify
        }
        // The answer says "here" only if the redirected request kept POST, the new path and the
        // body {"a":1}. Otherwise it says "lost", which fails the case's comparison.
        const bool bodyKept = request.ends_with(R"({"a":1})") && request.starts_with("POST /here ");
        const std::string body = bodyKept ? R"({"at":"here"})" : R"({"at":"lost"})";
        c.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    LoopbackBackend first;
    LoopbackBackend second;
    second.answer("POST", "/there", Answer{.body = R"({"at":"there"})"});
    const std::string firstPort = std::to_string(first.port());
    // A 307 with an empty text body. Each case differs only in its Location.
    const auto redirect = [](std::string location) {
        Answer a{.status = 307, .contentType = "text/plain", .body = ""};
        a.headers.emplace_back("Location", std::move(location));
        return a;
    };
    // Another host: "localhost" where the request went to 127.0.0.1.
    first.answer("POST", "/elsewhere",
                 redirect("https://localhost:" + std::to_string(second.port()) + "/there"));
    // Same host and port but plain http, which must be refused.
    first.answer("POST", "/plain", redirect("http://127.0.0.1:" + firstPort + "/here"));
    // A relative Location pointing at itself, so the client loops until its redirect bound stops
    // it.
    first.answer("POST", "/loop", redirect("/loop"));
    struct Case {
        QByteArray url;
        const char* at;  // the answer's "at", or none: a badResponse
    };
    const Case cases[] = {{closing.url("/closing"), "here"},
                          {first.baseUrl().toUtf8() + "/elsewhere", "there"},
                          {first.baseUrl().toUtf8() + "/plain", nullptr},
                          {first.baseUrl().toUtf8() + "/loop", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        net::HttpClient client(optionsForUrl());
        const HttpOutcome o = postTo(client, c.url);
        if (!c.at) {
            ASSERT_NE(errorOf(o), nullptr);
            EXPECT_EQ(errorOf(o)->kind(), TransportErrorKind::badResponse)
                << errorOf(o)->toString().toStdString();
            continue;
        }
        ASSERT_EQ(errorOf(o), nullptr) << errorOf(o)->toString().toStdString();
        const auto& r = std::get<net::HttpResponse>(o);
        EXPECT_EQ(std::get<nlohmann::ordered_json>(r.data).value("at", ""), c.at);
    }
    // The first request plus the one the 307 sent again on a new connection.
    EXPECT_EQ(closing.connections(), 2);
    // A 307 keeps the method and the body on the other host too.
    ASSERT_EQ(second.requestCount(), 1u);
    EXPECT_EQ(second.requests()[0].method, "POST");
    EXPECT_EQ(second.requests()[0].body, R"({"a":1})");
    // The loop was cut after a bounded count of redirects.
    std::size_t loops = 0;
    for (const auto& r : first.requests()) loops += r.path == "/loop" ? 1 : 0;
    // The first request plus maxRedirects followed redirects all reached /loop. One more hop ends
    // in badResponse instead of a request.
    EXPECT_EQ(loops, std::size_t(net::HttpClientOptions{}.maxRedirects) + 1);
}

TEST(HttpClientBounds, EndlessHeadsAndTricklingAnswersEndWithTheirReasons) {
    // A head without end: refused at its bound, with flat memory.
    test::HostileTlsServer endless([](test::HostileConnection& c) {
        if (c.readRequest().empty()) return;
        c.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n");
        c.sendForever("X-More: 0123456789\r\n");
    });
    // An answer of one byte every 50 ms: the receive time never runs out.
    test::HostileTlsServer trickle([](test::HostileConnection& c) {
        if (c.readRequest().empty()) return;
        c.send(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n");
        c.sendForever(" ", 50ms);
    });
    {
        net::HttpClient client(optionsForUrl());
        const HttpOutcome o = postTo(client, endless.url("/x"));
        ASSERT_NE(errorOf(o), nullptr);
        EXPECT_EQ(errorOf(o)->kind(), TransportErrorKind::badResponse);
        // The endless head is refused at the field count, not at the byte size, since its lines
        // are short.
        EXPECT_EQ(errorOf(o)->message().toStdString(),
                  "the answer's head has more than 100 fields");
        // 8 MiB bounds what the server got out before the client stopped reading.
        EXPECT_LT(endless.bytesSent(), std::int64_t{8} << 20);
    }
    {
        // The deadline is 1200 ms while optionsFor's receive time is 2000 ms and the trickle's
        // gaps are 50 ms, so the deadline is the only timer that can end this request.
        net::HttpClient client(optionsForUrl(1200ms));
        const HttpOutcome o = postTo(client, trickle.url("/x"));
        ASSERT_NE(errorOf(o), nullptr);
        EXPECT_EQ(errorOf(o)->kind(), TransportErrorKind::deadline);
        EXPECT_EQ(errorOf(o)->toString().toStdString(),
                  "TransportError(deadline): deadline of 1200 ms passed");
    }
    // The default deadline is checked by value only; the trickle case above shows a deadline takes
    // effect.
    EXPECT_EQ(net::HttpClientOptions{}.deadline, 60000ms);
}
