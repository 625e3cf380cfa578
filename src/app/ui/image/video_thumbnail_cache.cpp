/*
 * Serves video tile pictures through two maps: _lastKey maps a Windows-form path to the key of the
 * file state last decoded, and _pixmaps holds pixmaps under those keys. load applies any kept
 * pixmap at once, then queues a worker job that skips, confirms the file unchanged or decodes it.
 * runJob waits for the job and, on a later loop turn, deliver updates both maps and calls apply
 * while the owner lives. PendingThumbnail ties each wait to its owner and shares a cancel flag
 * with the job.
 */
#include "ui/image/video_thumbnail_cache.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <chrono>

#include "utils/app_paths.h"
#include "utils/async/async.h"
#include "utils/async/compute.h"
#include "utils/log/xlog.h"

namespace tavrel::ui {

namespace {

const QString kTag = QStringLiteral("VideoThumbnailCache");
// The largest picture header accepted: thumbnails are 300 wide, anything far above is no
// picture of ours.
constexpr qint64 kMaxPixels = 16LL * 1024 * 1024;

// One owner's wait: a child of the owner, so it goes with it, and the worker skips a job
// whose owner has gone before it started.
class PendingThumbnail : public QObject {
public:
    explicit PendingThumbnail(QObject* owner)
        : QObject(owner), cancelled(std::make_shared<std::atomic<bool>>(false)) {}
    // Runs when the owner deletes this child, so a job not yet started sees the flag and returns
    // skipped.
    ~PendingThumbnail() override { cancelled->store(true); }
    std::shared_ptr<std::atomic<bool>> cancelled;
};

struct JobResult {
    ThumbnailDecode decode;
    bool skipped = false;    // the owner went before the job started
    bool unchanged = false;  // the file still has the state the kept picture was made from
    bool decoded = false;
};

// Cost in bytes; a 354x199 thumbnail costs 281784, so the default 48 MiB keeps about 178.
qint64 costOf(const QPixmap& pixmap) {
    return static_cast<qint64>(pixmap.width()) * pixmap.height() * 4;
}

QCoro::Task<> runJob(QPointer<PendingThumbnail> pending, QPointer<VideoThumbnailCache> cache,
                     QFuture<JobResult> future, std::function<void(const JobResult&)> deliver) {
    const JobResult result = co_await future;
    // A job can end before its load() returns; the picture still arrives on a later turn of
    // the loop, never inside the caller's load().
    auto turn = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await turn;
    // Without the cache nothing is delivered; without the owner, deliver still updates the cache
    // but skips apply.
    if (!cache) co_return;
    deliver(result);
    if (pending) pending->deleteLater();
}

}  // namespace

// Example: size 52000 and mtime 12345 give "52000 12345 " followed by the path. Any change of size
// or modification time gives a new key, so a rewritten file misses the cache.
QString thumbnailKey(const QString& nativePath, qint64 size, qint64 mtimeMs) {
    return QString::number(size) + u' ' + QString::number(mtimeMs) + u' ' + nativePath;
}

ThumbnailDecode decodeThumbnailFile(const QString& nativePath, QSize size, qint64 maxPixels) {
    ThumbnailDecode d;
    // The reader opens the file itself, so its facts come from the same native path.
    const QFileInfo info(nativePath);
    if (!info.exists() || !info.isFile()) {
        d.outcome = ThumbnailDecode::Outcome::missing;
        return d;
    }
    // The key is made before reading, so it is set for an unreadable picture too; only a missing
    // file leaves it empty.
    d.key = thumbnailKey(nativePath, info.size(), info.lastModified().toMSecsSinceEpoch());
    QImageReader reader(nativePath);
    reader.setDecideFormatFromContent(true);
    const QSize stored = reader.size();
    const auto unreadable = [&d](QString why) {
        d.outcome = ThumbnailDecode::Outcome::unreadable;
        d.error = std::move(why);
        return d;
    };
    if (!stored.isValid() || stored.isEmpty())
        return unreadable(QStringLiteral("not a readable picture (") + reader.errorString() + u')');
    if (static_cast<qint64>(stored.width()) * stored.height() > maxPixels)
        return unreadable(QStringLiteral("a picture of %1x%2 is above the limit")
                              .arg(stored.width())
                              .arg(stored.height()));
    reader.setScaledSize(size);
    QImage image = reader.read();
    if (image.isNull())
        return unreadable(QStringLiteral("decoding failed (") + reader.errorString() + u')');
    d.outcome = ThumbnailDecode::Outcome::picture;
    d.image = std::move(image);
    return d;
}

VideoThumbnailCache::VideoThumbnailCache(qint64 memoryBytes, int workers, QObject* parent)
    : QObject(parent),
      _pool(std::make_unique<WorkerPool>(QStringLiteral("thumbnailCache"), workers)),
      _alive(std::make_shared<int>(0)) {
    _pixmaps.setMaxCost(memoryBytes);
}

// Waits for running jobs before the members go; any runJob resumed after that finds its cache
// pointer null and delivers nothing.
VideoThumbnailCache::~VideoThumbnailCache() { _pool->waitForDone(); }

void VideoThumbnailCache::waitForIdle() { _pool->waitForDone(); }

QPixmap VideoThumbnailCache::cached(const QString& windowsPath) const {
    const auto key = _lastKey.find(windowsPath);
    if (key == _lastKey.end()) return {};
    // A path whose key was evicted from _pixmaps yields a null pixmap although _lastKey still
    // names it.
    const QPixmap* p = _pixmaps.object(*key);
    return p ? *p : QPixmap();
}

void VideoThumbnailCache::load(QObject* owner, const QString& windowsPath,
                               std::function<void(const QPixmap&)> apply) {
    if (!owner || !apply) return;
    const std::optional<QString> native = nativePath(windowsPath);
    if (!native) {
        TdLog::d(kTag, QStringLiteral("no native path for ") + windowsPath);
        apply(QPixmap());
        return;
    }
    QString expected;
    if (const QPixmap kept = cached(windowsPath); !kept.isNull()) {
        // The kept picture's key goes to the worker so it can confirm the file is unchanged
        // without decoding.
        expected = _lastKey.value(windowsPath);
        apply(kept);
    }
    auto* pending = new PendingThumbnail(owner);
    const auto cancelled = pending->cancelled;
    const QString path = *native;
    auto work = [path, expected, cancelled]() -> JobResult {
        JobResult r;
        // Checked on the worker before any file access, since the owner may have gone while the
        // job waited in the queue.
        if (cancelled->load()) {
            r.skipped = true;
            return r;
        }
        if (!expected.isEmpty()) {
            const QFileInfo info(path);
            // A mismatch, or a file that is no longer there, falls through to a full decode, which
            // reports missing or a fresh picture.
            if (info.isFile() &&
                thumbnailKey(path, info.size(), info.lastModified().toMSecsSinceEpoch()) ==
                    expected) {
                r.unchanged = true;
                return r;
            }
        }
        r.decode = decodeThumbnailFile(path, kDecodeSize, kMaxPixels);
        r.decoded = r.decode.outcome == ThumbnailDecode::Outcome::picture;
        return r;
    };
    QFuture<JobResult> future = _pool->run(std::move(work));
    QPointer<PendingThumbnail> guard(pending);
    QPointer<VideoThumbnailCache> self(this);
    auto deliver = [this, guard, windowsPath, apply](const JobResult& r) {
        // Skipped and unchanged jobs deliver nothing, so an owner that already got the kept pixmap
        // is not called again.
        if (r.skipped || r.unchanged) return;
        // Only a successful decode counts; a check that found the file unchanged does not.
        if (r.decoded) ++_decodes;
        QPixmap pixmap;
        switch (r.decode.outcome) {
        case ThumbnailDecode::Outcome::picture:
            pixmap = QPixmap::fromImage(r.decode.image);
            _lastKey.insert(windowsPath, r.decode.key);
            _pixmaps.insert(r.decode.key, new QPixmap(pixmap), costOf(pixmap));
            break;
        case ThumbnailDecode::Outcome::missing:
            // Missing and unreadable files forget the path, so the next load decodes again instead
            // of showing the old picture; apply then gets a null pixmap.
            _lastKey.remove(windowsPath);
            break;
        case ThumbnailDecode::Outcome::unreadable:
            _lastKey.remove(windowsPath);
            TdLog::d(kTag, windowsPath + QStringLiteral(": ") + r.decode.error);
            break;
        }
        if (guard) apply(pixmap);
    };
    auto task = runJob(guard, self, std::move(future), std::move(deliver));
    fireAndForget(std::move(task), kTag);
}

VideoThumbnailCache& VideoThumbnailCache::shared() {
    static auto* cache = new VideoThumbnailCache();
    return *cache;
}

}  // namespace tavrel::ui
