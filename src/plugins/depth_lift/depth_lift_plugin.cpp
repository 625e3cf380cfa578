/*
 * Connects a "depth_lift" method channel to the engine. AttachToRegistrar builds the plug-in with
 * its channel and TransposeManager table, then hands ownership to the registrar. Incoming calls
 * pass through DispatchGuarded, which turns exceptions into error answers, to DispatchChannelCall.
 * That method starts engine loads on background threads and forwards create, create-to-file and
 * dispose requests to the table. The table's results come back through callbacks that send Resize
 * and Transpose2FileFinish calls to the app on the same channel, and the destructor clears the
 * handler and joins load threads before tearing down the table and engine.
 */
#include "plugins/depth_lift/depth_lift_plugin.h"

#include <cstdio>
#include <optional>
#include <string>

#include "plugins/depth_lift/seam/gpu.h"

using tavrel::engine::EncodableMap;
using tavrel::engine::EncodableValue;

namespace depth_lift {

// onPluginRegistered and resumeWaits run before any table exists. resumeWaits is the counterpart
// of the abandonWaits call in the destructor.
void DepthLiftPlugin::AttachToRegistrar(tavrel::engine::PluginRegistrar* registrar) {
    tavrel::depth_lift::seam::gpuApi().onPluginRegistered();
    tavrel::depth_lift::engine_state::resumeWaits();
    auto plugin = std::make_unique<DepthLiftPlugin>();
    plugin->_channel =
        std::make_unique<tavrel::engine::MethodChannel>(registrar->messenger(), "depth_lift");
    // The handler holds a raw pointer to the plug-in; the destructor clears the handler before
    // anything else.
    DepthLiftPlugin* self = plugin.get();
    plugin->_channel->setMethodCallHandler(
        [self](tavrel::engine::MethodCall call,
               std::unique_ptr<tavrel::engine::MethodResult> result) {
            self->DispatchGuarded(std::move(call), std::move(result));
        },
        &tavrel::depth_lift::largestCallBytes, &tavrel::depth_lift::WantsWholeCall,
        tavrel::depth_lift::kArgumentsSlack);
    // The table draws on the registrar's texture registrar; the create, create-to-file and dispose
    // calls all go through it.
    plugin->_table =
        std::make_unique<tavrel::depth_lift::TransposeManager>(registrar->textureRegistrar());
    registrar->addPlugin(std::move(plugin));
}

// The teardown order matters. Load threads are joined while _channel still exists, because each
// one sends LoadEngineFinish on it. The table goes before the engine is unloaded, and the channel
// goes last.
DepthLiftPlugin::~DepthLiftPlugin() {
    if (_channel) _channel->setMethodCallHandler(nullptr);
    // A creator waiting for the engine would hold the table up to its whole wait.
    tavrel::depth_lift::engine_state::abandonWaits();
    {
        std::lock_guard g(_loadMutex);
        // Every remaining load thread is joined, finished or not, so destruction waits for any
        // engine load still running.
        for (auto& t : _loadThreads)
            if (t.thread.joinable()) t.thread.join();
        _loadThreads.clear();
    }
    _table.reset();
    UnloadMediaTransposeEngine();
    _channel.reset();
}

namespace {

// Logs the fault and answers the call with the invalid_argument code, using the text as the
// message.
void invalidArgument(tavrel::engine::MethodResult& result, const std::string& what) {
    std::fprintf(stderr, "depth_lift: invalid argument: %s\n", what.c_str());
    result.error("invalid_argument", what);
}

}  // namespace

void DepthLiftPlugin::DispatchGuarded(tavrel::engine::MethodCall call,
                                      std::unique_ptr<tavrel::engine::MethodResult> result) {
    // Nothing leaves for the engine's dispatch: the caller hears of the failure, unless an
    // answer went out before it.
    const std::string method = call.method;
    try {
        DispatchChannelCall(std::move(call), result);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "depth_lift: %s failed: %s\n", method.c_str(), e.what());
        // An answer already sent is not followed by a second one.
        if (!result->answered()) result->error("failed", std::string(e.what()));
    } catch (...) {
        std::fprintf(stderr, "depth_lift: %s failed\n", method.c_str());
        if (!result->answered()) result->error("failed", "unknown error");
    }
}

