#pragma once

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "utils/async/compute.h"
#include "utils/async/keyed_async_lock.h"

namespace tavrel {

enum class ThumbnailFormat { jpeg, png };

// One picture of a video written to a file.
struct ThumbnailRequest {
    QString video;          // Windows-form path of the video, a plain path (no URI)
    QString thumbnailPath;  // Windows-form path of the picture
    int maxWidth = 300;     // the picture fits this box, the video's aspect kept
    int maxHeight = 300;
    ThumbnailFormat format = ThumbnailFormat::jpeg;
    int quality = 90;  // 0..100
};

// Makes video thumbnails. True when the picture was written; never throws for a video
// that cannot be read (false), only for a fault of its own.
class IVideoThumbnailer {
public:
    virtual ~IVideoThumbnailer() = default;
    virtual QCoro::Task<bool> thumbnailFile(ThumbnailRequest request) = 0;
};

// What the maker is handed on its worker: native paths and the maker's own settings.
struct ThumbnailJob {
    std::string video;   // native path
    std::string output;  // native path the maker writes to
    int width = 300;
    int height = 300;
    ThumbnailFormat format = ThumbnailFormat::jpeg;
    int quality = 9;  // the maker's scale, 0..10
};

// Thumbnails through the thumbnail library's C API, one maker per job on a worker of its
// own pool. The library reports every failure (not a video, an empty or cut file, a missing
// input) with -1 but leaves a 0-byte file at its output, truncating what was there. Since
// pictures are keyed by the video's file name, a broken "clip.mp4" from another folder
// would blank the stored one's picture. So the maker writes a temporary file beside the
// picture, which replaces the picture only when the maker succeeded and wrote something,
// and is deleted otherwise; jobs for one picture path run one after the other.
// Sends libav's messages (the decoders the maker drives) into the app log instead of
// standard error; the maker's first job does it for the process.
void routeLibavLog();

namespace thumbnail_detail {
// The longest libav line kept; a longer one is logged cut.
inline constexpr std::size_t kMaxLibavLine = 4096;
// Adds one piece of a libav message to the thread's `pending` text: the whole line once it
// ends (with its line feed) or outgrows kMaxLibavLine, else nullopt.
std::optional<std::string> joinLibavPiece(std::string& pending, std::string_view piece);
}  // namespace thumbnail_detail

class VideoThumbnailMaker : public IVideoThumbnailer {
public:
    // The maker's call: 0 on success. Runs on a worker.
    using Maker = std::function<int(const ThumbnailJob&)>;
    // The thumbnail library itself.
    static int libraryMaker(const ThumbnailJob& job);

    // A job that has not answered within `timeLimit` counts as failed (the library may be
    // blocked in the video's open for good); its thread is left to it, and the pool gets
    // one more meanwhile, up to kMaxHungJobs.
    explicit VideoThumbnailMaker(Maker maker = &VideoThumbnailMaker::libraryMaker, int workers = 2,
                                 std::chrono::milliseconds timeLimit = std::chrono::seconds(30));
    ~VideoThumbnailMaker() override;

    QCoro::Task<bool> thumbnailFile(ThumbnailRequest request) override;

    // The temporary file a job for `thumbnailPath` writes first.
    static QString temporaryPathFor(const QString& thumbnailPath);

    static constexpr int kMaxHungJobs = 4;

private:
    Maker _maker;
    std::unique_ptr<WorkerPool> _pool;
    std::chrono::milliseconds _timeLimit;
    KeyedAsyncLock<QString> _paths;  // by the picture's path, case folded
    // Jobs given up on that still run, in all and per picture path (case folded): while one
    // runs, later jobs for its picture write a temporary file of their own.
    int _hung = 0;
    std::map<QString, int> _hungPaths;
    int _sequence = 0;
    std::shared_ptr<const bool> _life = std::make_shared<const bool>(true);
};

}  // namespace tavrel
