#include "facility/net/image_fetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <vector>

#include "facility/net/http_client.h"
#include "utils/app_paths.h"
#include "utils/file_utils.h"
#include "utils/log/xlog.h"
#include "utils/windows_utils.h"

namespace tavrel::net {

namespace {

const QString kTag = QStringLiteral("NetImage");
const QString kCacheSub = QStringLiteral("image_cache");

}  // namespace

QString defaultImageCacheDir() {
    WindowsUtils::createDirectoryIfNotExists(kCacheSub);
    const std::optional<QString> native = nativePath(WindowsUtils::getOwnDataDir(kCacheSub));
    return native ? *native : QString();
}

struct ImageFetcher::Flight {
    QNetworkReply* reply = nullptr;
    std::vector<ImageFetchTicket*> waiters;
    QTimer connectTimer;
    QTimer receiveTimer;
    QString failure;  // set when this side stopped the reply (time-out, size)
};

ImageFetchTicket::~ImageFetchTicket() {
    if (_fetcher) _fetcher->release(this);
}

ImageFetcher::ImageFetcher(ImageFetchOptions options, QObject* parent)
    : QObject(parent), _options(std::move(options)), _nam(new QNetworkAccessManager(this)) {
    _tls = TlsSettings(_options.tls);
    _nam->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    if (!_options.diskCacheDir.isEmpty()) {
        auto* cache = new QNetworkDiskCache(_nam);
        cache->setCacheDirectory(_options.diskCacheDir);
        cache->setMaximumCacheSize(_options.diskCacheBytes);
        _nam->setCache(cache);
    }
}

ImageFetcher::~ImageFetcher() {
    const auto flights = _flights;
    _flights.clear();
    for (const auto& f : flights) {
        for (ImageFetchTicket* t : f->waiters) t->_fetcher = nullptr;
        QObject::disconnect(f->reply, nullptr, nullptr, nullptr);
        f->reply->abort();
        f->reply->deleteLater();
    }
}

std::unique_ptr<ImageFetchTicket> ImageFetcher::fetch(
    const QString& source, std::function<void(const ImageFetchResult&)> done) {
    std::unique_ptr<ImageFetchTicket> ticket(new ImageFetchTicket());
    ticket->_done = std::move(done);
    ticket->_fetcher = this;
    ticket->_key = source;
    ImageFetchTicket* t = ticket.get();

    if (WindowsUtils::isValidWindowsDriver(source)) {
        readLocal(t, source);
        return ticket;
    }
    if (!isHttpsUrl(source)) {
        TdLog::w(kTag, QStringLiteral("not fetched, not an https URL with a host: ") + source);
        deliver(t, {false, {}, QStringLiteral("not an https URL")});
        return ticket;
    }
    const QString url = QUrl(source, QUrl::StrictMode).toString();
    t->_key = url;
    if (auto it = _flights.find(url); it != _flights.end()) {
        (*it)->waiters.push_back(t);
        return ticket;
    }
    startNetwork(url);
    _flights.value(url)->waiters.push_back(t);
    return ticket;
}

void ImageFetcher::readLocal(ImageFetchTicket* ticket, const QString& path) {
    FileRead read = readFileBytes(path);
    ImageFetchResult result;
    if (!read.ok) {
        result.error = read.absent
                           ? QStringLiteral("no file")
                           : QStringLiteral("read failed, error ") + QString::number(read.error);
    } else if (read.bytes.size() > _options.maxBodyBytes) {
        result.error = QStringLiteral("the file of ") + QString::number(read.bytes.size()) +
                       QStringLiteral(" bytes exceeds the limit of ") +
                       QString::number(_options.maxBodyBytes) + QStringLiteral(" bytes");
    } else {
        result.ok = true;
        result.bytes = std::move(read.bytes);
    }
    if (!result.ok)
        TdLog::w(kTag, QStringLiteral("local image ") + path + QStringLiteral(": ") + result.error);
    deliver(ticket, std::move(result));
}

void ImageFetcher::deliver(ImageFetchTicket* ticket, ImageFetchResult result) {
    // Always later, so a caller never sees its callback before fetch() returned; a ticket
    // destroyed meanwhile takes the queued call with it.
    QMetaObject::invokeMethod(
        ticket,
        [ticket, result = std::move(result)] {
            auto done = std::move(ticket->_done);
            ticket->_done = nullptr;
            if (done) done(result);
        },
        Qt::QueuedConnection);
}

void ImageFetcher::startNetwork(const QString& url) {
    auto flight = std::make_shared<Flight>();
    QNetworkRequest request{QUrl(url)};
    request.setSslConfiguration(_tls.get());
    request.setMaximumRedirectsAllowed(_options.maxRedirects);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::PreferNetwork);
    QNetworkReply* r = _nam->get(request);
    flight->reply = r;
    ++_requestsStarted;
    _flights.insert(url, flight);

