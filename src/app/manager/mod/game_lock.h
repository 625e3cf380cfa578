#pragma once

// One lock per catalogue game: the operations that touch a game's files run one after the
// other, in the order they asked, while other games never wait. Taken once by the outermost
// operation; what it calls assumes it is held. UI thread only.

#include <QCoroTask>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "utils/async/keyed_async_lock.h"

namespace tavrel {

class GameLock {
public:
    // Held until destroyed; the next waiter (first come, first served) then gets the lock.
    using Guard = KeyedAsyncLock<std::int64_t>::Guard;

    QCoro::Task<Guard> acquire(std::int64_t gameId) { return _lock.acquire(gameId); }
    // Each game once, ascending, so two multi-game operations never wait for each other.
    QCoro::Task<std::vector<Guard>> acquireAll(std::vector<std::int64_t> gameIds) {
        std::sort(gameIds.begin(), gameIds.end());
        gameIds.erase(std::unique(gameIds.begin(), gameIds.end()), gameIds.end());
        std::vector<Guard> guards;
        for (const auto id : gameIds) guards.push_back(co_await acquire(id));
        co_return guards;
    }
    bool isHeld(std::int64_t gameId) const { return _lock.isHeld(gameId); }

private:
    KeyedAsyncLock<std::int64_t> _lock;
};

}  // namespace tavrel
