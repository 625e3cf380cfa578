/*
 * Serves image bytes to waiters on the UI thread. fetch() hands each caller a ticket: local
 * Windows-form paths are read from a file, non-https sources fail at once, and https URLs are
 * keyed by their normalized form so that waiters on one URL share a single Flight. A URL is served
 * from the disk cache when an unexpired entry exists; otherwise it is requested over the shared
 * curl transport. The transport's completion is queued back to this thread and matched to its
 * flight, and finishNetwork delivers one result to every waiter and may store the body on disk.
 * Releasing the last ticket of a flight cancels its transfer.
 */
#include "facility/net/image_fetcher.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkDiskCache>
#include <QUrl>
#include <vector>

#include "facility/net/http_client.h"
#include "platform/seam/hand_over.h"
#include "utils/app_paths.h"
#include "utils/file_utils.h"
#include "utils/log/xlog.h"
#include "utils/windows_utils.h"

namespace tavrel::net {

namespace {

const QString kTag = QStringLiteral("NetImage");
const QString kCacheSub = QStringLiteral("image_cache");

}  // namespace

// Creates the folder first so the data-folder lookup can succeed; an empty result leaves the
// fetcher without a disk cache.
QString defaultImageCacheDir() {
    WindowsUtils::createDirectoryIfNotExists(kCacheSub);
    const std::optional<QString> native = nativePath(WindowsUtils::getOwnDataDir(kCacheSub));
    return native ? *native : QString();
}

// Only network requests have a flight. `control` both cancels the transfer and identifies this
// flight to its completion. `waiters` holds raw pointers, which stays sound because each ticket's
// destructor removes itself through release().
struct ImageFetcher::Flight {
    std::shared_ptr<TransferControl> control;
    std::vector<ImageFetchTicket*> waiters;
};

// `_fetcher` is null once the fetcher is gone or once a result has already been handed to this
// ticket, so release() runs only for a ticket still waiting.
ImageFetchTicket::~ImageFetchTicket() {
    if (_fetcher) _fetcher->release(this);
}

ImageFetcher::ImageFetcher(ImageFetchOptions options, QObject* parent)
    : QObject(parent), _options(std::move(options)) {
    if (!_options.diskCacheDir.isEmpty()) {
        _disk = new QNetworkDiskCache(this);
        _disk->setCacheDirectory(_options.diskCacheDir);
        _disk->setMaximumCacheSize(_options.diskCacheBytes);
    }
}

ImageFetcher::~ImageFetcher() {
    // The map is copied and cleared before cancelling, so a late completion finds no flight for
    // its URL. Tickets are cut loose so their destructors never call back into a fetcher that is
    // being destroyed.
    const auto flights = _flights;
    _flights.clear();
    for (const auto& f : flights) {
        for (ImageFetchTicket* t : f->waiters) t->_fetcher = nullptr;
        f->control->cancel();  // its completion finds this fetcher gone
    }
}

std::unique_ptr<ImageFetchTicket> ImageFetcher::fetch(
    const QString& source, std::function<void(const ImageFetchResult&)> done) {
    std::unique_ptr<ImageFetchTicket> ticket(new ImageFetchTicket());
    ticket->_done = std::move(done);
    ticket->_fetcher = this;
    // The key is replaced below by the normalized URL, because release() looks the flight up by
    // this exact string.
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
    // Joining a running flight starts no second request and does not count towards
    // requestsStarted.
    if (auto it = _flights.find(url); it != _flights.end()) {
        (*it)->waiters.push_back(t);
        return ticket;
    }
    if (serveFromDisk(url, t)) return ticket;
    // startNetwork() has just inserted the flight, so value() cannot return null here.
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
            // Moving the callback out and clearing it makes it run at most once, even if a result
            // is delivered twice.
            auto done = std::move(ticket->_done);
            ticket->_done = nullptr;
            if (done) done(result);
        },
        Qt::QueuedConnection);
}

bool ImageFetcher::serveFromDisk(const QString& url, ImageFetchTicket* ticket) {
    if (!_disk) return false;
    const QUrl key(url);
    const QNetworkCacheMetaData meta = _disk->metaData(key);
    // An entry is served only while its expiry date is still in the future. Entries without an
    // expiry date always go to the network.
    if (!meta.isValid() || !meta.expirationDate().isValid() ||
        meta.expirationDate() <= QDateTime::currentDateTimeUtc())
        return false;
    const std::unique_ptr<QIODevice> kept(_disk->data(key));
    // An entry bigger than the current limit, for example one cached before the limit was lowered,
    // is fetched again.
    if (!kept || kept->size() > _options.maxBodyBytes) return false;
    ++_requestsStarted;
    deliver(ticket, {true, kept->readAll(), QString()});
    return true;
}

