/*
 * Adapts the event channel to the player manager's event source: each broadcast event is converted
 * to a QVariant and handed to the listener, with no error or end callback set.
 */
#include "ui/channel/event_channel_velkorin.h"

#include "engine/engine.h"
#include "ui/channel/channel_values.h"

namespace tavrel {

EventChannelVelkorin::EventChannelVelkorin(engine::BinaryMessenger* messenger)
    : _events(messenger, "com.velkorin/event") {}

void EventChannelVelkorin::listen(Listener listener) {
    engine::EventChannel::Listener l;
    l.onEvent = [listener](const engine::EncodableValue& event) { listener(toVariant(event)); };
    _events.listen(engine::EncodableValue(), std::move(l));
}

void installEventChannelVelkorin() {
    if (auto* engine = engine::currentEngine())
        PlayerManager::installEventSource(
            std::make_shared<EventChannelVelkorin>(engine->messenger()));
}

}  // namespace tavrel
