#pragma once

#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tavrel {

// Removes its listener when destroyed (or reset). Movable, not copyable.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
    Subscription(Subscription&& o) noexcept : _cancel(std::exchange(o._cancel, {})) {}
    Subscription& operator=(Subscription&& o) noexcept {
        if (this != &o) {
            reset();
            _cancel = std::exchange(o._cancel, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset() {
        if (auto c = std::exchange(_cancel, {})) c();
    }
    // Keeps the listener for the life of the observable.
    void release() { _cancel = {}; }

private:
    std::function<void()> _cancel;
};

// A value holder that tells its listeners, synchronously and in the order they were added,
// when a different value is assigned. Every assigned value reaches every listener once, in
// the order of assignment: a value assigned by a listener during a notification is held
// back and delivered after the current round, so later listeners of that round still get
// the value the round is about. Listeners may add or remove listeners (themselves
// included) while being notified; a listener removed during a notification is not called
// after its removal, and one added during it is first called at the next round. Lists are
// published as std::shared_ptr<const std::vector<...>>, so every new list notifies.
// UI thread only.
template <typename T>
class Observable {
public:
    using Listener = std::function<void(const T&)>;

    explicit Observable(T initial = T{}) : _value(std::move(initial)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& value() const { return _value; }
    operator const T&() const { return _value; }

    // value() is the newest value at once, also while earlier values are still being
    // delivered.
    void set(T v) {
        if (v == _value) return;
        _value = v;
        _pending.push_back(std::move(v));
        if (_notifying) return;  // the running notification delivers it after its round
        notifyPending();
    }
    Observable& operator=(T v) {
        set(std::move(v));
        return *this;
    }

    // The listener stays until the returned handle is destroyed or reset.
    [[nodiscard]] Subscription listen(Listener listener) {
        const auto id = ++_state->nextId;
        _state->entries.push_back({id, std::move(listener), {}, false});
        std::weak_ptr<State> weak = _state;
        return Subscription([weak, id] {
            if (auto s = weak.lock()) s->remove(id);
        });
    }

    // The listener stays while `context` lives.
    void listen(QObject* context, Listener listener) {
        const auto id = ++_state->nextId;
        _state->entries.push_back({id, std::move(listener), QPointer<QObject>(context), true});
        std::weak_ptr<State> weak = _state;
        QObject::connect(context, &QObject::destroyed, [weak, id] {
            if (auto s = weak.lock()) s->remove(id);
        });
    }

    std::size_t listenerCount() const { return _state->entries.size(); }

private:
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<Listener> fn;
        QPointer<QObject> context;
        bool hasContext;
        Entry(std::uint64_t i, Listener f, QPointer<QObject> c, bool h)
            : id(i),
              fn(std::make_shared<Listener>(std::move(f))),
              context(std::move(c)),
              hasContext(h) {}
    };
    struct State {
        std::vector<Entry> entries;
        std::uint64_t nextId = 0;
        void remove(std::uint64_t id) {
            std::erase_if(entries, [id](const Entry& e) { return e.id == id; });
        }
        bool contains(std::uint64_t id) const {
            for (const auto& e : entries)
                if (e.id == id) return true;
            return false;
        }
    };

    void notifyPending() {
        _notifying = true;
        // A throwing listener ends the whole notification; what it left queued is dropped.
        struct Done {
            Observable& o;
            ~Done() {
                o._notifying = false;
                o._pending.clear();
            }
        } done{*this};
        auto keepAlive = _state;
        while (!_pending.empty()) {
            const T current = std::move(_pending.front());
            _pending.pop_front();
            round(keepAlive, current);
        }
    }

    static void round(const std::shared_ptr<State>& state, const T& current) {
        // Snapshot the listeners present now; check each is still registered before calling.
        std::vector<std::pair<std::uint64_t, std::shared_ptr<Listener>>> snapshot;
        snapshot.reserve(state->entries.size());
        for (const auto& e : state->entries) {
            if (e.hasContext && !e.context) continue;
            snapshot.emplace_back(e.id, e.fn);
        }
        for (auto& [id, fn] : snapshot) {
            if (!state->contains(id)) continue;
            (*fn)(current);
        }
    }

    T _value;
    std::deque<T> _pending;  // assigned, not yet delivered
    bool _notifying = false;
    std::shared_ptr<State> _state = std::make_shared<State>();
};

}  // namespace tavrel
