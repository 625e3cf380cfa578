#pragma once

// The conversion plug-in's channel "depth_lift" (standard method codec) for ImageTranspose:
// "LoadEngine" out, the plug-in's calls in as plain values.
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "manager/media/image_transpose.h"

namespace tavrel {

class MethodChannelDepthLift final : public DepthLiftPlatform {
public:
    explicit MethodChannelDepthLift(engine::BinaryMessenger* messenger);
    QCoro::Task<std::optional<QString>> loadEngine(QString cacheDir) override;
    void setCallHandler(CallHandler handler) override;

private:
    engine::MethodChannel _channel;
};

// Installs the channel on the running engine's app end (nothing without an engine).
void installMethodChannelDepthLift();

}  // namespace tavrel
