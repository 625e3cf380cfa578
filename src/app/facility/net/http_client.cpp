#include "facility/net/http_client.h"

#include <QCoroFuture>
#include <QSslCertificate>
#include <mutex>

#include "facility/net/curl_transport.h"
#include "platform/seam/trust_roots.h"
#include "utils/async/compute.h"
#include "utils/log/xlog.h"
#include "utils/outside_json.h"

namespace tavrel::net {

namespace {

const QString kTag = QStringLiteral("Http");

QString headersText(const HttpHeaders& headers) {
    QStringList parts;
    for (const auto& [name, value] : headers)
        parts << QString::fromUtf8(name) + QStringLiteral(": ") + QString::fromUtf8(value);
    return parts.join(QStringLiteral(", "));
}

bool declaresJson(const QByteArray& contentType) {
    // "application/json", "application/problem+json", with or without parameters.
    const QByteArray type = contentType.split(';').value(0).trimmed().toLower();
    return type == "application/json" || type.endsWith("+json") || type == "text/json";
}

QUrl resolve(const QString& base, const QString& path) {
    const QUrl direct(path);
    if (direct.isValid() && !direct.scheme().isEmpty()) return direct;
    return QUrl(base + path);
}

// A body as the client hands it on: decoded on a worker, off the UI thread.
struct DecodedBody {
    HttpData data;
    std::optional<nlohmann::ordered_json> textAsJson;
    bool failed = false;
    QString tooDeep;  // the reason, when the body failed for its nesting
};

// The reason a refused document gives in an error text: nothing more for plain syntax
// errors, the nesting limit when that was what failed.
QString refusal(const OutsideJson<nlohmann::ordered_json>& json) {
    return json.tooDeep ? json.error : QString();
}

DecodedBody decodeBody(const QByteArray& bytes, bool asJson, bool textAsJson) {
    DecodedBody out;
    if (!asJson) out.data = QString::fromUtf8(bytes);
    if (!asJson && !textAsJson) return out;
    auto json = parseOutsideOrderedJson(bytes);
    out.failed = !json.ok();
    out.tooDeep = refusal(json);
    if (!json.ok()) return out;
    if (asJson)
        out.data = std::move(*json.value);
    else
        out.textAsJson = std::move(*json.value);
    return out;
}

// The most a body without a limit reserves from its announced length.
constexpr qint64 kReserveAtMost = qint64{64} << 20;
}  // namespace

bool isHttpsUrl(const QString& url) {
    const QUrl u(url, QUrl::StrictMode);
    return u.isValid() && u.scheme() == QLatin1String("https") && !u.host().isEmpty();
}

void LogInterceptor::onRequest(HttpRequest& request) {
    TdLog::d(kTag, QString::fromUtf8(request.method) + u' ' + request.url.toString() +
                       QStringLiteral(" headers [") + headersText(request.headers) + u']');
}

void LogInterceptor::onResponse(HttpResponse& response) {
    TdLog::d(kTag, QStringLiteral("response ") + QString::number(response.status) + u' ' +
                       response.url.toString() + QStringLiteral(" headers [") +
                       headersText(response.headers) + u']');
}

void LogInterceptor::onError(const HttpRequest& request, const TransportError& error) {
    TdLog::d(kTag, QStringLiteral("error ") + QString::fromUtf8(request.method) + u' ' +
                       request.url.toString() + QStringLiteral(", ") + error.toString());
}

QSslConfiguration platformTlsConfiguration() {
    static const QSslConfiguration config = [] {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        c.setPeerVerifyMode(QSslSocket::VerifyPeer);
        for (const std::string& pem : platform::machineTrustedRootsPem()) {
            c.addCaCertificates(
                QSslCertificate::fromData(QByteArray::fromStdString(pem), QSsl::Pem));
        }
        return c;
    }();
    return config;
}

TlsSettings::TlsSettings(std::optional<QSslConfiguration> given) : _settings(std::move(given)) {
    // Whatever configuration comes in, certificates are checked.
    if (_settings) _settings->setPeerVerifyMode(QSslSocket::VerifyPeer);
}

const QSslConfiguration& TlsSettings::get() {
    if (!_settings) _settings = platformTlsConfiguration();
    return *_settings;
}

std::shared_ptr<const TrustRoots> trustRootsOf(const std::optional<QSslConfiguration>& tls) {
    if (!tls) return TrustRoots::platform();
    auto roots = std::make_shared<TrustRoots>();
    roots->systemRoots = false;
    for (const QSslCertificate& cert : tls->caCertificates())
        roots->extraPem += cert.toPem().toStdString();
    return roots;
}

namespace {

// What the worker leaves for the awaiting side: written on the worker until the transfer
// ends, read on the UI thread after it.
struct Arrival {
    QByteArray bytes;
    bool ok = false;  // the answer's status is 2xx
};

}  // namespace

struct HttpClient::State {
    HttpClientOptions options;
    std::shared_ptr<CurlTransport> ownTransport;  // tests; else the process's
    std::shared_ptr<const TrustRoots> roots;      // made at the first request
    std::vector<std::shared_ptr<Interceptor>> interceptors;