    Flight* f = flight.get();
    const auto stop = [f, r](QString why) {
        if (!f->failure.isEmpty()) return;
        f->failure = std::move(why);
        // Queued: the abort finishes the reply, which must not happen inside this signal.
        QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    for (QTimer* timer : {&f->connectTimer, &f->receiveTimer}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    const qint64 connectMs = _options.connectTimeout.count();
    const qint64 receiveMs = _options.receiveTimeout.count();
    connect(&f->connectTimer, &QTimer::timeout, r, [stop, connectMs] {
        stop(QStringLiteral("connect time-out after ") + QString::number(connectMs) +
             QStringLiteral(" ms"));
    });
    connect(&f->receiveTimer, &QTimer::timeout, r, [stop, receiveMs] {
        stop(QStringLiteral("receive time-out after ") + QString::number(receiveMs) +
             QStringLiteral(" ms"));
    });
    const auto onTheWire = [f, receiveMs] {
        f->connectTimer.stop();
        f->receiveTimer.start(static_cast<int>(receiveMs));
    };
    connect(r, &QNetworkReply::encrypted, r, onTheWire);
    connect(r, &QNetworkReply::requestSent, r, onTheWire);
    connect(r, &QNetworkReply::readyRead, r, onTheWire);
    const qint64 maxBody = _options.maxBodyBytes;
    const QString limitText = QString::number(maxBody);
    connect(r, &QNetworkReply::metaDataChanged, r, [r, stop, maxBody, limitText] {
        const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxBody)
            stop(QStringLiteral("the announced body of ") + QString::number(length.toLongLong()) +
                 QStringLiteral(" bytes exceeds the limit of ") + limitText +
                 QStringLiteral(" bytes"));
    });
    connect(r, &QNetworkReply::downloadProgress, r,
            [stop, maxBody, limitText](qint64 received, qint64) {
                if (received > maxBody)
                    stop(QStringLiteral("the body exceeds the limit of ") + limitText +
                         QStringLiteral(" bytes"));
            });
    connect(r, &QNetworkReply::finished, this, [this, url] { finishNetwork(url); });
    f->connectTimer.start(static_cast<int>(connectMs));
}

void ImageFetcher::finishNetwork(const QString& url) {
    const std::shared_ptr<Flight> flight = _flights.take(url);
    if (!flight) return;
    QNetworkReply* r = flight->reply;
    flight->connectTimer.stop();
    flight->receiveTimer.stop();
    QObject::disconnect(r, nullptr, nullptr, nullptr);
    r->deleteLater();

    ImageFetchResult result;
    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!flight->failure.isEmpty()) {
        result.error = flight->failure;
    } else if (r->error() != QNetworkReply::NoError) {
        result.error = r->errorString();
    } else if (status < 200 || status > 299) {
        result.error = QStringLiteral("HTTP status ") + QString::number(status);
    } else {
        result.bytes = r->readAll();
        if (result.bytes.size() > _options.maxBodyBytes) {
            result.bytes.clear();
            result.error = QStringLiteral("the body exceeds the limit of ") +
                           QString::number(_options.maxBodyBytes) + QStringLiteral(" bytes");
        } else {
            result.ok = true;
        }
    }
    if (!result.ok)
        TdLog::w(kTag, QStringLiteral("image ") + url + QStringLiteral(": ") + result.error);
    for (ImageFetchTicket* t : flight->waiters) {
        t->_fetcher = nullptr;
        deliver(t, result);
    }
}

void ImageFetcher::release(ImageFetchTicket* ticket) {
    auto it = _flights.find(ticket->_key);
    if (it == _flights.end()) return;
    const std::shared_ptr<Flight> flight = *it;
    std::erase(flight->waiters, ticket);
    if (!flight->waiters.empty()) return;
    _flights.erase(it);
    TdLog::d(kTag, QStringLiteral("image request aborted, nobody waits: ") + ticket->_key);
    QNetworkReply* r = flight->reply;
    QObject::disconnect(r, nullptr, nullptr, nullptr);
    flight->connectTimer.stop();
    flight->receiveTimer.stop();
    r->abort();
    r->deleteLater();
    emit aborted(ticket->_key);
}

}  // namespace tavrel::net
