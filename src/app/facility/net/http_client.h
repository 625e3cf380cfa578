#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <chrono>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

#include "facility/net/transport_error.h"

namespace tavrel {
class ArrivingBytes;
}

namespace tavrel::net {

class CurlTransport;
struct TrustRoots;

// A valid https URL with a host: the only kind fetched for what lands on the machine.
bool isHttpsUrl(const QString& url);

struct HttpRequest {
    QByteArray method = "POST";
    // Appended to the client's base URL; an absolute URL is taken as it is.
    QString path;
    // Filled by the client before the request interceptors run.
    QUrl url;
    HttpHeaders headers;
    // Sent as JSON text with the client's content type; no body when absent.
    std::optional<nlohmann::ordered_json> data;
    // Sent as it is, with the Content-Type header the request names itself (a form body);
    // takes the place of `data`.
    std::optional<QByteArray> rawBody;
    // When set, the body of a 2xx answer goes here piece by piece as it arrives, for a reader
    // on a worker, and the answer carries no body of its own. It is ended whole once the body
    // is complete within the limit, and cut short on any failure before that (status, limit,
    // time-out, transport error); an interceptor that refuses the answer afterwards shows in
    // the outcome alone.
    std::shared_ptr<ArrivingBytes> bodyPieces;
};

// No body, a body decoded as JSON (the content type declared JSON), or a body kept as text.
using HttpData = std::variant<std::monostate, nlohmann::ordered_json, QString>;

struct HttpResponse {
    int status = 0;
    QUrl url;  // the final URL (after redirects)
    QByteArray contentType;
    HttpHeaders headers;
    HttpData data;
    // The body as it came, when the client keeps bytes (keepBytes) and did not decode it.
    QByteArray bytes;
    // A body kept as text, decoded as JSON on the worker when the client asks for it
    // (decodeTextAsJson): the value, or the failure (with the nesting limit named when that
    // was the cause). Interceptors that turn a text answer into JSON take it from here
    // instead of parsing on the UI thread.
    std::optional<nlohmann::ordered_json> textAsJson;
    bool textAsJsonFailed = false;
    QString textAsJsonTooDeep;
};

// A request either ends with an answer or with the error that stopped it; nothing throws.
using HttpOutcome = std::variant<HttpResponse, TransportError>;

// Runs on every request before it is sent and on every answer or error, in the order the
// interceptors were added (both directions). A throw from onRequest or onResponse ends the
// request with a TransportError carrying the thrown text.
class Interceptor {
public:
    virtual ~Interceptor() = default;
    virtual void onRequest(HttpRequest& request) { (void)request; }
    virtual void onResponse(HttpResponse& response) { (void)response; }
    virtual void onError(const HttpRequest& request, const TransportError& error) {
        (void)request;
        (void)error;
    }
};

// Logs each request line and its headers, each answer's status and headers and each error,
// never a body; tag "Http".
class LogInterceptor : public Interceptor {
public:
    void onRequest(HttpRequest& request) override;
    void onResponse(HttpResponse& response) override;
    void onError(const HttpRequest& request, const TransportError& error) override;
};

struct HttpClientOptions {
    QString baseUrl;
    // From the start of a request until it is on the wire (connect and TLS handshake).
    std::chrono::milliseconds connectTimeout{5000};
    // From then on, restarted whenever data arrives.
    std::chrono::milliseconds receiveTimeout{10000};
    // The whole request, from its start to the end of the answer's body, redirects
    // included: a server that trickles an answer cannot hold it (and whoever waits on it)
    // for ever. Its expiry ends the request with `deadline`.
    std::chrono::milliseconds deadline{60000};
    // Redirects followed at most (https only, on a new connection too).
    int maxRedirects = 5;
    QByteArray contentType = "application/json";
    // The TLS settings: only their CA list counts, as the roots a server must chain to (peer
    // and host name are verified whatever they say); the platform's roots when absent.
    std::optional<QSslConfiguration> tls;
    // The largest answer body accepted, in bytes; no limit when absent. An announced length
    // above it is refused before the body is read, any other body is aborted once it passes
    // the limit; both end the request with badResponse and keep nothing of the body.
    std::optional<qint64> maxBodyBytes;
    // Whether a body declared as JSON is decoded here (on a worker, nesting limited). When
    // false every body is kept as text, for a caller that decodes it itself.
    bool decodeJson = true;
    // Whether a body kept as text is also decoded as JSON on the worker (textAsJson).
    bool decodeTextAsJson = false;
    // Whether a body that is not decoded here is handed over as the bytes that came
    // (HttpResponse::bytes, `data` left empty) rather than as text: for a caller that decodes
    // a large body on a worker itself and has no use for a text copy.
    bool keepBytes = false;
};

// The platform's TLS settings: Qt's defaults, peer verification, and the roots the machine
// adds to the system's own.
QSslConfiguration platformTlsConfiguration();

// The roots a request trusts under given TLS settings: the CA list of settings handed in, the
// platform's roots when absent. The transport verifies peer and host name either way.
std::shared_ptr<const TrustRoots> trustRootsOf(const std::optional<QSslConfiguration>& tls);

// The TLS settings of one client, made at its first request: the platform's settings load
// the TLS library and read the machine's roots, which a start that sends nothing yet does
// not wait for. Given settings are used as they are; peer verification is on either way.
class TlsSettings {
public:
    explicit TlsSettings(std::optional<QSslConfiguration> given = std::nullopt);
    const QSslConfiguration& get();

private:
    std::optional<QSslConfiguration> _settings;
};

// One HTTP client with its own options and interceptors. Its requests go through the app's one
// transport (`CurlTransport::shared`), so clients of one host with the same TLS roots reuse one
// kept-alive connection (and its TLS session) rather than opening one each; a request's
// failure ends only that request. UI thread only. Requests in flight keep what they need
// alive, so the client may go away while they run.
class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    // The same over another transport (tests).
    HttpClient(HttpClientOptions options, std::shared_ptr<CurlTransport> transport);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void addInterceptor(std::shared_ptr<Interceptor> interceptor);
    const HttpClientOptions& options() const;

    QCoro::Task<HttpOutcome> send(HttpRequest request);

private:
    struct State;
    std::shared_ptr<State> _state;
};

}  // namespace tavrel::net
