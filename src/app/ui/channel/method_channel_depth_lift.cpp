/*
 * Bridges ImageTranspose's platform to the method channel. loadEngine sends one call and turns its
 * answer into an optional error text, and setCallHandler passes each incoming call to the logic as
 * a method name and a converted QVariant.
 */
#include "ui/channel/method_channel_depth_lift.h"

#include "engine/engine.h"
#include "ui/channel/channel_call.h"
#include "ui/channel/channel_values.h"

namespace tavrel {

MethodChannelDepthLift::MethodChannelDepthLift(engine::BinaryMessenger* messenger)
    : _channel(messenger, "depth_lift") {}

QCoro::Task<std::optional<QString>> MethodChannelDepthLift::loadEngine(QString cacheDir) {
    engine::EncodableMap arguments;
    arguments.insertOrAssign(std::string("cacheDir"), cacheDir.toStdString());
    auto call = invokeChannel(_channel, std::string("LoadEngine"), std::move(arguments));
    const ChannelAnswer answer = co_await std::move(call);
    // A success carries no text, so nullopt means loaded; any other answer becomes its error text,
    // such as "code: message".
    if (answer.ok()) co_return std::nullopt;
    co_return QString::fromStdString(answer.errorText());
}

void MethodChannelDepthLift::setCallHandler(CallHandler handler) {
    if (!handler) {
        _channel.setMethodCallHandler(nullptr);
        return;
    }
    _channel.setMethodCallHandler(
        [handler = std::move(handler)](const engine::MethodCall& call,
                                       std::unique_ptr<engine::MethodResult> result) {
            handler(QString::fromStdString(call.method), toVariant(call.arguments));
            // Every incoming call is answered with an empty success once the handler returns,
            // whatever the handler did.
            result->success();
        });
}

void installMethodChannelDepthLift() {
    if (ImageTranspose::hasPlatform()) return;
    if (auto* engine = engine::currentEngine())
        ImageTranspose::installPlatform(
            std::make_shared<MethodChannelDepthLift>(engine->messenger()));
}

}  // namespace tavrel
