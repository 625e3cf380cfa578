#include "facility/thumbnail/video_thumbnailer.h"

#include <libffmpegthumbnailer/videothumbnailerc.h>

extern "C" {
#include <libavutil/log.h>
}

#include <QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <string>

#include "platform/seam/files.h"
#include "utils/app_paths.h"
#include "utils/isolate.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("VideoThumbnailer");

const char16_t* wide(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

// The library's messages (and libav's, which it routes here) go into the log instead of
// standard error.
void logFromLibrary(ThumbnailerLogLevel level, const char* message) {
    QString text = QString::fromUtf8(message ? message : "").trimmed();
    if (text.size() > 1024) text.truncate(1024);
    if (level == ThumbnailerLogLevelError) {
        TdLog::d(kTag, QStringLiteral("maker: ") + text);
    } else {
        TdLog::v(kTag, QStringLiteral("maker: ") + text);
    }
}

// libav's own messages: the maker's callback carries only the maker's texts, while the
// decoders it drives report through av_log, whose default writes to standard error. This
// takes libav's log for the process (a player started later may take it over for its own
// log). A message may come in pieces: a line is logged once it is complete.
void logFromLibav(void* context, int level, const char* format, va_list args) {
    if (level > av_log_get_level()) return;
    thread_local std::string pending;
    thread_local int printPrefix = 1;
    char line[1024];
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(context, level, format, copy, line, sizeof line, &printPrefix);
    va_end(copy);
    pending += line;
    if (pending.size() > 4096) pending.resize(4096);
    if (pending.empty() || pending.back() != '\n') return;
    const QString text = QString::fromUtf8(pending).trimmed();
    pending.clear();
    if (text.isEmpty()) return;
    const QString message = QStringLiteral("libav: ") + text;
    if (level <= AV_LOG_ERROR) {
        TdLog::d(kTag, message);
    } else {
        TdLog::v(kTag, message);
    }
}

struct JobResult {
    bool written = false;
    QString failure;  // why not, for the log
};

}  // namespace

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

VideoThumbnailMaker::VideoThumbnailMaker(Maker maker, int workers)
    : _maker(std::move(maker)), _pool(std::make_unique<QThreadPool>()) {
    _pool->setMaxThreadCount(std::max(1, workers));
}

// Jobs still queued hold nothing of this object: the pool waits for running ones.
VideoThumbnailMaker::~VideoThumbnailMaker() { _pool->waitForDone(); }

QString VideoThumbnailMaker::temporaryPathFor(const QString& thumbnailPath) {
    return thumbnailPath + QStringLiteral(".part");
}

QCoro::Task<bool> VideoThumbnailMaker::thumbnailFile(ThumbnailRequest request) {
    auto guard = co_await _paths.acquire(request.thumbnailPath.toCaseFolded());

    const QString temporary = temporaryPathFor(request.thumbnailPath);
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
    auto work = [maker, job, temporary, target]() -> JobResult {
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
    QFuture<JobResult> future = QtConcurrent::run(_pool.get(), std::move(work));
    const JobResult result = co_await future;
    if (!result.written) {
        TdLog::d(kTag, QStringLiteral("thumbnailFile ") + request.video + QStringLiteral(": ") +
                           result.failure);
    }
    co_return result.written;
}

}  // namespace tavrel
