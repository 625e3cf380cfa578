#pragma once

// Fetches image bytes for the screens: https URLs through the app's HTTP transport with a disk
// cache, local Windows-form paths through the file layer. Decoding is the screens' job.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "facility/net/curl_transport.h"
#include "facility/net/http_client.h"

class QNetworkDiskCache;

namespace tavrel::net {

struct ImageFetchOptions {
    // From the start of a request until it is on the wire, then between two pieces of data.
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds receiveTimeout{10000};
    // The whole request, however steadily its answer trickles in.
    std::chrono::milliseconds deadline{60000};
    // The largest body accepted; an announced length above it is refused, a body growing
    // past it is aborted.
    qint64 maxBodyBytes = 8 * 1024 * 1024;
    // Redirects are followed only to https, at most this many times.
    int maxRedirects = 3;
    // The trusted roots with peer verification; the platform's when absent.
    std::optional<QSslConfiguration> tls;
    // Native folder of the disk cache; no disk cache when empty. An answer is kept when it
    // says for how long (Cache-Control max-age) and served from there until then.
    QString diskCacheDir;
    qint64 diskCacheBytes = 64 * 1024 * 1024;
};

struct ImageFetchResult {
    bool ok = false;
    QByteArray bytes;
    QString error;  // why it failed, for the log
};

// The disk cache folder in the app's own data folder, native form; empty when the data
// folder cannot be had.
QString defaultImageCacheDir();

class ImageFetcher;

// One waiter's claim on a fetch. Destroying it before the answer means the answer is never
// delivered; when the last waiter of a URL goes, its request is aborted.
class ImageFetchTicket : public QObject {
    Q_OBJECT

public:
    ~ImageFetchTicket() override;

private:
    friend class ImageFetcher;
    ImageFetchTicket() = default;
    std::function<void(const ImageFetchResult&)> _done;
    QPointer<ImageFetcher> _fetcher;
    QString _key;
};

// UI thread only.
class ImageFetcher : public QObject {
    Q_OBJECT

public:
    explicit ImageFetcher(ImageFetchOptions options = {}, QObject* parent = nullptr);
    ~ImageFetcher() override;

    const ImageFetchOptions& options() const { return _options; }

    // Starts (or joins) the fetch of `source`, an https URL with a host or a local
    // Windows-form path ("C:\..."). `done` runs later, on this thread, exactly once unless the
    // ticket is destroyed first. Anything else fails without a request.
    std::unique_ptr<ImageFetchTicket> fetch(const QString& source,
                                            std::function<void(const ImageFetchResult&)> done);

    // Network requests running now.
    int inFlightCount() const { return static_cast<int>(_flights.size()); }
    // Network requests started since this fetcher was made (from the disk cache included).
    int requestsStarted() const { return _requestsStarted; }

signals:
    // A request whose waiters all left was aborted.
    void aborted(const QString& url);

private:
    struct Flight;
    friend class ImageFetchTicket;
    void release(ImageFetchTicket* ticket);
    void startNetwork(const QString& url);
    void finishNetwork(const QString& url, const TransferResult& result, QByteArray bytes);
    bool serveFromDisk(const QString& url, ImageFetchTicket* ticket);
    void keepOnDisk(const QString& url, const AnswerHead& head, const QByteArray& bytes);
    void deliver(ImageFetchTicket* ticket, ImageFetchResult result);
    void readLocal(ImageFetchTicket* ticket, const QString& path);

    ImageFetchOptions _options;
    std::shared_ptr<const TrustRoots> _roots;  // made at the first request
    QNetworkDiskCache* _disk = nullptr;
    QHash<QString, std::shared_ptr<Flight>> _flights;
    int _requestsStarted = 0;
};

}  // namespace tavrel::net
