#pragma once

// A completion several coroutines can wait for: each waiter resumes from the event loop
// once it is completed (at once when it already is). UI thread only.

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>
#include <memory>
#include <vector>

namespace tavrel {

class SharedCompletion {
public:
    bool isDone() const { return _done; }

    void complete() {
        if (_done) return;
        _done = true;
        for (auto h : std::exchange(_waiters, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }

    // co_await on a shared_ptr held by the waiter, so the completion outlives its owner.
    struct Awaiter {
        std::shared_ptr<SharedCompletion> c;
        bool await_ready() const noexcept { return c->_done; }
        void await_suspend(std::coroutine_handle<> h) { c->_waiters.push_back(h); }
        void await_resume() const noexcept {}
    };
    static Awaiter wait(std::shared_ptr<SharedCompletion> c) { return Awaiter{std::move(c)}; }

private:
    bool _done = false;
    std::vector<std::coroutine_handle<>> _waiters;
};

}  // namespace tavrel
