/*
 * Exposes the game watcher to the engine: "addGame" on the method channel "ravost" registers a
 * game, and the watcher's events reach whoever listens on "ravost/event". A shared Sink holds the
 * listener so the watcher's sender, the stream handlers and the destructor reach it under one
 * lock. A poller thread runs the watcher's passes at its interval while anything is watched and
 * sleeps otherwise; _pollLock and _pollWake order its waits against registrations and shutdown.
 * Calls and passes are wrapped so exceptions become error replies or log lines.
 */
#include "standins/ravost/ravost_plugin.h"

#include <cstdio>
#include <limits>

#include "standins/ravost/game_folders.h"

namespace tavrel::ravost {

using engine::EncodableMap;
using engine::EncodableValue;

// The listener's sink, shared with the watcher's sender: set by "listen", cleared by
// "cancel"; events while nobody listens are dropped.
struct RavostPlugin::Sink {
    std::mutex lock;
    std::unique_ptr<engine::EventSink> sink;

    void send(const EncodableMap& event) {
        std::lock_guard g(lock);
        // The send happens under the lock, so "cancel" cannot reset the sink in the middle of it.
        if (sink) sink->success(event);
    }
};

namespace {

struct AddGameArguments {
    std::int64_t platform = 0;
    std::string gameId;
    std::string exeName;
};

// The argument map of "addGame", or the reason it is refused.
std::optional<AddGameArguments> readAddGame(const EncodableValue& arguments, std::string& why) {
    const auto* map = arguments.getIf<EncodableMap>();
    if (!map) {
        why = "arguments must be a map";
        return std::nullopt;
    }
    AddGameArguments out;
    const EncodableValue* platform = map->find("platform");
    const auto number = platform ? platform->asInt64() : std::nullopt;
    // A missing, non-integer or out-of-range platform refuses the call, with the reason in why.
    if (!number || *number < 0 || *number > 3) {
        why = "platform must be an integer from 0 to 3";
        return std::nullopt;
    }
    out.platform = *number;
    const EncodableValue* gameId = map->find("gameId");
    const auto* key = gameId ? gameId->getIf<std::string>() : nullptr;
    // The id becomes the watch key, so an empty one is refused.
    if (!key || key->empty()) {
        why = "gameId must be a non-empty text";
        return std::nullopt;
    }
    out.gameId = *key;
    const EncodableValue* exeName = map->find("exeName");
    const auto* exe = exeName ? exeName->getIf<std::string>() : nullptr;
    // Only the type is checked: an empty name is accepted and leaves the game to be found by its
    // install folder.
    if (!exe) {
        why = "exeName must be a text";
        return std::nullopt;
    }
    out.exeName = *exe;
    return out;
}

}  // namespace

RavostPlugin::RavostPlugin(engine::BinaryMessenger* messenger, MonitorOptions options)
    : _sink(std::make_shared<Sink>()) {
    // The sender holds its own reference to the Sink rather than to the plug-in.
    _watcher = std::make_unique<GameWatcher>(
        std::move(options), [sink = _sink](const EncodableMap& event) { sink->send(event); });
    _channel = std::make_unique<engine::MethodChannel>(messenger, "ravost");
    _channel->setMethodCallHandler(
        [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
            handleCall(call, std::move(result));
        });
    _events = std::make_unique<engine::EventChannel>(messenger, "ravost/event");
    // Listening replaces any earlier sink; cancelling resets it, after which events are dropped.
    _events->setStreamHandler(std::make_shared<engine::StreamHandlerFunctions>(
        [sink = _sink](const EncodableValue&, std::unique_ptr<engine::EventSink> events)
            -> std::optional<engine::StreamHandlerError> {
            std::lock_guard g(sink->lock);
            sink->sink = std::move(events);
            return std::nullopt;
        },
        [sink = _sink](const EncodableValue&) -> std::optional<engine::StreamHandlerError> {
            std::lock_guard g(sink->lock);
            sink->sink.reset();
            return std::nullopt;
        }));
    // The poller starts last, once the watcher and channels exist.
    _poller = std::thread([this] { pollLoop(); });
}

RavostPlugin::~RavostPlugin() {
    {
        // _stopping is set under _pollLock so the poller cannot miss it between its check and its
        // wait.
        std::lock_guard g(_pollLock);
        _stopping = true;
    }
    _pollWake.notify_all();
    // The poller is joined before the handlers are removed and the sink is cleared.
    if (_poller.joinable()) _poller.join();
    _channel->setMethodCallHandler(nullptr);
    _events->setStreamHandler(nullptr);
    std::lock_guard g(_sink->lock);
    _sink->sink.reset();
}

void RavostPlugin::handleCall(const engine::MethodCall& call,
                              std::unique_ptr<engine::MethodResult> result) {
    // Nothing leaves for the engine's dispatch: the caller hears of the failure.
    try {
        handleCallOrThrow(call, *result);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ravost: %s failed: %s\n", call.method.c_str(), e.what());
        // The answered check avoids a second reply when the exception came after a reply was
        // already given.
        if (!result->answered()) result->error("failed", e.what());
    } catch (...) {
        std::fprintf(stderr, "ravost: %s failed\n", call.method.c_str());
        if (!result->answered()) result->error("failed", "unknown error");
    }
}

void RavostPlugin::handleCallOrThrow(const engine::MethodCall& call, engine::MethodResult& result) {
    // Any other method is answered as not implemented.
    if (call.method != "addGame") {
        result.notImplemented();
        return;
    }
    std::string why;
    const auto args = readAddGame(call.arguments, why);
    if (!args) {
        result.error("bad-arguments", why);
        return;
    }
    // The watcher sends gameStarting before the call is answered.
    _watcher->addGame(args->platform, args->gameId, args->exeName);
    result.success();
    // Taking the poller's lock once orders the wake after its own check of the watch list.
    { std::lock_guard g(_pollLock); }
    _pollWake.notify_all();
}

void RavostPlugin::pollLoop() {
    // The lock is held while checking and waiting and released only around each pass, so
    // registrations and shutdown never wait behind a pass.
    std::unique_lock lock(_pollLock);
    while (!_stopping) {
        // Sleeps while nothing is watched; a registration wakes it.
        if (_watcher->watching()) {
            // The predicate ends the wait early only for shutdown; a wake from a registration
            // keeps waiting out the interval.
            _pollWake.wait_for(lock, _watcher->pollInterval(), [this] { return _stopping; });
        } else {
            _pollWake.wait(lock, [this] { return _stopping || _watcher->watching(); });
            // Going round again means the first pass after waking comes one full interval after
            // the registration.
            continue;
        }
        if (_stopping) break;
        lock.unlock();
        // The poller's own boundary: a failed pass is told, and the next one comes as usual.
        try {
            _watcher->poll();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ravost: poll failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "ravost: poll failed\n");
        }
        lock.lock();
    }
}

