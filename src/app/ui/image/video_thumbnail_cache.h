#pragma once

// The video library's pictures: thumbnail files decoded on workers at the tile's size and
// kept in a memory cache bounded by cost, keyed by the file's path, size and modification
// time, so a picture rewritten in place is decoded again and one unchanged never is.

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>

namespace tavrel {
class WorkerPool;
}

namespace tavrel::ui {

// What a worker found at a path: the picture, or why there is none.
struct ThumbnailDecode {
    enum class Outcome { picture, missing, unreadable };
    Outcome outcome = Outcome::missing;
    QString key;  // path, size and modification time; empty when the file is missing
    QImage image;
    QString error;
};

// Reads the picture at a native path stretched to `size` (the reader scales while it
// decodes). A file that is gone gives `missing`; one that is no picture, or whose header
// claims more than `maxPixels`, gives `unreadable`. Any thread.
ThumbnailDecode decodeThumbnailFile(const QString& nativePath, QSize size, qint64 maxPixels);
// The cache key of a file state.
QString thumbnailKey(const QString& nativePath, qint64 size, qint64 mtimeMs);

class VideoThumbnailCache : public QObject {
    Q_OBJECT

public:
    static constexpr QSize kDecodeSize{354, 199};

    // `memoryBytes` bounds the pixmaps kept (4 bytes a pixel); `workers` the decoders.
    explicit VideoThumbnailCache(qint64 memoryBytes = 48LL * 1024 * 1024, int workers = 2,
                                 QObject* parent = nullptr);
    ~VideoThumbnailCache() override;

    // Loads the picture of a Windows-form path for `owner`. `apply` runs on this thread
    // while `owner` lives: at once with the kept pixmap when the file was seen before (a
    // worker then checks that the file is unchanged and applies a fresh picture only when it
    // changed), otherwise once the worker is done; a null pixmap when the file is gone or is
    // no picture.
    void load(QObject* owner, const QString& windowsPath,
              std::function<void(const QPixmap&)> apply);
    // The kept pixmap of a path when its last seen state is in the cache.
    QPixmap cached(const QString& windowsPath) const;

    // Pictures decoded so far (a cache hit decodes nothing).
    int decodes() const { return _decodes; }
    int keptCount() const { return _pixmaps.count(); }
    // Waits until no worker runs (tests, shutdown).
    void waitForIdle();

    // The app's cache, made at first use.
    static VideoThumbnailCache& shared();

private:
    QCache<QString, QPixmap> _pixmaps;  // by key
    QHash<QString, QString> _lastKey;   // Windows-form path -> key last seen
    std::unique_ptr<WorkerPool> _pool;
    int _decodes = 0;
    std::shared_ptr<int> _alive;
};

}  // namespace tavrel::ui
