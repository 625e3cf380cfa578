#pragma once

// One run at a time of an asynchronous job (UI thread only). A call while no run is going
// starts one and gets its result. A call during a run does not start a second, interleaved
// run: it waits for the current one to end and then for exactly one more run, which serves
// every caller that arrived meanwhile. So a caller never gets a result that was worked out
// before it asked, and callers arriving in a burst cost one extra run, not one each.

#include <QCoroTask>
#include <QTimer>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavrel {

template <class T>
class SingleFlight {
public:
    using Body = std::function<QCoro::Task<T>()>;

    // `body` is the job; `whenGone` is the result the waiters get when the owner is destroyed
    // before their run could start.
    SingleFlight(Body body, T whenGone)
        : _state(std::make_shared<State>(std::move(body), std::move(whenGone))) {}
    ~SingleFlight() {
        _state->gone = true;
        _state->body = nullptr;
    }
    SingleFlight(const SingleFlight&) = delete;
    SingleFlight& operator=(const SingleFlight&) = delete;

    bool running() const { return _state->running != nullptr; }

    QCoro::Task<T> run() {
        std::shared_ptr<State> state = _state;
        std::shared_ptr<Slot> slot;
        if (!state->running) {
            slot = std::make_shared<Slot>();
            state->running = slot;
            (void)drive(state);  // catches every failure of the job itself
        } else {
            if (!state->next) state->next = std::make_shared<Slot>();
            slot = state->next;
        }
        // Named, not a temporary: a temporary in a co_await expression is miscompiled here.
        Awaiter awaiter{slot};
        co_await awaiter;
        if (slot->error) std::rethrow_exception(slot->error);
        co_return *slot->result;
    }

private:
    struct Slot {
        bool done = false;
        std::optional<T> result;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;

        void finish() {
            done = true;
            for (auto h : std::exchange(waiters, {})) QTimer::singleShot(0, [h] { h.resume(); });
        }
    };
    struct State {
        State(Body b, T g) : body(std::move(b)), whenGone(std::move(g)) {}
        Body body;
        T whenGone;
        bool gone = false;
        std::shared_ptr<Slot> running;
        std::shared_ptr<Slot> next;
    };
    struct Awaiter {
        std::shared_ptr<Slot> slot;
        bool await_ready() const noexcept { return slot->done; }
        void await_suspend(std::coroutine_handle<> h) { slot->waiters.push_back(h); }
        void await_resume() const noexcept {}
    };

    static QCoro::Task<> drive(std::shared_ptr<State> state) {
        while (state->running) {
            std::shared_ptr<Slot> slot = state->running;
            if (state->gone) {
                slot->result = state->whenGone;
            } else {
                try {
                    Body body = state->body;  // the owner may go while the job runs
                    QCoro::Task<T> job = body();
                    T value = co_await job;
                    slot->result = std::move(value);
                } catch (...) {
                    slot->error = std::current_exception();
                }
            }
            state->running = std::exchange(state->next, nullptr);
            slot->finish();
        }
    }

    std::shared_ptr<State> _state;
};

}  // namespace tavrel
