#include "facility/net/http_client.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "platform/seam/trust_roots.h"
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

TransportErrorKind kindOfReplyError(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::SslHandshakeFailedError:
        return TransportErrorKind::badCertificate;
    case QNetworkReply::OperationCanceledError:
        return TransportErrorKind::cancel;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return TransportErrorKind::connectionError;
    default:
        return TransportErrorKind::other;
    }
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
// The most of a body held between the network and the client at a time.
constexpr qint64 kReadWindow = qint64{256} << 10;

struct DeleteLater {
    void operator()(QNetworkReply* reply) const {
        if (reply) reply->deleteLater();
    }
};

}  // namespace

QString transportErrorKindName(TransportErrorKind kind) {
    switch (kind) {
    case TransportErrorKind::connectTimeout:
        return QStringLiteral("connectTimeout");
    case TransportErrorKind::receiveTimeout:
        return QStringLiteral("receiveTimeout");
    case TransportErrorKind::badResponse:
        return QStringLiteral("badResponse");
    case TransportErrorKind::badCertificate:
        return QStringLiteral("badCertificate");
    case TransportErrorKind::connectionError:
        return QStringLiteral("connectionError");
    case TransportErrorKind::cancel:
        return QStringLiteral("cancel");
    case TransportErrorKind::other:
        return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

TransportError::TransportError(TransportErrorKind kind, QString message, int httpStatus)
    : std::runtime_error(message.toStdString()),
      _kind(kind),
      _message(std::move(message)),
      _httpStatus(httpStatus) {}

QString errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TransportError& e) {
        return e.toString();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

bool isHttpsUrl(const QString& url) {
    const QUrl u(url, QUrl::StrictMode);
    return u.isValid() && u.scheme() == QLatin1String("https") && !u.host().isEmpty();
}

QString TransportError::toString() const {
    return QStringLiteral("TransportError(") + transportErrorKindName(_kind) +
           QStringLiteral("): ") + _message;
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

namespace {

// The network managers of the clients, one for each TLS configuration in use. A manager keeps
// its connections to a host open between requests, so clients that talk to one host with the
// same settings share one connection (and one TLS handshake) instead of one each. Clients with
// other settings get a manager of their own: a connection is never reused under settings it
// was not verified with. A manager goes once no client holds it. UI thread only.
std::shared_ptr<QNetworkAccessManager> sharedManagerFor(const QSslConfiguration& tls) {
    struct Entry {
        QSslConfiguration tls;
        std::weak_ptr<QNetworkAccessManager> manager;
    };
    static auto* entries = new std::vector<Entry>;  // never destroyed
    std::erase_if(*entries, [](const Entry& e) { return e.manager.expired(); });
    for (const Entry& e : *entries)
        if (e.tls == tls)
            if (auto manager = e.manager.lock()) return manager;
    // The last request may end inside one of the manager's own signals: it goes later.
    std::shared_ptr<QNetworkAccessManager> manager(
        new QNetworkAccessManager(), [](QNetworkAccessManager* m) { m->deleteLater(); });
    entries->push_back({tls, manager});
    return manager;
}

}  // namespace

struct HttpClient::State {
    HttpClientOptions options;
    TlsSettings tls;
    // Taken at the first request, when the TLS settings are made.
    std::shared_ptr<QNetworkAccessManager> nam;
    std::vector<std::shared_ptr<Interceptor>> interceptors;

    QNetworkAccessManager& manager() {
        if (!nam) nam = sharedManagerFor(tls.get());
        return *nam;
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

HttpClient::HttpClient(HttpClientOptions options) : _state(std::make_shared<State>()) {
    _state->options = std::move(options);
    _state->tls = TlsSettings(_state->options.tls);
}

HttpClient::~HttpClient() {
    // Requests still running hold the state and with it the manager.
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

    QNetworkRequest nr(request.url);
    nr.setSslConfiguration(state->tls.get());
    for (const auto& [name, value] : request.headers) nr.setRawHeader(name, value);
    QByteArray body;
    if (request.rawBody) {
        body = *request.rawBody;
    } else if (request.data) {
        nr.setHeader(QNetworkRequest::ContentTypeHeader, state->options.contentType);
        body = QByteArray::fromStdString(request.data->dump());
    }

    std::unique_ptr<QNetworkReply, DeleteLater> reply(
        state->manager().sendCustomRequest(nr, request.method, body));
    std::optional<TransportErrorKind> expired;
    QTimer connectTimer, receiveTimer;
    for (QTimer* t : {&connectTimer, &receiveTimer}) {
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);  // a coarse timer may fire 5 % early
    }
    QNetworkReply* r = reply.get();
    // The abort is queued: it finishes the reply, which resumes this coroutine and ends it,
    // and that must not happen inside the timer's own signal.
    const auto expire = [&expired, r](TransportErrorKind kind) {
        expired = kind;
        QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    // A request that goes out over a connection already open (one the manager kept from an
    // earlier request to the host) is on the wire at once: no connect to wait for, and no
    // signal that tells it. So the receive time runs from the start, and a request that opens
    // a connection (it says so as the connect begins) stops it until it is on the wire.
    bool connecting = false;
    QObject::connect(&connectTimer, &QTimer::timeout, r, [expire, &connecting] {
        if (connecting) expire(TransportErrorKind::connectTimeout);
    });
    QObject::connect(r, &QNetworkReply::socketStartedConnecting, &receiveTimer,
                     [&connecting, &receiveTimer, &connectTimer, expire] {
                         connecting = true;
                         receiveTimer.stop();
                         // Told only after the connect time passed: that was the connect's.
                         if (!connectTimer.isActive()) expire(TransportErrorKind::connectTimeout);
                     });
    QObject::connect(&receiveTimer, &QTimer::timeout, r,
                     [expire] { expire(TransportErrorKind::receiveTimeout); });
    const auto onTheWire = [&connectTimer, &receiveTimer, &state, &connecting] {
        connecting = false;
        connectTimer.stop();
        receiveTimer.start(state->options.receiveTimeout);
    };
    QObject::connect(r, &QNetworkReply::requestSent, &receiveTimer, onTheWire);
    // A request without a body (a GET) reports no requestSent: on a new TLS connection it
    // goes out as the handshake ends.
    QObject::connect(r, &QNetworkReply::encrypted, &receiveTimer, onTheWire);
    QObject::connect(r, &QNetworkReply::readyRead, &receiveTimer, onTheWire);
    // A body over the limit is refused from its announced length, or aborted as it grows.
    std::optional<QString> tooLarge;
    const std::optional<qint64> maxBody = state->options.maxBodyBytes;
    const auto refuse = [&tooLarge, r](QString reason) {
        if (tooLarge) return;
        tooLarge = std::move(reason);
        QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    const QString limitText = maxBody ? QString::number(*maxBody) : QString();
    if (maxBody) {
        QObject::connect(
            r, &QNetworkReply::metaDataChanged, &receiveTimer, [r, refuse, maxBody, limitText] {
                const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
                if (length.isValid() && length.toLongLong() > *maxBody)
                    refuse(QStringLiteral("the announced body of ") +
                           QString::number(length.toLongLong()) +
                           QStringLiteral(" bytes exceeds the limit of ") + limitText +
                           QStringLiteral(" bytes"));
            });
        QObject::connect(r, &QNetworkReply::downloadProgress, &receiveTimer,
                         [refuse, maxBody, limitText](qint64 received, qint64) {
                             if (received > *maxBody)
                                 refuse(QStringLiteral("the body exceeds the limit of ") +
                                        limitText + QStringLiteral(" bytes"));
                         });
    }
    // The body is taken as it arrives: its copy overlaps the transfer, and the UI thread does
    // not copy megabytes in one go once the answer is complete. The announced length (within
    // the limit) is reserved once, so the pieces are not copied again as the body grows.
    // With a reader of the pieces, each piece is handed to it as it is, and nothing is kept.
    QByteArray received;
    qint64 taken = 0;
    const std::shared_ptr<ArrivingBytes> pieces = request.bodyPieces;
    // Whatever way the request ends before the body is complete, the reader hears of it.
    struct EndPieces {
        std::shared_ptr<ArrivingBytes> pieces;
        ~EndPieces() {
            if (pieces) pieces->end(false);
        }
    } endPieces{pieces};
    const auto take = [r, &received, &taken, &pieces] {
        QByteArray piece = r->readAll();
        taken += piece.size();
        if (!pieces) {
            received.append(piece);
            return;
        }
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 200 && status <= 299) pieces->append(std::move(piece));
    };
    if (!pieces) {
        QObject::connect(
            r, &QNetworkReply::metaDataChanged, &receiveTimer, [r, &received, maxBody] {
                const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
                const qint64 n = length.isValid() ? length.toLongLong() : 0;
                if (n > 0 && n <= (maxBody ? *maxBody : kReserveAtMost) && received.isEmpty())
                    received.reserve(static_cast<qsizetype>(n));
            });
    }
    QObject::connect(r, &QNetworkReply::readyRead, &receiveTimer,
                     [r, &taken, &tooLarge, refuse, maxBody, limitText, take] {
                         if (tooLarge) return;  // aborted: nothing more of it is kept
                         if (maxBody && taken + r->bytesAvailable() > *maxBody) {
                             refuse(QStringLiteral("the body exceeds the limit of ") + limitText +
                                    QStringLiteral(" bytes"));
                             return;
                         }
                         take();
                     });
    // A bounded window between the network and the reply: the pieces are taken as they come
    // and their memory serves the next ones, where an unbounded buffer took the whole body
    // into fresh memory once more.
    r->setReadBufferSize(kReadWindow);
    connectTimer.start(state->options.connectTimeout);
    receiveTimer.start(state->options.receiveTimeout);

    if (!r->isFinished()) co_await qCoro(r).waitForFinished(std::chrono::milliseconds(-1));
    connectTimer.stop();
    receiveTimer.stop();

    HttpResponse response;
    response.url = r->url();
    response.status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.contentType = r->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    for (const auto& pair : r->rawHeaderPairs()) response.headers.append({pair.first, pair.second});

    if (tooLarge) {
        co_return state->failed(request,
                                TransportError(TransportErrorKind::badResponse, *tooLarge));
    }
    if (expired) {
        const bool connect = *expired == TransportErrorKind::connectTimeout;
        const auto limit = connect ? state->options.connectTimeout : state->options.receiveTimeout;
        co_return state->failed(
            request,
            TransportError(*expired, (connect ? QStringLiteral("connect time-out after ")
                                              : QStringLiteral("receive time-out after ")) +
                                         QString::number(limit.count()) + QStringLiteral(" ms")));
    }
    const bool statusOk = response.status >= 200 && response.status <= 299;
    if (r->error() != QNetworkReply::NoError && (response.status == 0 || statusOk)) {
        co_return state->failed(request,
                                TransportError(kindOfReplyError(r->error()), r->errorString()));
    }
    if (!statusOk) {
        co_return state->failed(request, TransportError(TransportErrorKind::badResponse,
                                                        QStringLiteral("HTTP status ") +
                                                            QString::number(response.status),
                                                        response.status));
    }

    take();
    const QByteArray bytes = std::move(received);
    if (maxBody && taken > *maxBody) {
        co_return state->failed(
            request, TransportError(TransportErrorKind::badResponse,
                                    QStringLiteral("the body exceeds the limit of ") +
                                        QString::number(*maxBody) + QStringLiteral(" bytes")));
    }
    const bool asJson = !pieces && state->options.decodeJson && declaresJson(response.contentType);
    const bool textAsJson = !pieces && !asJson && state->options.decodeTextAsJson;
    if (pieces) {
        // Complete: the reader may finish while the interceptors run.
        pieces->end(true);
    } else if (asJson || textAsJson) {
        QFuture<DecodedBody> decoding = QtConcurrent::run(decodeBody, bytes, asJson, textAsJson);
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
    } else if (state->options.keepBytes) {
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
