#pragma once

// A one-shot result several coroutines can wait for: a value or a failure, set once. Each
// waiter resumes from the event loop (at once when it is already set), never inside the
// call that sets it. Held by shared pointer, so a waiter keeps it alive. UI thread only.

#include <QCoreApplication>
#include <QCoroTask>
#include <QMetaObject>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavrel {

template <typename T>
class Completer : public std::enable_shared_from_this<Completer<T>> {
public:
    static std::shared_ptr<Completer> make() { return std::shared_ptr<Completer>(new Completer); }

    bool isCompleted() const { return _value.has_value() || _error; }

    // Only the first of complete and fail counts; false for a later one.
    bool complete(T value) {
        if (isCompleted()) return false;
        _value = std::move(value);
        wake();
        return true;
    }
    bool fail(std::exception_ptr error) {
        if (isCompleted()) return false;
        _error = error;
        wake();
        return true;
    }

    struct Awaiter {
        std::shared_ptr<Completer> c;
        bool await_ready() const noexcept { return c->isCompleted(); }
        void await_suspend(std::coroutine_handle<> h) { c->_waiters.push_back(h); }
        T await_resume() const {
            if (c->_error) std::rethrow_exception(c->_error);
            return *c->_value;
        }
    };
    Awaiter operator co_await() { return Awaiter{this->shared_from_this()}; }

private:
    Completer() = default;
    void wake() {
        for (auto h : std::exchange(_waiters, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }
    std::optional<T> _value;
    std::exception_ptr _error;
    std::vector<std::coroutine_handle<>> _waiters;
};

}  // namespace tavrel
