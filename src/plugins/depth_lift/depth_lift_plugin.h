#pragma once

// The conversion plug-in: the method channel "depth_lift" and its handle table.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "plugins/depth_lift/media_transpose.h"
#include "plugins/depth_lift/transpose_manager.h"

extern "C" DEPTH_LIFT_EXPORT void DepthLiftPluginCApiRegisterWithRegistrar(
    TavrelPluginRegistrarRef registrar);

namespace depth_lift {

class DepthLiftPlugin final : public tavrel::engine::Plugin {
public:
    static void AttachToRegistrar(tavrel::engine::PluginRegistrar* registrar);

    DepthLiftPlugin() = default;
    // Stops the dispatcher, the table and the pool, then unloads the engine.
    ~DepthLiftPlugin() override;

    // Takes the call: a conversion keeps the call's picture without copying it. Answers
    // every call, a failure of its own included (DispatchGuarded).
    void DispatchGuarded(tavrel::engine::MethodCall call,
                         std::unique_ptr<tavrel::engine::MethodResult> result);
    // The same, failures thrown.
    void DispatchChannelCall(tavrel::engine::MethodCall call,
                             std::unique_ptr<tavrel::engine::MethodResult>& result);

private:
    void SendResize(int64_t handle, int64_t textureId, int64_t width, int64_t height) const;
    void SendTranspose2FileFinish(int64_t handle, bool result) const;

    std::unique_ptr<tavrel::engine::MethodChannel> _channel;
    std::unique_ptr<tavrel::depth_lift::TransposeManager> _table;
    struct LoadThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex _loadMutex;
    std::vector<LoadThread> _loadThreads;
};

}  // namespace depth_lift
