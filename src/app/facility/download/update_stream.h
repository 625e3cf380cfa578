#pragma once

// A stream of updates that hands every update to every listener once, in the order they
// were pushed. Delivery runs from the event loop, never inside push: an update pushed
// while listeners run (by a listener, say) waits its turn behind the ones already queued.
// A listener added during a delivery first sees the next update; one removed is not called
// again. UI thread only.

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "utils/observable.h"

namespace tavrel::download {

template <typename T>
class UpdateStream {
public:
    using Listener = std::function<void(const T&)>;

    UpdateStream() = default;
    UpdateStream(const UpdateStream&) = delete;
    UpdateStream& operator=(const UpdateStream&) = delete;
    ~UpdateStream() { _state->alive = false; }

    [[nodiscard]] Subscription listen(Listener listener) {
        const auto id = ++_state->nextId;
        _state->listeners.push_back({id, std::make_shared<Listener>(std::move(listener))});
        std::weak_ptr<State> weak = _state;
        return Subscription([weak, id] {
            if (auto s = weak.lock()) {
                std::erase_if(s->listeners, [id](const Entry& e) { return e.id == id; });
            }
        });
    }

    void push(T update) {
        _state->queue.push_back(std::move(update));
        if (_state->scheduled) return;
        _state->scheduled = true;
        std::weak_ptr<State> weak = _state;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
                if (auto s = weak.lock()) drain(s);
            },
            Qt::QueuedConnection);
    }

    // Updates waiting for delivery.
    std::size_t pending() const { return _state->queue.size(); }

private:
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<Listener> fn;
    };
    struct State {
        std::vector<Entry> listeners;
        std::deque<T> queue;
        std::uint64_t nextId = 0;
        bool scheduled = false;
        bool alive = true;
    };

    static void drain(const std::shared_ptr<State>& s) {
        s->scheduled = false;
        while (s->alive && !s->queue.empty()) {
            const T update = std::move(s->queue.front());
            s->queue.pop_front();
            const std::vector<Entry> round = s->listeners;
            for (const Entry& e : round) {
                if (!s->alive) return;
                const bool still = std::any_of(s->listeners.begin(), s->listeners.end(),
                                               [&](const Entry& x) { return x.id == e.id; });
                if (still) (*e.fn)(update);
            }
        }
    }

    std::shared_ptr<State> _state = std::make_shared<State>();
};

}  // namespace tavrel::download
