#include "facility/thumbnail/video_thumbnailer.h"

#include <libffmpegthumbnailer/videothumbnailerc.h>

extern "C" {
#include <libavutil/log.h>
}

#include <QCoroFuture>
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/seam/files.h"
#include "utils/app_paths.h"
#include "utils/async/await_within.h"
#include "utils/async/isolate.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("VideoThumbnailer");

const char16_t* wide(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

// The library's messages (and libav's, which it routes here) go into the log instead of
// standard error. A C callback: nothing may leave it, so a failure of the log itself is
// dropped with the message.
void logFromLibrary(ThumbnailerLogLevel level, const char* message) noexcept {
    try {
        QString text = QString::fromUtf8(message ? message : "").trimmed();
        if (text.size() > 1024) text.truncate(1024);
        if (level == ThumbnailerLogLevelError) {
            TdLog::d(kTag, QStringLiteral("maker: ") + text);
        } else {
            TdLog::v(kTag, QStringLiteral("maker: ") + text);
        }
    } catch (...) {
    }
}

// libav's own messages: the maker's callback carries only the maker's texts, while the
// decoders it drives report through av_log, whose default writes to standard error. This
// takes libav's log for the process (a player started later may take it over for its own
// log). A message may come in pieces: a line is logged once it is complete. A C callback:
// nothing may leave it.
void logFromLibav(void* context, int level, const char* format, va_list args) noexcept {
    try {
        if (level > av_log_get_level()) return;
        thread_local std::string pending;
        thread_local int printPrefix = 1;
        char line[1024];
        va_list copy;
        va_copy(copy, args);
        av_log_format_line2(context, level, format, copy, line, sizeof line, &printPrefix);
        va_end(copy);
        const std::optional<std::string> complete = thumbnail_detail::joinLibavPiece(pending, line);
        if (!complete) return;
        const QString text = QString::fromUtf8(*complete).trimmed();
        if (text.isEmpty()) return;
        const QString message = QStringLiteral("libav: ") + text;
        if (level <= AV_LOG_ERROR) {
            TdLog::d(kTag, message);
        } else {
            TdLog::v(kTag, message);
        }
    } catch (...) {
    }
}

struct JobResult {
    bool written = false;
    QString failure;  // why not, for the log
};

}  // namespace

std::optional<std::string> thumbnail_detail::joinLibavPiece(std::string& pending,
                                                            std::string_view piece) {
    pending += piece;
    const bool ended = !pending.empty() && pending.back() == '\n';
    if (!ended && pending.size() <= kMaxLibavLine) return std::nullopt;
    // A line that never ends within the bound is logged cut, so the lines after it still
    // come through.
    if (pending.size() > kMaxLibavLine) pending.resize(kMaxLibavLine);
    std::string complete = std::move(pending);
    pending.clear();
    return complete;
}

void routeLibavLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&logFromLibav); });
}

int VideoThumbnailMaker::libraryMaker(const ThumbnailJob& job) {
    routeLibavLog();
    video_thumbnailer* maker = video_thumbnailer_create();
    if (!maker) return -1;
    video_thumbnailer_set_log_callback(maker, &logFromLibrary);
    video_thumbnailer_set_size(maker, job.width, job.height);
    maker->thumbnail_image_type = job.format == ThumbnailFormat::png ? Png : Jpeg;
    maker->thumbnail_image_quality = job.quality;
    maker->maintain_aspect_ratio = 1;
    const int rc =
        video_thumbnailer_generate_thumbnail_to_file(maker, job.video.c_str(), job.output.c_str());
    video_thumbnailer_destroy(maker);
    return rc;
}

VideoThumbnailMaker::VideoThumbnailMaker(Maker maker, int workers,
                                         std::chrono::milliseconds timeLimit)
    : _maker(std::move(maker)),
      _pool(std::make_unique<WorkerPool>(QStringLiteral("thumbnails"), workers)),
      _timeLimit(timeLimit) {}

// Jobs still queued hold nothing of this object: the pool waits for running ones.
VideoThumbnailMaker::~VideoThumbnailMaker() { _pool->waitForDone(); }

QString VideoThumbnailMaker::temporaryPathFor(const QString& thumbnailPath) {
    return thumbnailPath + QStringLiteral(".part");
}

