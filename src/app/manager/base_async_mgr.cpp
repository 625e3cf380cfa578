/*
 * Implements the ready-flag protocol the managers share. init runs initInternal, hands any failure
 * to initError, and sets dataReady whether or not initialisation succeeded. waitForDataReady
 * returns at once when the flag is true. Otherwise it suspends on a one-shot awaiter that the
 * first true notification resumes through the event loop. So waiters are released even after a
 * failed initialisation.
 */
#include "manager/base_async_mgr.h"

#include <coroutine>
#include <memory>

#include "utils/log/xlog.h"
#include "utils/stack_text.h"

namespace tavrel {

namespace {
// Resumes a waiting coroutine at the first notification with the flag true. The resume is
// queued on the event loop, so the waiter never runs inside the notification itself.
class ReadyAwaiter {
public:
    explicit ReadyAwaiter(Observable<bool>& flag) : _flag(flag) {}
    bool await_ready() const noexcept { return _flag.value(); }
    void await_suspend(std::coroutine_handle<> h) {
        // Shared so the listener can reach its own subscription and end it on the first true
        // value.
        auto sub = std::make_shared<Subscription>();
        *sub = _flag.listen([sub, h](const bool& ready) mutable {
            // A null sub means this listener has already fired, so any later notification is
            // ignored.
            if (!ready || !sub) return;
            auto keep = std::move(sub);  // removes this listener below
            keep->reset();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
        });
    }
    void await_resume() const noexcept {}

private:
    Observable<bool>& _flag;
};
}  // namespace

QCoro::Task<bool> BaseAsyncMgr::init() {
    TdLog::d(className(), QStringLiteral("init"));
    // A call on a ready manager returns false without running initInternal again. Calls made
    // before the first one finishes all run it, because the flag is set only at the end.
    if (dataReady.value()) co_return false;

    std::exception_ptr failure;
    QString stack;
    try {
        co_await initInternal();
    } catch (...) {
        failure = std::current_exception();
        stack = currentStackText();
    }

    std::exception_ptr initErrorFailure;
    if (failure) {
        try {
            // co_await may not appear inside a catch handler, so the exception and stack are saved
            // there and the handler is awaited here.
            co_await initError(failure, stack);
        } catch (...) {
            initErrorFailure = std::current_exception();
        }
    }
    // Set before rethrowing, so waiters are released even when initError fails.
    dataReady.set(true);
    if (initErrorFailure) std::rethrow_exception(initErrorFailure);
    co_return true;
}

QCoro::Task<> BaseAsyncMgr::waitForDataReady() {
    if (dataReady.value()) co_return;
    co_await ReadyAwaiter(dataReady);
}

QCoro::Task<> BaseAsyncMgr::initError(std::exception_ptr error, QString stackTrace) {
    TdLog::w(className(), QStringLiteral("initError"), LogError(error));
    TdLog::w(className(), QStringLiteral("initError, stackTrace ") + stackTrace);
    co_return;
}

}  // namespace tavrel
