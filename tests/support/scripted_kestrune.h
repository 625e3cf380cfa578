#pragma once

// The output plug-in's end of the channel "com.velkorin/kestrune" on a messenger of its
// own: records every call, answers each with success, reports the texture (of size 0)
// after a creation, and reports the first frame when the test says so.
#include <string>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"
#include "engine/method_channel.h"
#include "kestrune/video_controller.h"

namespace tavrel::test {

struct ScriptedKestrune {
    engine::Messenger messenger;
    engine::MethodChannel channel{messenger.platformEnd(), "com.velkorin/kestrune"};
    std::vector<engine::MethodCall> calls;
    std::int64_t lastHandle = 0;

    ScriptedKestrune() {
        channel.setMethodCallHandler(
            [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> r) {
                calls.push_back(call);
                r->success();
                if (call.method != "VideoOutputManager.Create") return;
                const auto* args = call.arguments.getIf<engine::EncodableMap>();
                lastHandle = std::stoll(*args->find("handle")->getIf<std::string>());
                resize(lastHandle, 7, 0, 0);
            });
        kestrune::setMessengerForTesting(messenger.appEnd());
    }
    ~ScriptedKestrune() {
        kestrune::setMessengerForTesting(nullptr);
        messenger.shutdown();
    }

    void resize(std::int64_t handle, std::int64_t id, double width, double height) {
        channel.invokeMethod(
            "VideoOutput.Resize",
            engine::EncodableMap{
                {"handle", engine::EncodableValue(handle)},
                {"id", engine::EncodableValue(id)},
                {"rect", engine::EncodableMap{
                             {"left", 0.0}, {"top", 0.0}, {"width", width}, {"height", height}}}});
    }
    // The output's first frame of the given size.
    void firstFrame(double width = 320, double height = 180) {
        resize(lastHandle, 7, width, height);
    }

    // The "configuration" maps of the calls of one method, in order.
    std::vector<engine::EncodableMap> configurations(const std::string& method) const {
        std::vector<engine::EncodableMap> out;
        for (const auto& c : calls) {
            if (c.method != method) continue;
            const auto* args = c.arguments.getIf<engine::EncodableMap>();
            const auto* conf = args ? args->find("configuration") : nullptr;
            out.push_back(conf && conf->getIf<engine::EncodableMap>()
                              ? *conf->getIf<engine::EncodableMap>()
                              : engine::EncodableMap{});
        }
        return out;
    }
};

}  // namespace tavrel::test
