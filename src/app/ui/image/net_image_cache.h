#pragma once

// Images from the network or the machine for the screens: fetched by the logic's fetcher,
// decoded on a worker at display size, kept in a memory cache limited by cost.

#include <QByteArray>
#include <QCache>
#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QString>
#include <functional>

namespace tavrel::net {
class ImageFetcher;
}

namespace tavrel::ui {

struct ImageDecodeLimits {
    // The largest image decoded, width times height, read from the header first.
    qint64 maxPixels = 16LL * 1024 * 1024;
};

// Decodes `bytes` scaled to cover `displaySize` (never enlarged; the size as stored when
// `displaySize` is empty). A null image, and `error` set, when the bytes are not an image
// this build reads, when the header's size is above the limit, or when decoding fails.
// Any thread.
QImage decodeImageBytes(const QByteArray& bytes, QSize displaySize, ImageDecodeLimits limits,
                        QString* error = nullptr);

class NetImageCache : public QObject {
    Q_OBJECT

public:
    // `memoryBytes` bounds the decoded pixmaps kept (4 bytes a pixel).
    explicit NetImageCache(net::ImageFetcher* fetcher, qint64 memoryBytes = 96LL * 1024 * 1024,
                           ImageDecodeLimits limits = {}, QObject* parent = nullptr);
    ~NetImageCache() override;

    // The pixmap of `source` at `size` when it is decoded and kept; null otherwise.
    QPixmap cached(const QString& source, QSize size) const;

    // Loads `source` (an https URL or a local Windows-form path) at `size` for `owner`.
    // `apply` runs on this thread with the pixmap, or a null pixmap when anything failed, as
    // long as `owner` still exists; right away when the pixmap is kept. Destroying `owner`
    // drops its wait, and a request nobody else waits for is aborted.
    void load(QObject* owner, const QString& source, QSize size,
              std::function<void(const QPixmap&)> apply);

    net::ImageFetcher* fetcher() const { return _fetcher; }

    // The app's cache over a fetcher with the platform's roots and the disk cache in the
    // app's data folder, made at first use.
    static NetImageCache& shared();
    // Puts a test's cache in place of the app's (nullptr puts the app's back).
    static void setSharedForTesting(NetImageCache* cache);

private:
    static QString keyOf(const QString& source, QSize size);
    static QCoro::Task<> decodeAndApply(QPointer<QObject> pending, QPointer<NetImageCache> cache,
                                        QByteArray bytes, QString source, QSize size,
                                        ImageDecodeLimits limits,
                                        std::function<void(const QPixmap&)> apply);

    net::ImageFetcher* _fetcher;
    ImageDecodeLimits _limits;
    QCache<QString, QPixmap> _pixmaps;
};

}  // namespace tavrel::ui
