/*
 * Tracks the single per-process load of the conversion plug-in's engine. A process-wide record
 * holds the installed platform, a shared completer that every loadEngine caller awaits, and a
 * forward-only state. loadEngine sends the request at most once. The plug-in's LoadEngineFinish
 * call, arriving through handleCall, completes the completer with true, and a failed request
 * completes it with false. The platform must be installed before loadEngine runs, or the load
 * fails for lack of a channel.
 */
#include "manager/media/image_transpose.h"

#include <QDebug>
#include <map>

#include "manager/gaming/game_status.h"
#include "utils/async/completer.h"
#include "utils/stack_text.h"

namespace tavrel {

namespace {

struct Process {
    std::shared_ptr<DepthLiftPlatform> platform;
    std::shared_ptr<Completer<bool>> loaded = Completer<bool>::make();
    ImageTranspose::State state = ImageTranspose::State::notRequested;
    // Conversions started by the app; it starts none, so the plug-in's reports about
    // conversions find nothing here.
    std::map<qint64, int> transposes;
};

Process& process() {
    static auto* p = new Process();  // never destroyed
    return *p;
}

// States only move forward: a later state never goes back to an earlier one.
void advance(ImageTranspose::State to) {
    auto& p = process();
    // Loaded and failed are final. In enum order notRequested < requested < loaded < failed, so
    // from requested both loaded and failed can follow, but nothing moves after either.
    if (int(to) > int(p.state) && p.state != ImageTranspose::State::failed &&
        p.state != ImageTranspose::State::loaded)
        p.state = to;
}

// Throws std::invalid_argument when the arguments are not a map, or the handle is missing or not
// an integer; handleCall catches it and logs it.
qint64 handleOf(const QVariant& arguments) {
    const auto map = channelMapOf(arguments);
    if (!map) throw std::invalid_argument("the arguments are not a map");
    const QVariant* value = findIn(*map, u"handle");
    if (!value) throw std::invalid_argument("handle is missing");
    bool ok = false;
    const qint64 handle = value->toLongLong(&ok);
    if (!ok) throw std::invalid_argument("handle is not an integer");
    return handle;
}

}  // namespace

void ImageTranspose::installPlatform(std::shared_ptr<DepthLiftPlatform> platform) {
    auto& p = process();
    // A second install or a null platform is ignored, so the first platform and its registered
    // handler stay.
    if (p.platform || !platform) return;
    p.platform = std::move(platform);
    p.platform->setCallHandler(&ImageTranspose::handleCall);
}

bool ImageTranspose::hasPlatform() { return bool(process().platform); }

ImageTranspose::State ImageTranspose::state() { return process().state; }

QCoro::Task<bool> ImageTranspose::loadEngine(QString cacheDir) {
    auto& p = process();
    // A local copy of the shared pointer keeps this call awaiting the same completer even if the
    // record is replaced meanwhile.
    auto loaded = p.loaded;
    // Only the first call sends the request. Later calls, including those made while a request is
    // pending, go straight to awaiting the shared completer.
    if (p.state == State::notRequested && !loaded->isCompleted()) {
        advance(State::requested);
        std::optional<QString> error;
        if (cacheDir.isEmpty() || cacheDir.startsWith(QLatin1String("error code 0x"))) {
            // A failed folder lookup: the plug-in would make a cache folder of the error text.
            error = QStringLiteral("no cache folder: ") + cacheDir;
        } else if (auto platform = p.platform) {
            auto call = platform->loadEngine(cacheDir);
            error = co_await call;
        } else {
            error = QStringLiteral("no channel to the conversion plug-in");
        }
        // On success nothing completes here; the completer stays open until the plug-in calls
        // LoadEngineFinish.
        if (error) {
            qDebug().noquote() << "ImageTranspose: LoadEngine failed:" << *error;
            advance(State::failed);
            loaded->complete(false);
        }
    }
    co_return co_await *loaded;
}

void ImageTranspose::handleCall(const QString& method, const QVariant& arguments) {
    try {
        qDebug().noquote() << method << arguments;
        qDebug().noquote() << (QStringLiteral("callback=") + method);
        auto& p = process();
        if (method == QLatin1String("LoadEngineFinish")) {
            // complete returning false means the completer was already completed, for example by
            // an earlier failure; that is logged through the catch below, and the state is left
            // unchanged.
            if (!p.loaded->complete(true))
                throw std::logic_error("LoadEngineFinish after the load had completed");
            advance(State::loaded);
        } else if (method == QLatin1String("Resize")) {
            const qint64 handle = handleOf(arguments);
            // The map is dereferenced unchecked here because handleOf above already threw unless
            // the arguments were a map.
            const QVariant* rect = findIn(*channelMapOf(arguments), u"rect");
            if (!rect || !channelMapOf(*rect)) throw std::invalid_argument("rect is not a map");
            (void)p.transposes.count(handle);
        } else if (method == QLatin1String("Transpose2FileFinish")) {
            const qint64 handle = handleOf(arguments);
            (void)p.transposes.count(handle);
        }
    } catch (const std::exception& e) {
        withCallerStackText([what = QString::fromUtf8(e.what())](const QString& stack) {
            qDebug().noquote() << "ImageTranspose: the call was not handled:" << what << "\n"
                               << stack;
        });
    }
}

void ImageTranspose::resetForTesting() {
    auto& p = process();
    if (p.platform) p.platform->setCallHandler(nullptr);
    p = Process();
}

}  // namespace tavrel
