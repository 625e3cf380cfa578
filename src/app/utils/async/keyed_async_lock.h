#pragma once

// One FIFO lock per key for coroutines on the UI thread: holders of one key run one after
// the other, in the order they asked, while other keys never wait.

#include <QCoroTask>
#include <QTimer>
#include <coroutine>
#include <deque>
#include <map>
#include <memory>
#include <utility>

namespace tavrel {

template <typename Key>
class KeyedAsyncLock {
    struct State {
        std::deque<std::coroutine_handle<>> waiters;
    };
    using Keys = std::map<Key, State>;  // present while held

public:
    // Held until destroyed; the next waiter of the key then gets the lock.
    class Guard {
    public:
        Guard() = default;
        Guard(std::shared_ptr<Keys> keys, Key key) : _keys(std::move(keys)), _key(std::move(key)) {}
        Guard(Guard&& o) noexcept : _keys(std::move(o._keys)), _key(std::move(o._key)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                release();
                _keys = std::move(o._keys);
                _key = std::move(o._key);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }

    private:
        void release() {
            if (!_keys) return;
            auto keys = std::move(_keys);
            const auto it = keys->find(_key);
            if (it == keys->end()) return;
            if (it->second.waiters.empty()) {
                keys->erase(it);
                return;
            }
            // Handed over while still held; the waiter resumes from the event loop, never
            // inside the releasing call.
            const auto next = it->second.waiters.front();
            it->second.waiters.pop_front();
            QTimer::singleShot(0, [next] { next.resume(); });
        }
        std::shared_ptr<Keys> _keys;
        Key _key{};
    };

    QCoro::Task<Guard> acquire(Key key) {
        // A named awaiter: the compiler mishandles a temporary with a destructor that lives
        // across the suspension.
        Awaiter awaiter{*_keys, key};
        co_await awaiter;
        co_return Guard(_keys, std::move(key));
    }
    bool isHeld(const Key& key) const { return _keys->count(key) > 0; }

private:
    struct Awaiter {
        Keys& keys;
        Key key;
        bool await_ready() { return keys.try_emplace(key).second; }
        void await_suspend(std::coroutine_handle<> h) { keys[key].waiters.push_back(h); }
        void await_resume() {}
    };
    std::shared_ptr<Keys> _keys = std::make_shared<Keys>();
};

}  // namespace tavrel
