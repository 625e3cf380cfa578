#pragma once

// Waiting for a worker's result with a time limit, for work that may never end (a file
// system that does not answer, a library blocked in an open). The worker cannot be
// stopped: when the limit passes first the caller goes on without the result, and the work
// finishes (or not) on its own. UI thread only.

#include <QCoreApplication>
#include <QCoroTask>
#include <QFuture>
#include <QFutureWatcher>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include "utils/async/completer.h"

namespace tavrel {

// The future's result, or nothing when `limit` passed first. On the UI thread, `givenUp`
// runs the moment the limit passes first, and `late` when a future given up on finishes
// after all (always after `givenUp`; neither when it finished in time).
template <typename T>
QCoro::Task<std::optional<T>> awaitWithin(QFuture<T> future, std::chrono::milliseconds limit,
                                          std::function<void()> givenUp = {},
                                          std::function<void()> late = {}) {
    auto done = Completer<std::optional<T>>::make();
    auto* watcher = new QFutureWatcher<T>;  // lives until the future finishes
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, done, late = std::move(late)] {
                         watcher->deleteLater();
                         if (done->isCompleted()) {
                             if (late) late();
                             return;
                         }
                         try {
                             done->complete(watcher->result());
                         } catch (...) {
                             done->fail(std::current_exception());
                         }
                     });
    watcher->setFuture(future);
    QTimer::singleShot(limit, QCoreApplication::instance(), [done, givenUp = std::move(givenUp)] {
        if (done->complete(std::nullopt) && givenUp) givenUp();
    });
    auto result = co_await *done;
    co_return result;
}

}  // namespace tavrel