void RavostPlugin::AttachToRegistrar(engine::PluginRegistrar* registrar, MonitorOptions options) {
    // A null registrar is ignored.
    if (!registrar) return;
    if (!options.findFolder) {
        // The application's own game list is one of the lists Plorix games are found in.
        FolderSources sources;
        // The asset list is added only when an engine is current and has an assets directory.
        if (const engine::Engine* e = engine::currentEngine(); e && !e->assetsDirectory().isEmpty())
            sources.plorixAssetLists.push_back(
                (e->assetsDirectory() + QStringLiteral("/plorix_list.json")).toStdString());
        // The sources are copied into the finder, so it keeps them for the plug-in's lifetime.
        options.findFolder = [sources](std::int64_t platform, const std::string& key) {
            return findInstallFolder(platform, key, sources);
        };
    }
    // The registrar takes ownership of the plug-in.
    registrar->addPlugin(
        std::make_unique<RavostPlugin>(registrar->messenger(), std::move(options)));
}

}  // namespace tavrel::ravost

extern "C" void RavostPluginCApiRegisterWithRegistrar(TavrelPluginRegistrarRef registrar) {
    // A C entry point: a failure is told and the host goes on without the plug-in.
    try {
        tavrel::ravost::RavostPlugin::AttachToRegistrar(
            tavrel::engine::PluginRegistrar::fromRef(registrar));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ravost: registration failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "ravost: registration failed\n");
    }
}
