/*
 * Parses the monitor's raw status events and fans them out to every listener of a stream, and
 * forwards the managers' calls to one process-wide platform pointer. Listeners are kept by id in a
 * shared state that each subscription reaches only through a weak pointer, so a cancel after the
 * stream is gone does nothing. A delivery round works on a copy of the listener list and calls
 * only those still listed. With no platform installed, addGame answers "no-platform" and the
 * status stream is a silent one that nothing ever feeds.
 */
#include "manager/gaming/ravost.h"

#include <algorithm>
#include <atomic>

#include "utils/log/xlog.h"

namespace tavrel {

namespace {
const QString kTag = QStringLiteral("Ravost");
std::atomic<RavostPlatform*> gPlatform{nullptr};
}  // namespace

QString RavostError::toString() const {
    return message.isEmpty() ? code : code + QStringLiteral(": ") + message;
}

GameStatusStream::GameStatusStream() : _state(std::make_shared<State>()) {}

Subscription GameStatusStream::listen(Listener listener) {
    // Ids start at 1 and only grow in a stream, so a cancel removes exactly the entry it was made
    // for.
    const auto id = ++_state->nextId;
    // The listener is held by shared pointer, so a round's copy of the entry keeps it alive even
    // when its subscription is cancelled during that round.
    _state->entries.push_back({id, std::make_shared<Listener>(std::move(listener))});
    std::weak_ptr<State> weak = _state;
    // The subscription holds the state only weakly: once the stream is gone, a cancel finds
    // nothing to lock and does nothing.
    return Subscription([weak, id] {
        if (auto s = weak.lock())
            std::erase_if(s->entries, [id](const Entry& e) { return e.id == id; });
    });
}

std::size_t GameStatusStream::listenerCount() const { return _state->entries.size(); }

// Listeners may listen or cancel while being called: the round is taken from a copy, and a
// listener cancelled during it is skipped.
template <class F>
void GameStatusStream::deliver(F&& call) {
    // The extra reference keeps the state alive through the round.
    const auto keep = _state;
    const std::vector<Entry> round = keep->entries;
    for (const Entry& e : round) {
        // A listener added during the round is not in the copy and waits for the next event; one
        // removed during the round fails this check and is not called.
        const bool live = std::any_of(keep->entries.begin(), keep->entries.end(),
                                      [&](const Entry& x) { return x.id == e.id; });
        if (live) call(*e.listener);
    }
}

void GameStatusStream::addRawEvent(const QVariant& event) {
    // The parse yields either an event or an error text, never both used.
    ParsedGameStatusEvent parsed = _parseGameStatusMap(event);
    if (parsed.event) {
        addEvent(*parsed.event);
    } else {
        addError(parsed.error);
    }
}

void GameStatusStream::addEvent(const GameStatusEvent& event) {
    deliver([&](Listener& l) {
        if (l.onEvent) l.onEvent(event);
    });
}

void GameStatusStream::addError(const QString& error) {
    deliver([&](Listener& l) {
        if (l.onError) l.onError(error);
    });
}

// Acquire pairs with the release store in setInstance, so a reader on another thread sees the
// platform fully built.
RavostPlatform* RavostPlatform::instance() { return gPlatform.load(std::memory_order_acquire); }

void RavostPlatform::setInstance(RavostPlatform* platform) {
    gPlatform.store(platform, std::memory_order_release);
}

QCoro::Task<std::optional<RavostError>> Ravost::addGame(int platform, QString gameId,
                                                        QString exeName) {
    // Read once, so the check and the call use the same instance.
    RavostPlatform* p = RavostPlatform::instance();
    if (!p) {
        TdLog::w(kTag,
                 QStringLiteral("addGame %1: no game monitor platform installed").arg(gameId));
        co_return RavostError{QStringLiteral("no-platform"),
                              QStringLiteral("no game monitor platform is installed")};
    }
    co_return co_await p->addGame(platform, std::move(gameId), std::move(exeName));
}

GameStatusStream& Ravost::onAllGameStatusStream() {
    if (RavostPlatform* p = RavostPlatform::instance()) return p->onAllGameStatusStream();
    // The warning is logged on every call made while no platform is installed, not just the first.
    static auto* silent = new GameStatusStream();  // never destroyed, like the managers
    TdLog::w(kTag, QStringLiteral("no game monitor platform installed: no status events"));
    return *silent;
}

Subscription Ravost::listenAllGameStatus(const QString& tag,
                                         std::function<void(const GameStatusEvent&)> onEvent) {
    return onAllGameStatusStream().listen(
        {std::move(onEvent), [tag](const QString& error) {
             TdLog::w(tag, QStringLiteral("onGameStatusStream error= ") + error);
         }});
}

}  // namespace tavrel