    CurlTransport& transport() { return ownTransport ? *ownTransport : CurlTransport::shared(); }
    const std::shared_ptr<const TrustRoots>& trust() {
        if (!roots) roots = trustRootsOf(options.tls);
        return roots;
    }

    // The error goes through every interceptor's error hook, which must not fail.
    TransportError failed(const HttpRequest& request, TransportError error) const {
        for (const auto& i : interceptors) {
            try {
                i->onError(request, error);
            } catch (...) {
            }
        }
        return error;
    }
};

HttpClient::HttpClient(HttpClientOptions options) : HttpClient(std::move(options), nullptr) {}

HttpClient::HttpClient(HttpClientOptions options, std::shared_ptr<CurlTransport> transport)
    : _state(std::make_shared<State>()) {
    _state->options = std::move(options);
    _state->ownTransport = std::move(transport);
}

HttpClient::~HttpClient() {
    // Requests still running hold the state.
}

void HttpClient::addInterceptor(std::shared_ptr<Interceptor> interceptor) {
    _state->interceptors.push_back(std::move(interceptor));
}

const HttpClientOptions& HttpClient::options() const { return _state->options; }

QCoro::Task<HttpOutcome> HttpClient::send(HttpRequest request) {
    const std::shared_ptr<State> state = _state;  // kept for the whole request
    request.url = resolve(state->options.baseUrl, request.path);

    try {
        for (const auto& i : state->interceptors) i->onRequest(request);
    } catch (const TransportError& e) {
        co_return state->failed(request, e);
    } catch (const std::exception& e) {
        co_return state->failed(
            request, TransportError(TransportErrorKind::other, QString::fromUtf8(e.what())));
    } catch (...) {
        co_return state->failed(
            request, TransportError(TransportErrorKind::other, QStringLiteral("unknown error")));
    }
    if (!isHttpsUrl(request.url.toString())) {
        co_return state->failed(
            request, TransportError(TransportErrorKind::other,
                                    QStringLiteral("not an https URL: ") + request.url.toString()));
    }

    const HttpClientOptions& options = state->options;
    TransferRequest transfer;
    transfer.method = request.method;
    transfer.url = request.url.toEncoded();
    transfer.headers = request.headers;
    if (request.rawBody) {
        transfer.body = *request.rawBody;
    } else if (request.data) {
        // The client's content type stands for a JSON body, whatever the headers said.
        transfer.headers.removeIf([](const QPair<QByteArray, QByteArray>& h) {
            return h.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
        });
        transfer.headers.append({"Content-Type", options.contentType});
        transfer.body = QByteArray::fromStdString(request.data->dump());
    }
    transfer.limits.connectTimeout = options.connectTimeout;
    transfer.limits.receiveTimeout = options.receiveTimeout;
    transfer.limits.deadline = options.deadline;
    transfer.limits.maxBodyBytes = options.maxBodyBytes;
    transfer.limits.maxRedirects = options.maxRedirects;
    transfer.trust = state->trust();
    transfer.decodeContent = true;

    // The body is taken on the worker as it arrives: its copy overlaps the transfer, and the
    // UI thread does not copy megabytes in one go once the answer is complete. The announced
    // length (within the limit) is reserved once, so the pieces are not copied again as the
    // body grows. With a reader of the pieces, each piece is handed to it as it is.
    const auto arrival = std::make_shared<Arrival>();
    const std::shared_ptr<ArrivingBytes> pieces = request.bodyPieces;
    // Whatever way the request ends before the body is complete, the reader hears of it.
    struct EndPieces {
        std::shared_ptr<ArrivingBytes> pieces;
        ~EndPieces() {
            if (pieces) pieces->end(false);
        }
    } endPieces{pieces};
    const std::optional<qint64> maxBody = options.maxBodyBytes;
    TransferCallbacks callbacks;
    // Only a 2xx answer's body is kept. Any other is read to its end and dropped, so its
    // connection serves the next request; the request fails with its status.
    callbacks.onHead = [arrival, maxBody,
                        pieces](const AnswerHead& head) -> std::optional<QString> {
        arrival->ok = head.status >= 200 && head.status <= 299;
        const qint64 n = head.contentLength.value_or(0);
        if (arrival->ok && !pieces && n > 0 && n <= (maxBody ? *maxBody : kReserveAtMost))
            arrival->bytes.reserve(static_cast<qsizetype>(n));
        return std::nullopt;
    };
    callbacks.onBody = [arrival, pieces](const char* data, std::size_t size) {
        if (!arrival->ok) return BodyVerdict::more;
        if (pieces)
            pieces->append(QByteArray(data, static_cast<qsizetype>(size)));
        else
            arrival->bytes.append(data, static_cast<qsizetype>(size));
        return BodyVerdict::more;
    };
    TransferResult result = co_await state->transport().fetch(std::move(transfer), callbacks);

    HttpResponse response;
    response.url = result.head.url.isEmpty() ? request.url : QUrl::fromEncoded(result.head.url);
    response.status = result.head.status;
    response.contentType = result.head.header("Content-Type");
    response.headers = result.head.headers;
    const bool statusOk = response.status >= 200 && response.status <= 299;
    if (response.status != 0 && !statusOk) {
        // The status says why, unless the answer never ended.
        const bool stalled =
            result.error && (result.error->kind() == TransportErrorKind::deadline ||
                             result.error->kind() == TransportErrorKind::receiveTimeout);
        if (!stalled)
            co_return state->failed(request, TransportError(TransportErrorKind::badResponse,
                                                            QStringLiteral("HTTP status ") +
                                                                QString::number(response.status),
                                                            response.status));
    }
    if (result.error) co_return state->failed(request, *result.error);

    const QByteArray bytes = std::move(arrival->bytes);
    const bool asJson = !pieces && options.decodeJson && declaresJson(response.contentType);
    const bool textAsJson = !pieces && !asJson && options.decodeTextAsJson;
    if (pieces) {
        // Complete: the reader may finish while the interceptors run.
        pieces->end(true);
    } else if (asJson || textAsJson) {
        QFuture<DecodedBody> decoding = backgroundPool().run(decodeBody, bytes, asJson, textAsJson);
        DecodedBody decoded = co_await decoding;
        if (asJson && decoded.failed) {
            co_return state->failed(
                request, TransportError(TransportErrorKind::badResponse,
                                        QStringLiteral("the body is not valid JSON (") +
                                            QString::fromUtf8(response.contentType) + u')' +
                                            (decoded.tooDeep.isEmpty()
                                                 ? QString()
                                                 : QStringLiteral(": ") + decoded.tooDeep)));
        }
        response.data = std::move(decoded.data);
        response.textAsJson = std::move(decoded.textAsJson);
        response.textAsJsonFailed = decoded.failed;
        response.textAsJsonTooDeep = std::move(decoded.tooDeep);
    } else if (options.keepBytes) {
        response.bytes = bytes;
    } else {
        response.data = QString::fromUtf8(bytes);
    }

    try {
        for (const auto& i : state->interceptors) i->onResponse(response);
    } catch (const TransportError& e) {
        co_return state->failed(request, e);
    } catch (const std::exception& e) {
        co_return state->failed(
            request, TransportError(TransportErrorKind::badResponse, QString::fromUtf8(e.what())));
    } catch (...) {
        co_return state->failed(
            request, TransportError(TransportErrorKind::other, QStringLiteral("unknown error")));
    }
    co_return response;
}

}  // namespace tavrel::net
