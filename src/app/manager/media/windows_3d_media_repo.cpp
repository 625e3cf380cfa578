/*
 * Imports picked video files as stored 3D media. Each file is probed for length, size and format
 * on a single-thread worker pool under a time limit, and a thumbnail is made for it. Every write
 * goes through a database write transaction and is followed by loadAll, which publishes a fresh
 * mediaList read back from the database. initInternal loads the list first, then builds the
 * media-information reader on a background thread and reloads. Until the reader exists, probes
 * fail and imports store no media facts. Deps gathers the database, reader factory, thumbnailer,
 * clock and folders.
 */
#include "manager/media/windows_3d_media_repo.h"

#include <QCoroFuture>
#include <QDateTime>

#include "facility/media_info/media_info_reader.h"
#include "utils/app_paths.h"
#include "utils/async/await_within.h"
#include "utils/async/compute.h"
#include "utils/async/isolate.h"
#include "utils/log/xlog.h"
#include "utils/windows_utils.h"

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("Windows3DMediaRepo");
const QString kThumbnailFolder = QStringLiteral("videoThumbnail");

// Turns a captured exception into text: what() for standard exceptions, fixed text otherwise.
QString describe(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return QString::fromUtf8(x.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

Windows3DMediaRepo::Deps productionDeps() {
    Windows3DMediaRepo::Deps d;
    d.databaseManager = &DatabaseManager::getInstance();
    d.makeReader = []() -> std::unique_ptr<IMediaInfo> {
        auto reader = std::make_unique<MediaInfoReader>();
        reader->load();  // a failure is logged; the reader stays unusable
        return reader;
    };
    d.thumbnailer = std::make_shared<VideoThumbnailMaker>();
    d.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    d.thumbnailFolder = [] { return WindowsUtils::getOwnDataDir(kThumbnailFolder); };
    d.createThumbnailFolder = [] { WindowsUtils::createDirectoryIfNotExists(kThumbnailFolder); };
    return d;
}

}  // namespace

// Runs on a probe worker. Every failure becomes p.failure, as "path: step: reason". Fields already
// filled before the failure are kept.
MediaProbe probeMediaFile(IMediaInfo* reader, const QString& nativePath) {
    MediaProbe p;
    IMediaInfo::Handle handle = nullptr;
    const char* step = "open";
    try {
        if (!reader) throw MediaInfoError("the media-information reader is not created yet");
        handle = reader->open(nativePath, QString());
        if (!handle) throw MediaInfoError("the file could not be opened");
        step = "get";
        QString texts[4];
        const QString names[4] = {QStringLiteral("Duration/String2"), QStringLiteral("Width"),
                                  QStringLiteral("Height"), QStringLiteral("Format")};
        // All four values are read as text from the first video stream.
        for (int i = 0; i < 4; ++i) {
            texts[i] = reader->get(handle, MediaStreamKind::video, 0, names[i], MediaInfoKind::text,
                                   MediaInfoKind::name);
        }
        p.durationText = texts[0];
        // Stays unset unless the duration text is a whole number of digits.
        p.videoLength = Windows3DMediaExt::parseWholeDecimal(texts[0]);
        p.videoWidth = Windows3DMediaExt::parseWholeDecimal(texts[1]);
        p.videoHeight = Windows3DMediaExt::parseWholeDecimal(texts[2]);
        // Set once the values were read, even if the format text is empty; the import uses it to
        // decide whether to store is3D and the format.
        p.formatChosen = true;
        p.encodeFormat = texts[3];
        step = "splice";
        // Length, width, height and format may already be set here, but spliceType stays unset.
        if (!p.videoWidth || !p.videoHeight) {
            throw MediaInfoError(
                QStringLiteral("width \"%1\" and height \"%2\" are not both whole integers")
                    .arg(texts[1], texts[2])
                    .toStdString());
        }
        p.spliceType = Windows3DMediaExt::spliceTypeFor(p.videoWidth, p.videoHeight);
    } catch (...) {
        p.failure = nativePath + QStringLiteral(": ") + QString::fromLatin1(step) +
                    QStringLiteral(": ") + describe(std::current_exception());
    }
    // Only a handle that exists is closed and freed; a failure there is logged and the
    // import goes on.
    if (handle) {
        try {
            reader->close(handle);
        } catch (...) {
            TdLog::w(kTag, QStringLiteral("close failed, ") + nativePath,
                     LogError(std::current_exception()));
        }
        try {
            reader->deleteHandle(handle);
        } catch (...) {
            TdLog::w(kTag, QStringLiteral("delete failed, ") + nativePath,
                     LogError(std::current_exception()));
        }
    }
    return p;
}

const QStringList Windows3DMediaRepo::videoSuffix = {
    QStringLiteral("avi"), QStringLiteral("flv"),  QStringLiteral("mkv"),  QStringLiteral("mov"),
    QStringLiteral("mp4"), QStringLiteral("mpeg"), QStringLiteral("webm"), QStringLiteral("wmv")};
const QStringList Windows3DMediaRepo::imageSuffix = {};

Windows3DMediaRepo& Windows3DMediaRepo::getInstance() {
    // Leaked so that running probes never meet a destroyed repository.
    static auto* instance = new Windows3DMediaRepo(productionDeps());  // never destroyed
    return *instance;
}

// The probe pool starts with one thread; a given-up probe adds more, see probe.
Windows3DMediaRepo::Windows3DMediaRepo(Deps deps)
    : mediaList(std::make_shared<const std::vector<Windows3DMedia>>()),
      _deps(std::move(deps)),
      _probePool(std::make_unique<WorkerPool>(QStringLiteral("mediaProbe"), 1)) {}

// Waits for the probe threads before the pool goes.
Windows3DMediaRepo::~Windows3DMediaRepo() { _probePool->waitForDone(); }

QString Windows3DMediaRepo::thumbnailPathFor(const QString& name) const {
    // The same media name always gives the same thumbnail path, so a re-import overwrites the
    // earlier file.
    return _deps.thumbnailFolder() + QLatin1Char('\\') + Windows3DMediaExt::thumbnailFileName(name);
}

QCoro::Task<> Windows3DMediaRepo::loadAll() {
    // Copies every stored record into a new vector and publishes it as a new shared list; holders
    // of the previous list keep their copy.
    auto records = co_await _deps.databaseManager->database().windows3DMedias().findAll();
    auto list = std::make_shared<std::vector<Windows3DMedia>>();
    list->reserve(records.size());
    QStringList printed;
    for (const auto& r : records) {
        list->push_back(*r);
        printed << Windows3DMediaExt::printToString(*r);
    }
    mediaList = Windows3DMediaList(std::move(list));
    TdLog::d(kTag, QStringLiteral("load all windows3DMedia ") + printed.join(QLatin1Char('\n')));
}

QCoro::Task<> Windows3DMediaRepo::initInternal() {
    TdLog::d(kTag, QStringLiteral("Windows3DMediaRepo initInternal"));
    co_await loadAll();
    _deps.createThumbnailFolder();
    // Loading the media-information library and the libraries it needs takes tens of
    // milliseconds, which the UI thread spends drawing the first content instead. Until the
    // reader is here an import stores no media facts, as before start-up.
    const std::weak_ptr<const bool> alive = _life;
    struct Made {
        std::unique_ptr<IMediaInfo> reader;
        std::exception_ptr failure;
    };
    auto made = std::make_shared<Made>();
    // The factory runs off the UI thread. A throw there is carried back and rethrown on resume, so
    // the initInternal task fails.
    QFuture<void> making = backgroundPool().run([make = _deps.makeReader, made] {
        setCurrentWorkerName(QStringLiteral("mediaInfoLoad"));
        try {
            made->reader = make();
        } catch (...) {
            made->failure = std::current_exception();
        }
    });
    co_await making;
    if (alive.expired()) co_return;
    if (made->failure) std::rethrow_exception(made->failure);
    _mi = std::move(made->reader);
    // Reloads once the reader is in place.
    co_await loadAll();
}

QCoro::Task<MediaProbe> Windows3DMediaRepo::probe(QString path) {
    const auto native = nativePath(path);
    // A path with no native form fails without using the pool.
    if (!native) {
        MediaProbe p;
        p.failure = path + QStringLiteral(": open: the path has no place on this system");
        co_return p;
    }
    // Too many probes already given up means refusing new ones outright instead of adding threads
    // without end.
    if (_hungProbes >= kMaxHungProbes) {
        MediaProbe p;
        p.failure = path + QStringLiteral(": open: earlier probes still wait on their files");
        co_return p;
    }
    // May be null before initInternal has made the reader; probeMediaFile then reports the
    // failure.
    IMediaInfo* reader = _mi.get();
    const QString file = *native;
    // The future is made outside the co_await expression: the compiler mishandles a lambda
    // temporary that lives across the suspension.
    auto work = [reader, file] {
        setCurrentWorkerName(QStringLiteral("mediaProbe"));
        return probeMediaFile(reader, file);
    };
    QFuture<MediaProbe> future = _probePool->run(std::move(work));
    // A probe given up on keeps its thread; the next file gets a thread of its own until it
    // ends.
    const std::weak_ptr<const bool> alive = _life;
    // Runs when the time limit passes. The stuck probe keeps its thread, so the pool grows by one:
    // a limit of 1 with one hung probe becomes 2.
    auto givenUp = [this, alive] {
        if (!alive.lock()) return;
        ++_hungProbes;
        _probePool->setMaxThreadCount(_probePool->maxThreadCount() + 1);
    };
    // Runs when a given-up probe finishes after all; it undoes givenUp's count and extra thread.
    auto late = [this, alive] {
        if (!alive.lock()) return;
        --_hungProbes;
        _probePool->setMaxThreadCount(_probePool->maxThreadCount() - 1);
    };
    auto waiting = awaitWithin(future, _deps.probeTimeLimit, std::move(givenUp), std::move(late));
    // Unset when the time limit passed first.
    std::optional<MediaProbe> probed = co_await std::move(waiting);
    if (probed) co_return *probed;
    MediaProbe p;
    p.failure = path + QStringLiteral(": open: no answer within %1 ms")
                           .arg(static_cast<qint64>(_deps.probeTimeLimit.count()));
    co_return p;
}

QCoro::Task<> Windows3DMediaRepo::addLocalMedia(std::vector<PickedFile> files, bool is3D) {
    // Files are handled one at a time, each awaited in full before the next.
    for (const auto& file : files) {
        if (file.kind == PickedFileKind::notAFile) continue;  // refused when it was picked
        // Read afresh for each file. Because loadAll runs after every put, a repeat within the
        // same batch is also skipped.
        const auto current = mediaList.value();
        const bool duplicate =
            std::any_of(current->begin(), current->end(), [&](const Windows3DMedia& m) {
                return m.path == file.path && m.name == file.name && m.is3D == is3D;
            });
        if (duplicate) continue;

        Windows3DMedia media(file.name, file.path, file.size, _deps.nowMs());
        TdLog::d(kTag,
                 QStringLiteral("addLocalMedia ext ") + Windows3DMediaExt::extensionOf(file.name));

        const MediaProbe p = co_await probe(file.path);
        media.videoLength = p.videoLength;
        media.videoWidth = p.videoWidth;
        media.videoHeight = p.videoHeight;
        // is3D and the format are stored only when the probe got as far as reading the values.
        if (p.formatChosen) {
            media.is3D = is3D;
            media.encodeFormat = p.encodeFormat;
        }
        media.spliceType = p.spliceType;
        if (p.failure.isEmpty()) {
            // No failure means both width and height parsed, so they can be dereferenced here.
            TdLog::d(kTag, QStringLiteral("duration ") + p.durationText +
                               QStringLiteral(" width=") + QString::number(*p.videoWidth) +
                               QStringLiteral(" height=") + QString::number(*p.videoHeight) +
                               QStringLiteral(" format=") + p.encodeFormat.value_or(QString()));
        } else {
            TdLog::d(kTag, QStringLiteral("getInfo error, "), LogError(p.failure));
        }

        const QString thumbnailPath = thumbnailPathFor(media.name);
        // A failed thumbnail still lets the record be stored, without a thumbnail path.
        const bool generated = co_await generateVideoThumbnail(file.path, thumbnailPath);
        TdLog::d(kTag, QStringLiteral("thumbnailGenerated ") +
                           (generated ? QStringLiteral("true") : QStringLiteral("false")));
        if (generated) {
            media.videoThumbnailPath = thumbnailPath;
            TdLog::d(kTag, QStringLiteral("thumbnailDestPath ") + thumbnailPath);
        }

        TdLog::d(kTag,
                 QStringLiteral("put windows3DMedia ") + Windows3DMediaExt::printToString(media));
        auto& db = _deps.databaseManager->database();
        // The reference capture is valid because the transaction is awaited inside this frame.
        co_await db.writeTxn([&] { db.windows3DMedias().put(media); });
        co_await loadAll();
    }
}

QCoro::Task<> Windows3DMediaRepo::update(Windows3DMedia media) {
    TdLog::d(kTag, QStringLiteral("update ") + Windows3DMediaExt::printToString(media));
    auto& db = _deps.databaseManager->database();
    // The record is stored as given, then the list is reloaded so mediaList reflects it.
    co_await db.writeTxn([&] { db.windows3DMedias().put(media); });
    co_await loadAll();
}

QCoro::Task<> Windows3DMediaRepo::removeFromDB(std::int64_t id) {
    TdLog::d(kTag, QStringLiteral("removeFromDB ") + QString::number(id));
    auto& db = _deps.databaseManager->database();
    co_await db.writeTxn([&] { db.windows3DMedias().deleteById(id); });
    co_await loadAll();
}

QCoro::Task<bool> Windows3DMediaRepo::generateVideoThumbnail(QString source, QString dest) {
    bool generated = false;
    try {
        ThumbnailRequest request;
        request.video = source;
        request.thumbnailPath = dest;
        // Thumbnails are JPEG at quality 90, at most 300 by 300.
        request.maxWidth = 300;
        request.maxHeight = 300;
        request.format = ThumbnailFormat::jpeg;
        request.quality = 90;
        generated = co_await _deps.thumbnailer->thumbnailFile(std::move(request));
    } catch (...) {
        TdLog::w(kTag, QStringLiteral("generateVideoThumbnail error"),
                 LogError(std::current_exception()));
        co_return false;
    }
    TdLog::d(kTag, QStringLiteral("generateVideoThumbnail thumbnailGenerated ") +
                       (generated ? QStringLiteral("true") : QStringLiteral("false")));
    co_return generated;
}

}  // namespace tavrel
