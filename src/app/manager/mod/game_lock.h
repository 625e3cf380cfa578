#pragma once

// One lock per catalogue game: the operations that touch a game's files run one after the
// other, in the order they asked, while other games never wait. Taken once by the outermost
// operation; what it calls assumes it is held. UI thread only.

#include <QCoroTask>
#include <QTimer>
#include <algorithm>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace tavrel {

class GameLock {
    struct State {
        bool held = false;
        std::deque<std::coroutine_handle<>> waiters;
    };
    using Games = std::map<std::int64_t, State>;

public:
    // Held until destroyed; the next waiter (first come, first served) then gets the lock.
    class Guard {
    public:
        Guard() = default;
        Guard(std::shared_ptr<Games> games, std::int64_t id) : _games(std::move(games)), _id(id) {}
        Guard(Guard&& o) noexcept : _games(std::move(o._games)), _id(o._id) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                release();
                _games = std::move(o._games);
                _id = o._id;
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }

    private:
        void release() {
            if (!_games) return;
            auto games = std::move(_games);
            const auto it = games->find(_id);
            if (it == games->end()) return;
            if (it->second.waiters.empty()) {
                games->erase(it);
                return;
            }
            // Handed over while still held; the waiter resumes from the event loop, never
            // inside the releasing call.
            const auto next = it->second.waiters.front();
            it->second.waiters.pop_front();
            QTimer::singleShot(0, [next] { next.resume(); });
        }
        std::shared_ptr<Games> _games;
        std::int64_t _id = 0;
    };

    QCoro::Task<Guard> acquire(std::int64_t gameId) {
        co_await Awaiter{*_games, gameId};
        co_return Guard(_games, gameId);
    }
    // Each game once, ascending, so two multi-game operations never wait for each other.
    QCoro::Task<std::vector<Guard>> acquireAll(std::vector<std::int64_t> gameIds) {
        std::sort(gameIds.begin(), gameIds.end());
        gameIds.erase(std::unique(gameIds.begin(), gameIds.end()), gameIds.end());
        std::vector<Guard> guards;
        for (const auto id : gameIds) guards.push_back(co_await acquire(id));
        co_return guards;
    }
    bool isHeld(std::int64_t gameId) const { return _games->count(gameId) > 0; }

private:
    struct Awaiter {
        Games& games;
        std::int64_t id;
        bool await_ready() {
            State& s = games[id];
            if (s.held) return false;
            s.held = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> h) { games[id].waiters.push_back(h); }
        void await_resume() {}
    };
    std::shared_ptr<Games> _games = std::make_shared<Games>();
};

}  // namespace tavrel
