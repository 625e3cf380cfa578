#pragma once

// The monitor's platform over its channels: "addGame" on the method channel "ravost", the
// status events on the event channel "ravost/event" (both with the standard method codec).
// Values are converted at this boundary; the logic gets QVariant maps.
#include <memory>

#include "engine/binary_messenger.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "manager/gaming/ravost.h"

namespace tavrel {

class MethodChannelRavost final : public RavostPlatform {
public:
    explicit MethodChannelRavost(engine::BinaryMessenger* messenger);
    ~MethodChannelRavost() override;

    // An error answer keeps its code and message; no handler on the other end gives
    // "not-implemented", a reply that never comes (the messenger shut down) "no-reply".
    QCoro::Task<std::optional<RavostError>> addGame(int platform, QString gameId,
                                                    QString exeName) override;
    // Listens to "ravost/event" on the first request, once, without arguments.
    GameStatusStream& onAllGameStatusStream() override;

private:
    engine::MethodChannel _channel;
    engine::EventChannel _events;
    std::shared_ptr<GameStatusStream> _stream;
    bool _listening = false;
};

// Installs a MethodChannelRavost on the running engine's app end as the default platform,
// unless one is installed already. Without an engine nothing is installed.
void installMethodChannelRavost();

}  // namespace tavrel
