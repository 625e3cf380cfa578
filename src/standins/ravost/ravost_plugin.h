#pragma once

// The game-process monitor stand-in: the method channel "ravost" ("addGame") and the event
// channel "ravost/event", with a poller thread that walks process snapshots.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/engine.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "standins/ravost/game_watcher.h"

#if defined(_WIN32)
#define RAVOST_EXPORT __declspec(dllexport)
#else
#define RAVOST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" RAVOST_EXPORT void RavostPluginCApiRegisterWithRegistrar(
    TavrelPluginRegistrarRef registrar);

namespace tavrel::ravost {

class RavostPlugin final : public engine::Plugin {
public:
    // Registers the plug-in with its channels on `registrar`; the registrar owns it.
    static RAVOST_EXPORT void AttachToRegistrar(engine::PluginRegistrar* registrar,
                                                MonitorOptions options = {});

    RavostPlugin(engine::BinaryMessenger* messenger, MonitorOptions options);
    // Stops the poller; events of a pass still under way are dropped.
    ~RavostPlugin() override;

private:
    struct Sink;
    void handleCall(const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result);
    void handleCallOrThrow(const engine::MethodCall& call, engine::MethodResult& result);
    void pollLoop();

    std::shared_ptr<Sink> _sink;
    std::unique_ptr<GameWatcher> _watcher;
    std::unique_ptr<engine::MethodChannel> _channel;
    std::unique_ptr<engine::EventChannel> _events;
    std::mutex _pollLock;
    std::condition_variable _pollWake;
    bool _stopping = false;
    std::thread _poller;
};

}  // namespace tavrel::ravost
