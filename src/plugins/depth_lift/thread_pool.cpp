#include "plugins/depth_lift/thread_pool.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "plugins/depth_lift/seam/thread_priority.h"

namespace tavrel::depth_lift {

ThreadPool::ThreadPool(size_t threads) {
    for (size_t i = 0; i < threads; ++i) {
        try {
            _workers.emplace_back([this] {
                // Windows: THREAD_PRIORITY_HIGHEST; elsewhere as far as the system allows.
                seam::threadPriorityApi().raiseCurrentThread();
                WorkerLoop();
            });
        } catch (const std::system_error& e) {
            std::fprintf(stderr, "depth_lift: ThreadPool: cannot start a worker: %s\n", e.what());
        }
    }
}

ThreadPool::~ThreadPool() {
    {
        std::unique_lock g(_mutex);
        if (!_workers.empty()) _drained.wait(g, [this] { return _tasks.empty(); });
        _stop = true;
    }
    _work.notify_all();
    for (auto& w : _workers) w.join();
    // Without a worker, what is queued runs here.
    for (auto& t : _tasks) t();
}

std::future<void> ThreadPool::Post(std::function<void()> task) {
    if (auto done = TryPost(std::move(task))) return std::move(*done);
    std::promise<void> refused;
    refused.set_exception(std::make_exception_ptr(std::runtime_error("ThreadPool::Post")));
    return refused.get_future();
}

std::optional<std::future<void>> ThreadPool::TryPost(std::function<void()> task) {
    std::packaged_task<void()> packaged([task = std::move(task)] {
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "depth_lift: task failed: %s\n", e.what());
            throw;
        } catch (...) {
            std::fprintf(stderr, "depth_lift: task failed\n");
            throw;
        }
    });
    std::future<void> done = packaged.get_future();
    std::lock_guard g(_mutex);
    if (_stop || _workers.empty()) return std::nullopt;
    _tasks.push_back(std::move(packaged));
    // Woken under the lock: the posted task may free the pool's owner as soon as it runs.
    _work.notify_one();
    return done;
}

bool ThreadPool::onWorker() const {
    const auto me = std::this_thread::get_id();
    for (const auto& w : _workers)
        if (w.get_id() == me) return true;
    return false;
}

void ThreadPool::Wait(std::future<void>& done) const {
    // With one worker, a task waiting for a later task of the same pool never returns: a
    // programming error, stopped in every build rather than left to hang.
    if (onWorker()) {
        std::fputs("depth_lift: ThreadPool: a pool task waits on its own pool\n", stderr);
        std::abort();
    }
    if (done.valid()) done.wait();
}

void ThreadPool::WorkerLoop() {
    for (;;) {
        std::packaged_task<void()> task;
        {
            std::unique_lock g(_mutex);
            _work.wait(g, [this] { return _stop || !_tasks.empty(); });
            if (_stop && _tasks.empty()) return;
            task = std::move(_tasks.front());
            _tasks.pop_front();
            if (_tasks.empty()) _drained.notify_one();
        }
        task();  // an exception stays in the task's future
    }
}

}  // namespace tavrel::depth_lift
