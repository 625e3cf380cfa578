#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "support/budget.h"

namespace tavrel::test {

// Processes queued events until `done` holds or `timeoutMs` (a plain build's budget) passes;
// returns `done()`.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer t;
    t.start();
    const int budget = budgetMs(timeoutMs);
    while (!done() && t.elapsed() < budget) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return done();
}

inline void drainEvents() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

namespace detail {
template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T>& out, std::exception_ptr& error,
                      bool& done) {
    try {
        out.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}
inline QCoro::Task<> captureVoid(QCoro::Task<> task, std::exception_ptr& error, bool& done) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}
}  // namespace detail

// Runs the event loop until the task completes (at most `timeoutMs`) and returns its value;
// a failure of the task is rethrown here, a time-out throws std::runtime_error.
template <typename T>
T runTask(QCoro::Task<T>&& task, int timeoutMs = 10000) {
    std::optional<T> out;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::capture<T>(std::move(task), out, error, done);
    if (!spinUntil([&] { return done; }, timeoutMs)) throw std::runtime_error("runTask: timed out");
    if (error) std::rethrow_exception(error);
    return std::move(*out);
}

inline void runTask(QCoro::Task<>&& task, int timeoutMs = 10000) {
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::captureVoid(std::move(task), error, done);
    if (!spinUntil([&] { return done; }, timeoutMs)) throw std::runtime_error("runTask: timed out");
    if (error) std::rethrow_exception(error);
}

}  // namespace tavrel::test
