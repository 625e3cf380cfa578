/*
 * Connects a player to a video output of the output plug-in and mirrors what that output reports.
 * NativeVideoController::create makes one output per player handle and keeps it in a process-wide
 * map of entries, so a second creation for the same handle waits for the first one's result. The
 * plug-in answers through the channel handler: each "VideoOutput.Resize" report updates the shared
 * controller's texture id, its rectangle and its first-frame completer. VideoController is the
 * per-view side: it starts the creation from its constructor, mirrors the shared controller's id
 * and rectangle into its own observables, and routes attribute calls and first-frame waits through
 * its completion.
 */
#include "kestrune/video_controller.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>
#include <stdexcept>

#include "abi/player_table.h"
#include "engine/engine.h"
#include "ui/channel/channel_call.h"
#include "utils/async/async.h"
#include "utils/stack_text.h"

namespace tavrel {

namespace {

void debugLine(const QString& text) { qDebug().noquote() << text; }

std::string handleText(std::int64_t handle) { return std::to_string(handle); }

// Accepts a double or anything asInt64 reads as an integer; a missing value or any other kind
// gives nullopt.
std::optional<double> numberOf(const engine::EncodableValue* v) {
    if (!v) return std::nullopt;
    if (const auto* d = v->getIf<double>()) return *d * 1.0;
    if (const auto i = v->asInt64()) return double(*i) * 1.0;
    return std::nullopt;
}

// Rethrows only to reach the message; exceptions not derived from std::exception get a fixed text.
QString describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

struct ChannelState {
    engine::BinaryMessenger* messenger = nullptr;
    std::unique_ptr<engine::MethodChannel> channel;
};

ChannelState& channelState() {
    // Leaked on purpose, so the channel and its handler outlive static destruction at exit.
    static auto* s = new ChannelState();  // never destroyed
    return *s;
}

struct Limits {
    // Default time a creation waits for the first texture id.
    std::chrono::milliseconds textureIdLimit{10000};
    NativeVideoController::Timer timer;
};

Limits& limits() {
    static auto* l = new Limits();  // never destroyed
    return *l;
}

void startTimer(std::chrono::milliseconds after, std::function<void()> fire) {
    // A timer set by tests replaces the Qt one; the QTimer is parented to the application, so it
    // is dropped if the application object goes first.
    if (limits().timer) return limits().timer(after, std::move(fire));
    QTimer::singleShot(after, QCoreApplication::instance(), std::move(fire));
}

struct Decoders {
    // Cached decoder names; an empty set counts as not cached, so queryDecoders asks the player
    // again next time.
    std::set<std::string> names;
    std::shared_ptr<Completer<std::set<std::string>>> inFlight;
};

Decoders& decoders() {
    static auto* d = new Decoders();  // never destroyed
    return *d;
}

// The output plug-in's table of the players it may render (absent: no plug-in).
const TavrelPlayerTable* playerTable() {
    const auto* t =
        static_cast<const TavrelPlayerTable*>(engine::functionTable(TAVREL_PLAYER_TABLE_NAME));
    // A table whose size field is smaller than this build's struct is treated as absent, so no
    // field past its end is read.
    if (!t || t->size < sizeof(TavrelPlayerTable)) return nullptr;
    return t;
}

}  // namespace

engine::EncodableMap creationConfiguration(const VideoControllerConfiguration& c) {
    engine::EncodableMap map;
    // Width and height travel as decimal text, e.g. 1280 becomes "1280"; an absent value becomes
    // the text "null", not a null value.
    map.insertOrAssign("width", c.width ? std::to_string(*c.width) : std::string("null"));
    map.insertOrAssign("height", c.height ? std::to_string(*c.height) : std::string("null"));
    map.insertOrAssign("enableHardwareAcceleration", c.enableHardwareAcceleration);
    // Extra entries go in last, so an extra "width" overrides the computed one.
    if (c.extraConfiguration)
        for (const auto& [key, value] : *c.extraConfiguration) map.insertOrAssign(key, value);
    return map;
}

std::optional<ResizeReport> parseResize(const engine::EncodableValue& arguments) {
    const auto* map = arguments.getIf<engine::EncodableMap>();
    if (!map) return std::nullopt;
    const auto* handle = map->find("handle");
    const auto* id = map->find("id");
    const auto* rect = map->find("rect");
    if (!handle || !id || !rect) return std::nullopt;
    const auto h = handle->asInt64();
    const auto i = id->asInt64();
    const auto* r = rect->getIf<engine::EncodableMap>();
    if (!h || !i || !r) return std::nullopt;
    const auto left = numberOf(r->find("left"));
    const auto top = numberOf(r->find("top"));
    const auto width = numberOf(r->find("width"));
    const auto height = numberOf(r->find("height"));
    if (!left || !top || !width || !height) return std::nullopt;
    // The report carries a size, but VideoRect keeps edges: left 10, top 20, width 1280, height
    // 720 gives right 1290, bottom 740.
    return ResizeReport{*h, *i, VideoRect{*left, *top, *left + *width, *top + *height}};
}

namespace kestrune {

const engine::MethodChannel& channel() {
    auto& s = channelState();
    if (!s.channel) {
        engine::BinaryMessenger* messenger = s.messenger;
        // The test messenger wins; otherwise the running engine's messenger is used, read only
        // when the channel is first built.
        if (!messenger)
            if (auto* e = engine::currentEngine()) messenger = e->messenger();
        if (!messenger) throw std::runtime_error("no engine: the video output is unreachable");
        s.channel = std::make_unique<engine::MethodChannel>(messenger, "com.velkorin/kestrune");
        // Every incoming call is answered with success, even when handlePluginCall ignores it or
        // fails, because handlePluginCall catches its own errors.
        s.channel->setMethodCallHandler(
            [](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
                NativeVideoController::handlePluginCall(call.method, call.arguments);
                result->success();
            });
    }
    return *s.channel;
}

void setMessengerForTesting(engine::BinaryMessenger* messenger) {
    auto& s = channelState();
    // The handler is detached before the channel is dropped, so the old messenger no longer calls
    // into it.
    if (s.channel) s.channel->setMethodCallHandler(nullptr);
    s.channel.reset();
    s.messenger = messenger;
}

}  // namespace kestrune

// A player's output while it is made and after: later creations wait for `ready`.
struct NativeVideoController::Entry {
    std::shared_ptr<Completer<std::shared_ptr<NativeVideoController>>> ready =
        Completer<std::shared_ptr<NativeVideoController>>::make();
    std::shared_ptr<NativeVideoController> controller;
};

std::map<std::int64_t, std::shared_ptr<NativeVideoController::Entry>>&
NativeVideoController::_controllers() {
    // Keyed by player handle; an entry exists from the start of a creation until dispose or a
    // failed creation removes it.
    static auto* map = new std::map<std::int64_t, std::shared_ptr<Entry>>();  // never destroyed
    return *map;
}

bool NativeVideoController::hasController(std::int64_t handle) {
    return _controllers().count(handle) != 0;
}

void NativeVideoController::setTextureIdLimitForTesting(std::chrono::milliseconds limit,
                                                        Timer timer) {
    limits().textureIdLimit = limit;
    limits().timer = std::move(timer);
}

void NativeVideoController::resetForTesting() {
    _controllers().clear();
    decoders() = Decoders();
    limits() = Limits();
}

QCoro::Task<std::set<std::string>> NativeVideoController::queryDecoders(IPlayer& player) {
    auto& d = decoders();
    // Concurrent callers share one query through inFlight; later callers get the cached copy.
    if (!d.names.empty()) co_return d.names;
    if (auto inFlight = d.inFlight) co_return co_await *inFlight;
    auto inFlight = Completer<std::set<std::string>>::make();
    d.inFlight = inFlight;
    std::set<std::string> names = player.decoderNames();
    d.names = names;
    d.inFlight.reset();
    inFlight->complete(names);
    co_return names;
}

void NativeVideoController::_dispose(std::int64_t handle, const std::weak_ptr<Entry>& entry) {
    auto& map = _controllers();
    const auto it = map.find(handle);
    // Removes only the entry this cleanup was registered for: if the entry has expired or the
    // handle now maps to a newer entry, lock() does not match and nothing is disposed.
    if (it == map.end() || it->second != entry.lock()) return;
    map.erase(it);
    try {
        kestrune::channel().invokeMethod("VideoOutputManager.Dispose",
                                         engine::EncodableMap{{"handle", handleText(handle)}});
    } catch (const std::exception& e) {
        // Sending can fail when no engine is reachable; the entry is already gone, so only a debug
        // line remains.
        debugLine(QStringLiteral("NativeVideoController: Dispose not sent: ") +
                  QString::fromUtf8(e.what()));
    }
}

QCoro::Task<std::shared_ptr<NativeVideoController>> NativeVideoController::create(
    QPointer<IPlayer> player, VideoControllerConfiguration configuration) {
    if (!player) throw std::runtime_error("the player is gone");
    const auto h = player->handle();
    if (!h) throw std::runtime_error("the player has no core");
    const std::int64_t handle = *h;
    auto& map = _controllers();
    // A creation for this handle exists or is running: wait for its result, which is either the
    // same shared controller or the same error.
    if (const auto it = map.find(handle); it != map.end()) {
        auto ready = it->second->ready;
        co_return co_await *ready;
    }
    // In before the first wait, so that a creation meanwhile waits for this one.
    auto entry = std::make_shared<Entry>();
    map[handle] = entry;
    std::weak_ptr<Entry> weakEntry = entry;
    bool created = false;
    try {
        auto query = queryDecoders(*player);
        // The player may be destroyed during this wait, hence the second check of the QPointer
        // below.
        const auto names = co_await query;
        if (!names.count("h264"))
            throw std::domain_error(
                "The video controller is not available: the player's native libraries are the "
                "audio-only variant; use the video variant instead.");
        if (!player) throw std::runtime_error("the player is gone");
        auto controller = std::make_shared<NativeVideoController>();
        controller->player = player;
        controller->_handle = handle;
        entry->controller = controller;
        // The cleanup holds the entry only weakly, so it cannot keep a failed or replaced entry
        // alive.
        player->addCleanUp([handle, weakEntry] { _dispose(handle, weakEntry); });
        // The output lives as long as the player and its texture keeps the last frame drawn:
        // a view of the next video would show the previous one's picture until the new first
        // frame.
        std::weak_ptr<NativeVideoController> weakController = controller;
        QObject::connect(player.data(), &IPlayer::opening, player.data(), [weakController] {
            if (auto c = weakController.lock()) c->forgetPicture();
        });

        player->ensureCoreLoaded();

        if (const auto* table = playerTable()) {
            // The plug-in must accept the core before the Create call; refusal fails the creation
            // through the catch below.
            if (!table->registerPlayer(table->context, handle, player->coreHandle()))
                throw std::runtime_error("the video output refused the player");
            // Runs before the core is destroyed: the output lets go of it first.
            player->addCleanUp([handle] {
                if (const auto* t = playerTable()) t->unregisterPlayer(t->context, handle);
            });
        }

        auto textureId = Completer<bool>::make();
        // Completes on the first non-null id; later ids and null ids are ignored. This works
        // because handlePluginCall finds entry->controller, which is already set above.
        Subscription idListener = controller->id.listen([textureId](const auto& id) {
            if (!id || textureId->isCompleted()) return;
            debugLine(QStringLiteral("NativeVideoController: Texture ID: ") + QString::number(*id));
            textureId->complete(true);
        });

        engine::EncodableMap arguments;
        arguments.insertOrAssign(std::string("handle"), handleText(handle));
        arguments.insertOrAssign(std::string("configuration"),
                                 creationConfiguration(configuration));
        auto call = invokeChannel(kestrune::channel(), std::string("VideoOutputManager.Create"),
                                  std::move(arguments));
        const ChannelAnswer answer = co_await std::move(call);
        // An error answer throws before created is set, so the catch sends no Dispose for an
        // output that was never made.
        if (!answer.ok())
            throw std::runtime_error("VideoOutputManager.Create failed: " + answer.errorText());
        created = true;
        // Only now that the output's render context exists: a core already playing (the page
        // opened before its body's controller) would otherwise fail to open this video
        // output and drop the video for good.
        if (!player) throw std::runtime_error("the player is gone");
        player->setStringProperty("vo", "libmpv");
        player->setStringProperty("hwdec", "auto");
        player->setStringProperty("vid", "auto");

        const auto limit = limits().textureIdLimit;
        // The timer is never cancelled; if it fires after an id has already arrived, textureId is
        // already completed by then.
        startTimer(limit, [textureId, limit] {
            const std::string why = "the video output reported no texture within " +
                                    std::to_string(limit.count()) + " ms";
            textureId->fail(std::make_exception_ptr(std::runtime_error(why)));
        });
        // Completes on the first id report or fails when the limit runs out; the failure reaches
        // the catch, which disposes the created output.
        co_await *textureId;
        // Drops the listener so later id changes no longer reach the completer.
        idListener.reset();
        entry->ready->complete(controller);
        co_return controller;
    } catch (...) {
        const auto error = std::current_exception();
        // Erases only if the map still holds this creation's entry, e.g. not after resetForTesting
        // replaced the map's contents.
        if (const auto it = map.find(handle); it != map.end() && it->second == entry) {
            map.erase(it);
            if (created) {
                try {
                    kestrune::channel().invokeMethod(
                        "VideoOutputManager.Dispose",
                        engine::EncodableMap{{"handle", handleText(handle)}});
                } catch (...) {
                }
            }
        }
        // Waiters that joined at the start of create get the same error as this caller.
        entry->ready->fail(error);
        std::rethrow_exception(error);
    }
}

void NativeVideoController::forgetPicture() {
    const auto current = rect.value();
    // Nothing to forget when there is no picture; this also keeps an already-renewed first-frame
    // completer from being replaced a second time.
    if (!current || current->width() <= 0 || current->height() <= 0) return;
    // Only a completed completer is replaced, so waiters on a pending one keep waiting for the
    // next picture.
    if (firstFrame->isCompleted()) firstFrame = Completer<bool>::make();
    // A default VideoRect is 0 × 0, which views read as "no picture".
    rect.set(VideoRect{});
}

QCoro::Task<> NativeVideoController::sendAttributes(const char* method,
                                                    engine::EncodableMap attributes) {
    engine::EncodableMap arguments;
    arguments.insertOrAssign(std::string("handle"), handleText(_handle));
    arguments.insertOrAssign(std::string("configuration"), std::move(attributes));
    auto call = invokeChannel(kestrune::channel(), std::string(method), std::move(arguments));
    const ChannelAnswer answer = co_await std::move(call);
    // An output without this operation answers notImplemented, which counts as success; any other
    // error answer throws.
    if (!answer.ok() && answer.kind != ChannelAnswer::Kind::notImplemented)
        throw std::runtime_error(std::string(method) + " failed: " + answer.errorText());
}

QCoro::Task<> NativeVideoController::setTransposeAttributes(engine::EncodableMap attributes) {
    return sendAttributes("VideoOutputManager.SetTransposeAttributes", std::move(attributes));
}

QCoro::Task<> NativeVideoController::setVideoFilterAttributes(engine::EncodableMap attributes) {
    return sendAttributes("VideoOutputManager.SetVideoFilterAttributes", std::move(attributes));
}

void NativeVideoController::handlePluginCall(const std::string& method,
                                             const engine::EncodableValue& arguments) {
    try {
        debugLine(QStringLiteral("kestrune: ") + QString::fromStdString(method));
        // Every call is logged first; only Resize changes state.
        if (method != "VideoOutput.Resize") return;
        const auto report = parseResize(arguments);
        if (!report) throw std::invalid_argument("VideoOutput.Resize: arguments of a wrong kind");
        const auto it = _controllers().find(report->handle);
        // Reports for unknown handles, or for an entry whose controller is not yet made, are
        // dropped.
        if (it == _controllers().end() || !it->second->controller) return;
        auto controller = it->second->controller;
        const bool picture = report->rect.width() > 0 && report->rect.height() > 0;
        // A report without a size after a picture: the output has none now (a new video
        // started), and the next positive size is that video's first frame.
        if (!picture && controller->firstFrame->isCompleted())
            controller->firstFrame = Completer<bool>::make();
        // The rectangle is set before the id, and both before firstFrame completes, so first-frame
        // waiters already see the positive size.
        controller->rect.set(report->rect);
        controller->id.set(report->id);
        if (picture && !controller->firstFrame->isCompleted())
            controller->firstFrame->complete(true);
    } catch (const std::exception& e) {
        // Errors are logged with the calling stack and never leave the handler.
        withCallerStackText([text = QStringLiteral("kestrune: ") +
                                    QString::fromUtf8(e.what())](const QString& stack) {
            debugLine(text + QStringLiteral("\n") + stack);
        });
    }
}

VideoController::VideoController(IPlayer* player, VideoControllerConfiguration configuration,
                                 QObject* parent)
    : QObject(parent), _player(player) {
    // Marked attached before creation starts, synchronously in the constructor.
    if (_player) _player->setVideoOutputAttached();
    // The creation runs detached from the constructor; its errors are caught inside start.
    fireAndForget(start(std::move(configuration)), QStringLiteral("VideoController"));
}

VideoController::~VideoController() = default;

QCoro::Task<> VideoController::start(VideoControllerConfiguration configuration) {
    // The coroutine may outlive this object, so it keeps a guard pointer and copies of the player
    // and the completion rather than reading members after a suspension.
    QPointer<VideoController> self(this);
    QPointer<IPlayer> player = _player;
    auto completion = _completion;
    try {
        auto creation = NativeVideoController::create(player, configuration);
        auto controller = co_await creation;
        // Completed even if the view is already gone, since other tasks may hold the same
        // completion.
        completion->complete(controller);
        if (self) {
            _platform.set(controller);
            _currentId.set(controller->id.value());
            _rect.set(controller->rect.value());
            // The links run on `this`; the player cleanup below drops them before the shared
            // controller is disposed.
            _idLink = controller->id.listen([this](const auto& v) { _currentId.set(v); });
            _rectLink = controller->rect.listen([this](const auto& v) { _rect.set(v); });
            if (player)
                player->addCleanUp([self] {
                    if (!self) return;
                    self->_idLink.reset();
                    self->_rectLink.reset();
                });
        }
    } catch (...) {
        const auto error = std::current_exception();
        // Every pending and later waitUntilFirstFrameRendered or attribute call fails with this
        // error.
        completion->fail(error);
        withCallerStackText([text = QStringLiteral("VideoController: creation failed: ") +
                                    describe(error)](const QString& stack) {
            debugLine(text + QStringLiteral("\n") + stack);
        });
    }
    // Runs after success and after failure alike, so a player waiting for its video output is
    // always released once.
    if (player && !player->videoOutputWaitCompleted()) player->completeVideoOutputWait();
}

QCoro::Task<> VideoController::waitUntilFirstFrameRendered() {
    auto completion = _completion;
    auto controller = co_await *completion;
    // Waits on the completer current at this moment; a later replacement by forgetPicture or a
    // zero-size report does not restart this wait.
    auto firstFrame = controller->firstFrame;
    co_await *firstFrame;
}

QCoro::Task<> VideoController::setTransposeAttrbuties(engine::EncodableMap attributes) {
    auto completion = _completion;
    // Waits for creation first, so the call fails with the creation's error when creation fails.
    auto controller = co_await *completion;
    auto call = controller->setTransposeAttributes(std::move(attributes));
    co_await call;
}

QCoro::Task<> VideoController::setVideoFilterAttrbuties(engine::EncodableMap attributes) {
    auto completion = _completion;
    // Same order as above: creation first, then the output's call, whose error answers other than
    // notImplemented throw.
    auto controller = co_await *completion;
    auto call = controller->setVideoFilterAttributes(std::move(attributes));
    co_await call;
}

}  // namespace tavrel
