#pragma once

#include <QCoroTask>
#include <QString>
#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

#include "utils/isolate.h"

namespace tavrel {

namespace detail {

// Runs `body` on a thread of the workers' pool, which marks itself as the worker `name`;
// `done` then runs on the UI thread through its event loop. A thread left idle takes the
// next job, and a job never waits for another: with no idle thread a new one starts.
void startWorker(const QString& name, std::function<void()> body, std::function<void()> done);
// Workers started and not yet handed back (for tests that end once the background work did).
int workersInFlight();
// Ends the pool's threads: a running job finishes its body first, a queued one is dropped.
// Runs by itself when the application object is destroyed; the pool starts again with the
// next job.
void stopWorkerThreads();
// The pool's threads, running or idle.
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

// Runs fn(arg) on a background worker called `name` (a thread of the workers' pool) and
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