QCoro::Task<bool> VideoThumbnailMaker::thumbnailFile(ThumbnailRequest request) {
    const QString key = request.thumbnailPath.toCaseFolded();
    auto guard = co_await _paths.acquire(key);
    if (_hung >= kMaxHungJobs) {
        TdLog::d(kTag, QStringLiteral("thumbnailFile ") + request.video +
                           QStringLiteral(": earlier jobs still wait on their videos"));
        co_return false;
    }

    // A job given up on may still write the plain temporary file.
    const QString temporary =
        _hungPaths.count(key) ? request.thumbnailPath + QStringLiteral(".%1.part").arg(++_sequence)
                              : temporaryPathFor(request.thumbnailPath);
    const auto video = nativePath(request.video);
    const auto output = nativePath(temporary);
    if (!video || !output) {
        TdLog::d(kTag, QStringLiteral("thumbnailFile: no native path for ") +
                           (video ? temporary : request.video));
        co_return false;
    }
    ThumbnailJob job;
    job.video = video->toStdString();
    job.output = output->toStdString();
    job.width = request.maxWidth;
    job.height = request.maxHeight;
    job.format = request.format;
    job.quality = std::clamp((request.quality + 5) / 10, 0, 10);

    const Maker maker = _maker;
    const QString target = request.thumbnailPath;
    // The future is made outside the co_await expression: the compiler mishandles a lambda
    // temporary that lives across the suspension.
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    auto work = [maker, job, temporary, target, abandoned]() -> JobResult {
        setCurrentWorkerName(QStringLiteral("videoThumbnail"));
        JobResult r;
        int rc = -1;
        try {
            rc = maker(job);
        } catch (const std::exception& e) {
            r.failure = QStringLiteral("the maker failed: ") + QString::fromUtf8(e.what());
        } catch (...) {
            r.failure = QStringLiteral("the maker failed");
        }
        auto& files = platform::filesApi();
        if (abandoned->load()) {
            // Given up on: the import went on without this picture, and a later job for the
            // same picture may have written it meanwhile.
            files.deleteFileW(wide(temporary));
            return r;
        }
        bool hasPicture = false;
        if (rc == 0) {
            const platform::Handle h =
                files.createFileW(wide(temporary), platform::kGENERIC_READ,
                                  platform::kFILE_SHARE_READ, platform::kOPEN_EXISTING, 0);
            if (h != platform::kINVALID_FILE_HANDLE) {
                std::int64_t size = 0;
                hasPicture = files.getFileSizeEx(h, &size) && size > 0;
                files.closeHandle(h);
            }
            if (!hasPicture) r.failure = QStringLiteral("the maker wrote no picture");
        } else if (r.failure.isEmpty()) {
            r.failure = QStringLiteral("the maker answered %1").arg(rc);
        }
        if (hasPicture) {
            if (files.moveFileExW(wide(temporary), wide(target),
                                  platform::kMOVEFILE_REPLACE_EXISTING)) {
                r.written = true;
                return r;
            }
            r.failure = QStringLiteral("the picture could not replace %1 (error %2)")
                            .arg(target)
                            .arg(files.getLastError());
        }
        files.deleteFileW(wide(temporary));
        return r;
    };
    QFuture<JobResult> future = _pool->run(std::move(work));
    // A job given up on keeps its thread: the pool gets one more until it ends, and it
    // leaves the picture to later jobs.
    const std::weak_ptr<const bool> alive = _life;
    auto givenUp = [this, key, alive, abandoned] {
        abandoned->store(true);
        if (!alive.lock()) return;
        ++_hung;
        ++_hungPaths[key];
        _pool->setMaxThreadCount(_pool->maxThreadCount() + 1);
    };
    auto late = [this, key, alive] {
        if (!alive.lock()) return;
        --_hung;
        if (--_hungPaths[key] == 0) _hungPaths.erase(key);
        _pool->setMaxThreadCount(_pool->maxThreadCount() - 1);
    };
    auto waiting = awaitWithin(future, _timeLimit, std::move(givenUp), std::move(late));
    const std::optional<JobResult> answered = co_await std::move(waiting);
    if (!answered) {
        TdLog::d(kTag, QStringLiteral("thumbnailFile ") + request.video +
                           QStringLiteral(": no answer within %1 ms")
                               .arg(static_cast<qint64>(_timeLimit.count())));
        co_return false;
    }
    const JobResult& result = *answered;
    if (!result.written) {
        TdLog::d(kTag, QStringLiteral("thumbnailFile ") + request.video + QStringLiteral(": ") +
                           result.failure);
    }
    co_return result.written;
}

}  // namespace tavrel
