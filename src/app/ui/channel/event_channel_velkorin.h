#pragma once

// The broadcast event channel "com.velkorin/event" for the player manager's log.
#include "engine/binary_messenger.h"
#include "engine/event_channel.h"
#include "manager/media/player_manager.h"

namespace tavrel {

class EventChannelVelkorin final : public PlayerEventSource {
public:
    explicit EventChannelVelkorin(engine::BinaryMessenger* messenger);
    void listen(Listener listener) override;

private:
    engine::EventChannel _events;
};

// Installs the channel on the running engine's app end (nothing without an engine).
void installEventChannelVelkorin();

}  // namespace tavrel
