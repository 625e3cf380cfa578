/*
 * Loads images for the screens in three steps. load answers from the memory cache when it can,
 * otherwise asks the fetcher for the bytes. decodeAndApply then decodes them on a background pool
 * at display size, stores the pixmap and calls apply. Each waiting owner gets a PendingImage child
 * holding the fetch ticket, and QPointer guards on it and on the cache let each later step stop
 * when either has gone.
 */
#include "ui/image/net_image_cache.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QImageReader>
#include <QPointer>
#include <memory>

#include "facility/net/image_fetcher.h"
#include "utils/async/async.h"
#include "utils/async/compute.h"
#include "utils/log/xlog.h"

namespace tavrel::ui {

namespace {

const QString kTag = QStringLiteral("NetImage");

// Holds one owner's wait; a child of the owner, so it goes with it.
class PendingImage : public QObject {
public:
    explicit PendingImage(QObject* owner) : QObject(owner) {}
    std::unique_ptr<net::ImageFetchTicket> ticket;
};

// Cost in bytes at 4 bytes a pixel; a 300x200 pixmap costs 240000.
qint64 costOf(const QPixmap& pixmap) {
    return static_cast<qint64>(pixmap.width()) * pixmap.height() * 4;
}

}  // namespace

QImage decodeImageBytes(const QByteArray& bytes, QSize displaySize, ImageDecodeLimits limits,
                        QString* error) {
    const auto fail = [error](QString why) {
        if (error) *error = std::move(why);
        return QImage();
    };
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // Only the header is read here, so the size and limit checks come before any pixel is decoded.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return fail(QStringLiteral("not a readable image (") + reader.errorString() + u')');
    const qint64 pixels = static_cast<qint64>(size.width()) * size.height();
    // Exactly maxPixels passes: 4096x4096 is 16777216 pixels, equal to the default limit.
    if (pixels > limits.maxPixels)
        return fail(QStringLiteral("the image of ") + QString::number(size.width()) + u'x' +
                    QString::number(size.height()) + QStringLiteral(" exceeds ") +
                    QString::number(limits.maxPixels) + QStringLiteral(" pixels"));
    if (displaySize.isValid() && !displaySize.isEmpty()) {
        // Example: a stored 4000x3000 image for a 300x200 display covers at 300x225. The scale is
        // set only when that is narrower than stored, so a 200x100 image (cover 400x200) decodes
        // at its own size.
        const QSize cover = size.scaled(displaySize, Qt::KeepAspectRatioByExpanding);
        if (cover.width() < size.width()) reader.setScaledSize(cover);
    }
    QImage image = reader.read();
    if (image.isNull())
        return fail(QStringLiteral("decoding failed (") + reader.errorString() + u')');
    return image;
}

NetImageCache::NetImageCache(net::ImageFetcher* fetcher, qint64 memoryBytes,
                             ImageDecodeLimits limits, QObject* parent)
    : QObject(parent), _fetcher(fetcher), _limits(limits) {
    _pixmaps.setMaxCost(memoryBytes);
    // A header that lies about its size must not make the reader allocate past the limit
    // (the limit is in MiB of 4-byte pixels; it applies to every reader in the process).
    const int limitMiB = static_cast<int>((limits.maxPixels * 4 + (1 << 20) - 1) >> 20);
    // limitMiB rounds up: the default 16777216 pixels need 64 MiB, and 1000000 pixels (4000000
    // bytes) give 4. Qt's 0 means no limit, so it is replaced; a lower limit already set is kept.
    if (QImageReader::allocationLimit() > limitMiB || QImageReader::allocationLimit() == 0)
        QImageReader::setAllocationLimit(limitMiB);
}

NetImageCache::~NetImageCache() = default;

QString NetImageCache::keyOf(const QString& source, QSize size) {
    // The display size leads the key, so one source at two sizes is kept as two pixmaps, for
    // example "300x200 " followed by the source.
    return QString::number(size.width()) + u'x' + QString::number(size.height()) + u' ' + source;
}

QPixmap NetImageCache::cached(const QString& source, QSize size) const {
    const QPixmap* p = _pixmaps.object(keyOf(source, size));
    return p ? *p : QPixmap();
}

void NetImageCache::load(QObject* owner, const QString& source, QSize size,
                         std::function<void(const QPixmap&)> apply) {
    // A kept pixmap is applied synchronously, inside this call, and no fetch is made.
    if (const QPixmap* p = _pixmaps.object(keyOf(source, size))) {
        apply(*p);
        return;
    }
    auto* pending = new PendingImage(owner);
    QPointer<PendingImage> guard(pending);
    QPointer<NetImageCache> self(this);
    pending->ticket = _fetcher->fetch(source, [guard, self, source, size, apply = std::move(apply)](
                                                  const net::ImageFetchResult& result) mutable {
        // Either the owner (taking the PendingImage with it) or the cache was destroyed; apply is
        // not called.
        if (!guard || !self) return;
        if (!result.ok) {
            guard->deleteLater();
            apply(QPixmap());
            return;
        }
        // The guard is passed on as a QPointer<QObject>, so the decoding step still sees the
        // owner's departure.
        fireAndForget(decodeAndApply(QPointer<QObject>(guard.data()), self, result.bytes, source,
                                     size, self->_limits, std::move(apply)),
                      kTag);
    });
}

namespace {
struct DecodedImage {
    QImage image;
    QString error;
};
}  // namespace

QCoro::Task<> NetImageCache::decodeAndApply(QPointer<QObject> pending,
                                            QPointer<NetImageCache> cache, QByteArray bytes,
                                            QString source, QSize size, ImageDecodeLimits limits,
                                            std::function<void(const QPixmap&)> apply) {
    // The lambda copies the bytes, size and limits, so the worker uses nothing owned by the cache
    // or the owner.
    QFuture<DecodedImage> decoding = backgroundPool().run([bytes, size, limits] {
        DecodedImage d;
        d.image = decodeImageBytes(bytes, size, limits, &d.error);
        return d;
    });
    DecodedImage decoded = co_await decoding;
    // The owner (and with it the wait) may have gone while the worker ran.
    if (!pending || !cache) co_return;
    // Deleting the wait releases its fetch ticket.
    pending->deleteLater();
    if (decoded.image.isNull()) {
        TdLog::w(kTag, QStringLiteral("image ") + source + QStringLiteral(": ") + decoded.error);
        apply(QPixmap());
        co_return;
    }
    const QPixmap pixmap = QPixmap::fromImage(decoded.image);
    // QCache takes ownership of the new pixmap. One whose cost is above the maximum is not kept,
    // yet it is still applied below.
    cache->_pixmaps.insert(keyOf(source, size), new QPixmap(pixmap), costOf(pixmap));
    apply(pixmap);
}

namespace {
NetImageCache* testCache = nullptr;
}  // namespace

void NetImageCache::setSharedForTesting(NetImageCache* cache) { testCache = cache; }

NetImageCache& NetImageCache::shared() {
    // A test's cache, when set, wins on every call, including after the app's has been made.
    if (testCache) return *testCache;
    static NetImageCache* cache = [] {
        net::ImageFetchOptions options;
        options.diskCacheDir = net::defaultImageCacheDir();
        auto* fetcher = new net::ImageFetcher(options);
        // The cache is parented to the fetcher, so deleting the fetcher would take the cache with
        // it.
        return new NetImageCache(fetcher, 96LL * 1024 * 1024, {}, fetcher);
    }();
    return *cache;
}

}  // namespace tavrel::ui
