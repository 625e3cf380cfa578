#pragma once

// Owns the one player of the process, logs its messages and the events of the broadcast
// channel "com.velkorin/event", and starts the one load of the conversion engine.
#include <QVariant>
#include <functional>
#include <memory>

#include "manager/auto_task/app_lifecycle.h"
#include "manager/media/player.h"

namespace tavrel {

// The broadcast channel's events as plain values; installed by the screens' layer.
class PlayerEventSource {
public:
    using Listener = std::function<void(const QVariant& event)>;
    virtual ~PlayerEventSource() = default;
    virtual void listen(Listener listener) = 0;
};

class PlayerManager {
public:
    using PlayerFactory = std::function<std::unique_ptr<IPlayer>()>;

    // The first call creates the manager, its player and its subscriptions.
    static PlayerManager& getInstance();

    // Before the first getInstance: the event source, and (tests) how the player is made.
    static void installEventSource(std::shared_ptr<PlayerEventSource> source);
    static void setPlayerFactory(PlayerFactory factory);

    IPlayer& player() { return *_player; }

    void didChangeAppLifecycleState(AppLifecycleState state);

    // Tests only: a fresh manager at the next getInstance.
    static void resetForTesting();

private:
    PlayerManager();

    std::unique_ptr<IPlayer> _player;
    bool _playing = false;
    AppLifecycleState _lastState = AppLifecycleState::resumed;
    std::unique_ptr<AppLifecycleListener> _lifecycle;
};

}  // namespace tavrel
