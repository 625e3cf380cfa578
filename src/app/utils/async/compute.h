#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

#include "utils/async/isolate.h"

namespace tavrel {

// A named pool of worker threads: every thread the app runs work on belongs to one. Its
// threads carry the pool's name (as profilers and debuggers show it) and stay idle for a
// while before they end. A pool ends its threads when it goes, once every job given to it
// has run. The process-wide pools are below; an object whose jobs use its
// members holds a pool of its own, so its destruction waits for exactly its jobs.
class WorkerPool {
public:
    // What the application object's destruction does to the pool: `end` drops its queued jobs
    // and joins its threads (their results would reach an application that is gone), `keep`
    // leaves it to its owner.
    enum class AtAppEnd { keep, end };

    WorkerPool(QString name, int maxThreads, AtAppEnd atAppEnd = AtAppEnd::keep);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    const QString& name() const { return _name; }
    int maxThreadCount() const { return _threads.maxThreadCount(); }
    void setMaxThreadCount(int count) { _threads.setMaxThreadCount(count); }
    // -1: an idle thread stays for the process.
    void setExpiryTimeout(int msecs) { _threads.setExpiryTimeout(msecs); }

    // Runs fn(args...) on a thread of the pool; its QFuture is awaited with co_await.
    template <typename Fn, typename... Args>
    auto run(Fn fn, Args... args) {
        return QtConcurrent::run(&_threads, [this, fn = std::move(fn),
                                             held = std::make_tuple(std::move(args)...)]() mutable {
            enterThread();
            return std::apply(fn, std::move(held));
        });
    }
    // Runs a job whose end nobody awaits.
    void start(std::function<void()> job);
    // Waits for every job given so far, queued ones included.
    void waitForDone();
    // Drops the queued jobs and joins every thread; the pool starts threads again with the
    // next job.
    void stop();
    // The pool's threads, running or idle.
    int threadCount() const;

    // Called first by every job on the pool's thread: names the thread and counts it.
    void enterThread();
    QThreadPool& threads() { return _threads; }

private:
    friend struct PoolThreadEnded;

    QString _name;
    mutable std::mutex _mutex;
    std::set<const void*> _live;  // the threads that ran a job and have not ended
    // Last: destroyed first, so its threads end before what they report to.
    QThreadPool _threads;
};

// `_compute` and `releaseOnWorker` jobs: no job waits for another, so the pool has no useful
// bound; its threads are ended before the application object goes.
WorkerPool& computePool();
// Short jobs of the screens and managers (decoding an answer or a picture, checking picked
// files, opening the database): at most one thread per core, ended before the application
// object goes.
WorkerPool& backgroundPool();
// The writers of active downloads: each holds a thread for as long as its download writes
// (it waits on its queue), so the pool has no useful bound; a writer waits for its own job
// when it goes.
WorkerPool& downloadWriterPool();
// The one thread that reads debug information to symbolise stacks; kept for the process, so
// that records logged while it ends still get their stacks.
WorkerPool& symboliserPool();

namespace detail {

// Runs `body` on a thread of the compute pool, which marks itself as the worker `name`;
// `done` then runs on the UI thread through its event loop. A thread left idle takes the
// next job, and a job never waits for another: with no idle thread a new one starts.
void startWorker(const QString& name, std::function<void()> body, std::function<void()> done);
// Workers started and not yet handed back (for tests that end once the background work did).
int workersInFlight();
// Ends the threads of the pools that end with the application (the compute and background
// pools): a running job finishes its body first, a queued one is dropped. Runs by itself when
// the application object is destroyed; the pools start again with the next job.
void stopWorkerThreads();
// The compute pool's threads, running or idle.
int workerThreadCount();

template <typename R, typename Fn, typename Arg>
struct ComputeState {
    ComputeState(Fn f, Arg a) : fn(std::move(f)), arg(std::move(a)) {}

    Fn fn;
    Arg arg;
    std::optional<R> result;
    std::exception_ptr error;
    // Set by the worker once result or error is written. The event-loop hand-over already
    // orders the two threads; this makes the hand-over explicit to readers and checkers.
    std::atomic<bool> finished = false;
};

template <typename R, typename Fn, typename Arg>
class ComputeAwaiter {
public:
    ComputeAwaiter(QString name, std::shared_ptr<ComputeState<R, Fn, Arg>> state)
        : _name(std::move(name)), _state(std::move(state)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> awaiting) {
        auto state = _state;
        startWorker(
            _name,
            [state] {
                try {
                    state->result.emplace(std::invoke(state->fn, std::move(state->arg)));
                } catch (...) {
                    state->error = std::current_exception();
                }
                state->finished.store(true, std::memory_order_release);
            },
            [awaiting] { awaiting.resume(); });
    }

    R await_resume() {
        if (!_state->finished.load(std::memory_order_acquire)) {
            throw std::logic_error("background worker resumed before it finished");
        }
        if (_state->error) std::rethrow_exception(_state->error);
        return std::move(*_state->result);
    }

private:
    QString _name;
    std::shared_ptr<ComputeState<R, Fn, Arg>> _state;
};

}  // namespace detail

// Drops the values on a worker where the caller holds their last references, so
// that freeing large structures (thousands of records, each with its texts) does not hold up
// the UI thread; a value still shared elsewhere is simply released here. For plain data only:
// what the values own must be safe to free on another thread.
template <typename... T>
void releaseOnWorker(std::shared_ptr<T>... values) {
    const auto last = [](auto& v) {
        if (v && v.use_count() > 1) v.reset();
        return v != nullptr;
    };
    if (!(last(values) | ...)) return;
    detail::startWorker(
        QStringLiteral("release"),
        [held = std::make_tuple(std::move(values)...)]() mutable { held = {}; }, [] {});
}

// Runs fn(arg) on a background worker called `name` (a thread of the compute pool) and
// completes with its result, or fails with what it threw. A call never waits for another's
// thread, so calls run in parallel.
// The argument is copied in and the result handed back by value: keep both plain values
// (texts, numbers, flags and lists of them) and share nothing else with the worker.
// Must be called on the UI thread, where the awaiting coroutine also resumes; anywhere
// else the task fails at once with std::logic_error.
template <typename Fn, typename Arg>
auto _compute(Fn fn, Arg arg, QString name)
    -> QCoro::Task<std::decay_t<std::invoke_result_t<Fn&, std::decay_t<Arg>&&>>> {
    using A = std::decay_t<Arg>;
    using R = std::decay_t<std::invoke_result_t<Fn&, A&&>>;
    static_assert(!std::is_void_v<R>, "a worker function returns a plain value");
    if (!isMainIsolate()) {
        throw std::logic_error("_compute must be called on the UI thread (called on \"" +
                               currentWorkerName().toStdString() + "\")");
    }
    auto state = std::make_shared<detail::ComputeState<R, Fn, A>>(std::move(fn), std::move(arg));
    co_return co_await detail::ComputeAwaiter<R, Fn, A>(std::move(name), std::move(state));
}

}  // namespace tavrel
