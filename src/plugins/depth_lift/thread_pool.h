#pragma once

// The pool that runs every Direct3D step of the conversions on one worker of high priority.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tavrel::depth_lift {

class ThreadPool {
public:
    explicit ThreadPool(size_t threads);
    // Runs what is queued, then stops and joins the workers.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues the task. After the stop the task does not run and the future holds the
    // failure "ThreadPool::Post". A task's exception is written to standard error and
    // kept in its future.
    std::future<void> Post(std::function<void()> task);
    // The same, but nothing when the pool has stopped.
    std::optional<std::future<void>> TryPost(std::function<void()> task);
    // Waits for a posted task. Called on a worker of this pool it aborts: that wait would
    // never end.
    void Wait(std::future<void>& done) const;
    bool onWorker() const;

private:
    void WorkerLoop();

    std::vector<std::thread> _workers;
    std::deque<std::packaged_task<void()>> _tasks;
    mutable std::mutex _mutex;
    std::condition_variable _work;
    std::condition_variable _drained;
    bool _stop = false;
};

}  // namespace tavrel::depth_lift
