/*
 * Keeps one pool of large byte buffers behind a single mutex. take() hands out the closest-fitting
 * kept buffer, giveBack() adds one and trims the pool to its limits, and release() empties it.
 * Only capacities are tracked; a buffer's size is cleared before it leaves.
 */
#include "engine/large_buffers.h"

#include <algorithm>
#include <mutex>

namespace tavrel::engine::large_buffers {

namespace {

struct Pool {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> kept;

    size_t bytesLocked() const {
        size_t total = 0;
        for (const auto& b : kept) total += b.capacity();
        return total;
    }
};

Pool& pool() {
    // Never destroyed: buffers are given back from threads that may outlive static
    // destruction (a plug-in's workers at exit).
    static Pool* p = new Pool;
    return *p;
}

}  // namespace

std::vector<uint8_t> take(size_t capacity) {
    std::vector<uint8_t> out;
    if (capacity >= minCapacity) {
        Pool& p = pool();
        std::lock_guard lock(p.mutex);
        auto best = p.kept.end();
        for (auto it = p.kept.begin(); it != p.kept.end(); ++it) {
            const size_t c = it->capacity();
            // A kept buffer fits when it wastes at most a quarter of the request. For 8 MiB,
            // buffers of 8 to 10 MiB fit, and the smallest of those wins.
            if (c >= capacity && c - capacity <= capacity / 4 &&
                (best == p.kept.end() || c < best->capacity()))
                best = it;
        }
        if (best != p.kept.end()) {
            out = std::move(*best);
            p.kept.erase(best);
        }
    }
    // A request below minCapacity never touches the pool; reserve then gives a new buffer at least
    // `capacity` bytes.
    out.clear();
    if (out.capacity() < capacity) out.reserve(capacity);
    return out;
}

void giveBack(std::vector<uint8_t>&& buffer) {
    std::vector<uint8_t> mine;
    mine.swap(buffer);
    // A buffer larger than maxKeptBytes could never stay in the pool, so it is freed here without
    // taking the lock.
    if (mine.capacity() < minCapacity || mine.capacity() > maxKeptBytes) return;
    std::vector<std::vector<uint8_t>> dropped;  // freed outside the lock
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    p.kept.push_back(std::move(mine));
    // Over the limits, the smallest go first: a large buffer is the costlier to make anew.
    while (p.kept.size() > maxKept || p.bytesLocked() > maxKeptBytes) {
        auto smallest = std::min_element(
            p.kept.begin(), p.kept.end(),
            [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
        dropped.push_back(std::move(*smallest));
        p.kept.erase(smallest);
    }
}

void release() {
    std::vector<std::vector<uint8_t>> all;
    {
        Pool& p = pool();
        std::lock_guard lock(p.mutex);
        // The buffers are swapped out under the lock and freed when `all` goes out of scope, after
        // the inner block has released the lock.
        all.swap(p.kept);
    }
}

size_t keptCount() {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    return p.kept.size();
}

size_t keptBytes() {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    return p.bytesLocked();
}

}  // namespace tavrel::engine::large_buffers
