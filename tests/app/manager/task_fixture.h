#pragma once

#include <QCoroTask>
#include <exception>
#include <string>

#include "support/qt_test_util.h"

namespace tavrel::test {

// Runs the task to its end and returns the failure it ended with (null on success).
// QCoro::waitFor never returns for a task that fails, so failing tasks go through here.
template <typename T>
std::exception_ptr failureOf(QCoro::Task<T>&& task) {
    std::exception_ptr failure;
    bool done = false;
    auto wrapper = [](QCoro::Task<T> t, std::exception_ptr& out, bool& finished) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
            out = std::current_exception();
        }
        finished = true;
    };
    runTask(wrapper(std::move(task), failure, done));
    return failure;
}

// The what() text of the failure, "" when the task succeeded.
inline std::string whatOf(const std::exception_ptr& failure) {
    if (!failure) return {};
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

// True when the task failed with an exception of type E.
template <typename E, typename T>
bool failsWith(QCoro::Task<T>&& task) {
    const auto failure = failureOf(std::move(task));
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace tavrel::test
