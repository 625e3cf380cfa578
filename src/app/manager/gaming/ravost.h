#pragma once

// The app's side of the game-process monitor: the operations it offers (RavostPlatform),
// the facade the managers call (Ravost) and the status stream its events arrive on. The
// channel itself belongs to the screens' layer, which installs the platform at start-up;
// the logic only ever sees plain values.
#include <QCoroTask>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "manager/gaming/game_status.h"
#include "utils/observable.h"

namespace tavrel {

// An error answer of the monitor, or the reason no answer could be had.
struct RavostError {
    QString code;
    QString message;
    QString toString() const;
};

// The monitor's status events, delivered to every listener in the order they listen, on
// the UI thread. A malformed event reaches the listeners as an error and is dropped; the
// stream goes on.
class GameStatusStream {
public:
    struct Listener {
        std::function<void(const GameStatusEvent&)> onEvent;
        std::function<void(const QString& error)> onError;
    };

    GameStatusStream();
    GameStatusStream(const GameStatusStream&) = delete;
    GameStatusStream& operator=(const GameStatusStream&) = delete;

    // The listener stays until the handle is destroyed or reset (release() keeps it).
    [[nodiscard]] Subscription listen(Listener listener);

    // An event as the channel delivers it: parsed here, delivered as an event or an error.
    void addRawEvent(const QVariant& event);
    void addEvent(const GameStatusEvent& event);
    void addError(const QString& error);

    std::size_t listenerCount() const;

private:
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<Listener> listener;
    };
    struct State {
        std::vector<Entry> entries;
        std::uint64_t nextId = 0;
    };
    template <class F>
    void deliver(F&& call);
    std::shared_ptr<State> _state;
};

// What the monitor offers. The screens' layer implements it over the channel.
class RavostPlatform {
public:
    virtual ~RavostPlatform() = default;

    // Registers a game: the platform's index, the monitor key and the executable's base name
    // (empty when unknown). Completes when the monitor has answered: nothing on success, the
    // error otherwise.
    virtual QCoro::Task<std::optional<RavostError>> addGame(int platform, QString gameId,
                                                            QString exeName) = 0;
    // The status events. Listening to the monitor starts on the first request; the same
    // stream serves every later one.
    virtual GameStatusStream& onAllGameStatusStream() = 0;

    // The default instance, installed once by the app entry (null until then). The instance
    // is not owned: it lives as long as the process.
    static RavostPlatform* instance();
    static void setInstance(RavostPlatform* platform);
};

// The facade the managers call; both operations forward to the default platform.
class Ravost {
public:
    // Fails with the code "no-platform" when no platform is installed.
    static QCoro::Task<std::optional<RavostError>> addGame(int platform, QString gameId,
                                                           QString exeName);
    // Without a platform: a stream on which nothing arrives.
    static GameStatusStream& onAllGameStatusStream();

    // Listens to every status event. A stream error (a malformed event, dropped whole) is
    // logged under `tag` at warning level as "onGameStatusStream error= <error>"; the
    // subscription stays.
    [[nodiscard]] static Subscription listenAllGameStatus(
        const QString& tag, std::function<void(const GameStatusEvent&)> onEvent);
};

}  // namespace tavrel