void ImageFetcher::keepOnDisk(const QString& url, const AnswerHead& head, const QByteArray& bytes) {
    if (!_disk) return;
    // Kept only for as long as the server says, and never what it says not to keep.
    std::optional<qint64> maxAge;
    // "public, max-age=3600" keeps the body for one hour. "max-age=0", an unparsable value or a
    // no-store/no-cache/private directive anywhere in the header means nothing is stored.
    for (const QByteArray& part : head.header("Cache-Control").split(',')) {
        const QByteArray directive = part.trimmed().toLower();
        if (directive == "no-store" || directive == "no-cache" || directive == "private") return;
        if (directive.startsWith("max-age=")) {
            bool ok = false;
            const qint64 n = directive.mid(8).toLongLong(&ok);
            if (ok && n > 0) maxAge = n;
        }
    }
    if (!maxAge) return;
    QNetworkCacheMetaData meta;
    meta.setUrl(QUrl(url));
    meta.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(*maxAge));
    meta.setLastModified(QDateTime::currentDateTimeUtc());
    meta.setSaveToDisk(true);
    QNetworkCacheMetaData::RawHeaderList fields;
    for (const auto& [name, value] : head.headers) fields.append({name, value});
    meta.setRawHeaders(fields);
    QIODevice* device = _disk->prepare(meta);
    if (!device) return;
    device->write(bytes);
    _disk->insert(device);
}

void ImageFetcher::startNetwork(const QString& url) {
    auto flight = std::make_shared<Flight>();
    flight->control = std::make_shared<TransferControl>();
    // The flight is registered before the transfer starts, so fetch() can attach the first waiter
    // straight away.
    ++_requestsStarted;
    _flights.insert(url, flight);
    if (!_roots) _roots = trustRootsOf(_options.tls);

    TransferRequest request;
    request.url = QUrl(url).toEncoded();
    request.limits.connectTimeout = _options.connectTimeout;
    request.limits.receiveTimeout = _options.receiveTimeout;
    request.limits.deadline = _options.deadline;
    request.limits.maxBodyBytes = _options.maxBodyBytes;
    request.limits.maxRedirects = _options.maxRedirects;
    request.trust = _roots;
    request.decodeContent = true;
    // Written on the transport's worker until the transfer ends, read here after it.
    auto bytes = std::make_shared<QByteArray>();
    TransferCallbacks callbacks;
    callbacks.onHead = [](const AnswerHead& head) -> std::optional<QString> {
        // Refusing a non-2xx head ends the transfer with this text as its error, so no error body
        // is collected.
        if (head.status < 200 || head.status > 299)
            return QStringLiteral("HTTP status ") + QString::number(head.status);
        return std::nullopt;
    };
    callbacks.onBody = [bytes](const char* data, std::size_t size) {
        bytes->append(data, static_cast<qsizetype>(size));
        return BodyVerdict::more;
    };
    QPointer<ImageFetcher> self(this);
    CurlTransport::shared().start(
        std::move(request), std::move(callbacks),
        [self, url, bytes, control = flight->control](TransferResult result) mutable {
            // Back on the UI thread; the fetcher may be gone by then, or the flight given up.
            QCoreApplication* app = QCoreApplication::instance();
            if (!app) return;  // the process is ending
            // The body and the result were made on the transport's worker.
            handOver(bytes.get());
            // The call is queued on the application object rather than on the fetcher, because the
            // fetcher may have been destroyed by the time the transfer ends.
            QMetaObject::invokeMethod(
                app,
                [self = std::move(self), url, bytes, control, result = std::move(result)] {
                    takeOver(bytes.get());
                    if (!self) return;
                    const auto it = self->_flights.find(url);
                    // The same URL may have been released and started again. The control pointer
                    // makes sure a stale completion cannot finish the newer flight.
                    if (it == self->_flights.end() || (*it)->control != control) return;
                    self->finishNetwork(url, result, std::move(*bytes));
                },
                Qt::QueuedConnection);
        },
        flight->control);
}

void ImageFetcher::finishNetwork(const QString& url, const TransferResult& transfer,
                                 QByteArray bytes) {
    // Taking the flight out before delivering means that tickets destroyed from inside their
    // callbacks find nothing to cancel.
    const std::shared_ptr<Flight> flight = _flights.take(url);
    if (!flight) return;
    ImageFetchResult result;
    if (transfer.error) {
        result.error = transfer.error->message();
    } else {
        result.ok = true;
        result.bytes = std::move(bytes);
        // Only successful bodies are offered to the disk cache, and keepOnDisk itself decides from
        // Cache-Control whether to store them.
        keepOnDisk(url, transfer.head, result.bytes);
    }
    if (!result.ok)
        TdLog::w(kTag, QStringLiteral("image ") + url + QStringLiteral(": ") + result.error);
    for (ImageFetchTicket* t : flight->waiters) {
        // The ticket is detached before delivery so its destructor will not try to release a
        // flight that is already finished.
        t->_fetcher = nullptr;
        deliver(t, result);
    }
}

void ImageFetcher::release(ImageFetchTicket* ticket) {
    // Tickets served locally or from disk, or whose flight has already finished, have no entry
    // here, and nothing happens for them.
    auto it = _flights.find(ticket->_key);
    if (it == _flights.end()) return;
    const std::shared_ptr<Flight> flight = *it;
    std::erase(flight->waiters, ticket);
    if (!flight->waiters.empty()) return;
    _flights.erase(it);
    TdLog::d(kTag, QStringLiteral("image request aborted, nobody waits: ") + ticket->_key);
    // The flight is erased before cancelling, so the cancelled completion is ignored when it
    // arrives.
    flight->control->cancel();
    emit aborted(ticket->_key);
}

}  // namespace tavrel::net
