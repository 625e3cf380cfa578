#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "facility/media_info/media_info.h"
#include "facility/thumbnail/video_thumbnailer.h"
#include "manager/base_async_mgr.h"
#include "manager/database/database_mgr.h"
#include "manager/media/windows_3d_media_ext.h"
#include "utils/observable.h"
#include "utils/struct/picked_file.h"

namespace tavrel {

class WorkerPool;

// What the probe of one file found, for the record.
struct MediaProbe {
    std::optional<std::int64_t> videoLength;
    std::optional<std::int64_t> videoWidth;
    std::optional<std::int64_t> videoHeight;
    std::optional<QString> encodeFormat;
    bool formatChosen = false;  // the probe got far enough for the chosen format to count
    std::optional<Win3dMediaSplice> spliceType;
    QString durationText;
    QString failure;  // empty when every step succeeded: the step and its reason
};

// Probes one file: open, the four texts, their reading, the splice guess; the handle opened
// is closed and freed inside the call, whatever failed. `reader` may be null (not created)
// or unusable. Runs on the probe worker.
MediaProbe probeMediaFile(IMediaInfo* reader, const QString& nativePath);

// The library of imported local videos: the only writer of the Windows3DMedia collection.
// UI thread only; the probe and the thumbnail run on workers.
class Windows3DMediaRepo : public BaseAsyncMgr {
public:
    struct Deps {
        DatabaseManager* databaseManager = nullptr;
        // Creates the media-information reader at start-up, on a worker (loading it may fail:
        // the reader is then unusable, and imports store undefined formats).
        std::function<std::unique_ptr<IMediaInfo>()> makeReader;
        std::shared_ptr<IVideoThumbnailer> thumbnailer;
        std::function<std::int64_t()> nowMs;  // milliseconds since the epoch
        // The Windows-form thumbnail folder, and the step that creates it.
        std::function<QString()> thumbnailFolder;
        std::function<void()> createThumbnailFolder;
        // How long an import waits for the probe of one file; past it the record is stored
        // without facts (the reader may be blocked in the file's open for good).
        std::chrono::milliseconds probeTimeLimit{20000};
    };

    static Windows3DMediaRepo& getInstance();
    explicit Windows3DMediaRepo(Deps deps);
    ~Windows3DMediaRepo() override;

    QString className() const override { return QStringLiteral("Windows3DMediaRepo"); }

    // Every record, ascending id: a new list at every load.
    Observable<Windows3DMediaList> mediaList;

    // The reader; null until start-up has created it.
    IMediaInfo* mi() const { return _mi.get(); }

    // Extensions the file dialog offers, lower case, without a dot.
    static const QStringList videoSuffix;
    static const QStringList imageSuffix;

    // Imports the files one after the other; completes when all are handled. A database
    // failure ends the call with that error.
    QCoro::Task<> addLocalMedia(std::vector<PickedFile> files, bool is3D);
    QCoro::Task<> update(Windows3DMedia media);
    QCoro::Task<> removeFromDB(std::int64_t id);
    // A 300 x 300 JPEG of the video at `dest`; false when none was made.
    QCoro::Task<bool> generateVideoThumbnail(QString source, QString dest);

    // The picture path of a record of this name.
    QString thumbnailPathFor(const QString& name) const;

protected:
    QCoro::Task<> initInternal() override;

private:
    QCoro::Task<> loadAll();
    QCoro::Task<MediaProbe> probe(QString path);

    Deps _deps;
    std::unique_ptr<IMediaInfo> _mi;
    // One probe at a time: a reader's handle never meets another thread's. A probe given
    // up on keeps its thread; the pool gets one more meanwhile, up to kMaxHungProbes.
    std::unique_ptr<WorkerPool> _probePool;
    int _hungProbes = 0;
    static constexpr int kMaxHungProbes = 4;
    std::shared_ptr<const bool> _life = std::make_shared<const bool>(true);
};

}  // namespace tavrel