void DepthLiftPlugin::DispatchChannelCall(tavrel::engine::MethodCall call,
                                          std::unique_ptr<tavrel::engine::MethodResult>& result) {
    const std::string& method = call.method;
    // Success is answered as soon as the thread starts, not when the load ends. The app learns of
    // the end through LoadEngineFinish, which is sent whether the load threw or not.
    if (method == "LoadEngine") {
        std::optional<std::string> folder;
        // A missing, non-map or non-text cacheDir leaves folder empty, and the engine then
        // receives a null folder.
        if (const auto* map = call.arguments.getIf<EncodableMap>())
            if (const EncodableValue* v = map->find("cacheDir"))
                if (const auto* s = v->getIf<std::string>()) folder = *s;
        std::fprintf(stdout, "LoadEngine cacheDir: %s\n", folder ? folder->c_str() : "null");
        std::fflush(stdout);
        try {
            std::lock_guard g(_loadMutex);
            // Threads that have finished are joined here, so only running ones are kept.
            for (auto it = _loadThreads.begin(); it != _loadThreads.end();) {
                if (it->done->load()) {
                    it->thread.join();
                    it = _loadThreads.erase(it);
                } else {
                    ++it;
                }
            }
            // The flag is shared by the thread and its list entry and is set as the thread's last
            // step. A true value therefore means the body is over, so the join above returns
            // promptly.
            auto done = std::make_shared<std::atomic<bool>>(false);
            std::thread t([this, done, folder = std::move(folder)] {
                // The thread's own boundary: a failed load is told, and the app still hears
                // that the load ended.
                try {
                    LoadMediaTransposeEngine(folder ? folder->c_str() : nullptr);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "depth_lift: LoadEngine failed: %s\n", e.what());
                } catch (...) {
                    std::fprintf(stderr, "depth_lift: LoadEngine failed\n");
                }
                try {
                    _channel->invokeMethod("LoadEngineFinish", EncodableValue(EncodableMap{}));
                } catch (...) {
                    std::fprintf(stderr, "depth_lift: LoadEngineFinish could not be sent\n");
                }
                done->store(true);
            });
            _loadThreads.push_back(LoadThread{std::move(t), std::move(done)});
        } catch (const std::system_error& e) {
            std::fprintf(stderr, "depth_lift: LoadEngine: cannot start a thread: %s\n", e.what());
            result->error("thread_failed", std::string(e.what()));
            return;
        }
        result->success();
        return;
    }
    if (method == "UnloadEngine") {
        // Runs on the calling thread, without waiting for or joining any load thread.
        UnloadMediaTransposeEngine();
        result->success();
        return;
    }
    // Create, Dispose and CreateTranspose2File share the argument checks below; any other method
    // answers not implemented.
    const bool create = method == "Create";
    const bool dispose = method == "Dispose";
    const bool toFile = method == "CreateTranspose2File";
    if (!create && !dispose && !toFile) {
        result->notImplemented();
        return;
    }
    auto* map = call.arguments.getIf<EncodableMap>();
    if (!map) {
        invalidArgument(*result, "arguments: not a map");
        return;
    }
    // The handle must arrive as decimal text, not as a number. A missing key, a non-text value and
    // each parse fault each produce a distinct message.
    int64_t handle = 0;
    const EncodableValue* hv = map->find("handle");
    const std::string* text = hv ? hv->getIf<std::string>() : nullptr;
    if (!hv) {
        invalidArgument(*result, "\"handle\": missing");
        return;
    }
    if (!text) {
        invalidArgument(*result, "\"handle\": not a text");
        return;
    }
    switch (tavrel::depth_lift::parseDecimal(*text, handle)) {
    case tavrel::depth_lift::DecimalFault::none:
        break;
    case tavrel::depth_lift::DecimalFault::noDigits:
        invalidArgument(*result, "\"handle\": no decimal number");
        return;
    case tavrel::depth_lift::DecimalFault::outOfRange:
        invalidArgument(*result, "\"handle\": out of range");
        return;
    }
    if (dispose) {
        // Success is answered once disposal has started; the end of the disposal is not awaited.
        _table->StartDispose(handle);
        result->success();
        return;
    }
    // The argument map is moved into TakeConversionArguments, so map is not read after this line.
    EncodableMap kept = tavrel::depth_lift::TakeConversionArguments(std::move(*map));
    // Create's callback sends Resize with the table's texture id and size. The create-to-file
    // callback sends Transpose2FileFinish with its outcome. Both callbacks capture the plug-in and
    // the request's handle.
    if (create) {
        _table->StartCreateOutput(
            handle, std::move(kept),
            [this, handle](int64_t id, int64_t w, int64_t h) { SendResize(handle, id, w, h); });
    } else {
        _table->StartCreateFile(handle, std::move(kept),
                                [this, handle](bool ok) { SendTranspose2FileFinish(handle, ok); });
    }
    result->success();
}

// The rectangle always starts at 0,0. left and top are sent as 32-bit integers, while width,
// height and the ids are 64-bit.
void DepthLiftPlugin::SendResize(int64_t handle, int64_t textureId, int64_t width,
                                 int64_t height) const {
    // Keys in sorted order, as the app reads them.
    EncodableMap rect{{EncodableValue("height"), EncodableValue(height)},
                      {EncodableValue("left"), EncodableValue(int32_t(0))},
                      {EncodableValue("top"), EncodableValue(int32_t(0))},
                      {EncodableValue("width"), EncodableValue(width)}};
    EncodableMap args{{EncodableValue("handle"), EncodableValue(handle)},
                      {EncodableValue("id"), EncodableValue(textureId)},
                      {EncodableValue("rect"), EncodableValue(std::move(rect))}};
    _channel->invokeMethod("Resize", EncodableValue(std::move(args)));
}

void DepthLiftPlugin::SendTranspose2FileFinish(int64_t handle, bool ok) const {
    EncodableMap args{{EncodableValue("handle"), EncodableValue(handle)},
                      {EncodableValue("result"), EncodableValue(ok)}};
    _channel->invokeMethod("Transpose2FileFinish", EncodableValue(std::move(args)));
}

}  // namespace depth_lift

// If fromRef gives null, the plug-in is not attached and nothing is reported.
extern "C" void DepthLiftPluginCApiRegisterWithRegistrar(TavrelPluginRegistrarRef registrar) {
    // A C entry point: a failure is told and the host goes on without the plug-in.
    try {
        if (auto* r = tavrel::engine::PluginRegistrar::fromRef(registrar))
            depth_lift::DepthLiftPlugin::AttachToRegistrar(r);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "depth_lift: registration failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "depth_lift: registration failed\n");
    }
}
