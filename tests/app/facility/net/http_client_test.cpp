#include "facility/net/http_client.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <filesystem>
#include <fstream>

#include "platform/seam/trust_roots.h"
#include "support/loopback_backend.h"
#include "support/machine_fixture.h"
#include "support/qt_test_util.h"
#include "support/test_ca.h"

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

HttpOutcome post(net::HttpClient& client, const std::string& path, int timeoutMs = 20000) {
    net::HttpRequest r;
    r.path = QString::fromStdString(path);
    r.data = nlohmann::ordered_json::object({{"a", 1}});
    return runTask(client.send(std::move(r)), timeoutMs);
}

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
    backend.releaseHeld();
}

}  // namespace
