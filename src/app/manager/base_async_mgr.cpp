#include "manager/base_async_mgr.h"

#include "utils/log/xlog.h"
#include "utils/log/xlogger_printer.h"

#include <boost/stacktrace.hpp>

#include <coroutine>
#include <memory>

namespace tavrel {

namespace {
// The stack where a failure was caught, one frame a line, with source paths written as the
// logger writes them (never the build machine's absolute paths).
QString currentStackText() {
    const boost::stacktrace::stacktrace stack(1, static_cast<std::size_t>(-1));
    QStringList lines;
    for (const boost::stacktrace::frame& f : stack) {
        const std::string name = f.name();
        const std::string file = f.source_file();
        QString location = file.empty()
                               ? QStringLiteral("0x") + QString::number(reinterpret_cast<quintptr>(f.address()), 16)
                               : XLogPrinter::sourcePath(file) + u':' + QString::number(f.source_line());
        lines << u'#' + QString::number(lines.size()) + QStringLiteral("   ") +
                     QString::fromStdString(name.empty() ? std::string("??") : name) +
                     QStringLiteral(" (") + location + u')';
    }
    return lines.join(u'\n');
}

// Resumes a waiting coroutine at the first notification with the flag true. The resume is
// queued on the event loop, so the waiter never runs inside the notification itself.
class ReadyAwaiter {
public:
    explicit ReadyAwaiter(Observable<bool>& flag) : _flag(flag) {}
    bool await_ready() const noexcept { return _flag.value(); }
    void await_suspend(std::coroutine_handle<> h) {
        auto sub = std::make_shared<Subscription>();
        *sub = _flag.listen([sub, h](const bool& ready) mutable {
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
            co_await initError(failure, stack);
        } catch (...) {
            initErrorFailure = std::current_exception();
        }
    }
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
