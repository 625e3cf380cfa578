#pragma once

#include <QCoroTask>
#include <QString>
#include <coroutine>
#include <exception>

#include "utils/log/xlog.h"

namespace tavrel {

namespace detail {
void logDetachedFailure(const QString& tag, std::exception_ptr error);

template <typename T>
QCoro::Task<> runDetached(QCoro::Task<T> task, QString tag) {
    try {
        co_await std::move(task);
    } catch (...) {
        logDetachedFailure(tag, std::current_exception());
    }
}
}  // namespace detail

// Starts a task without waiting for it. A failure that escapes it is logged under `tag`
// and goes no further.
template <typename T>
void fireAndForget(QCoro::Task<T>&& task, const QString& tag) {
    (void)detail::runDetached<T>(std::move(task), tag);
}

}  // namespace tavrel
