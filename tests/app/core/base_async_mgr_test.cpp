/*
 * Checks BaseAsyncMgr through FakeMgr, whose initInternal and initError can be made to throw.
 * runTask drives the coroutines, and spinUntil and drainEvents drive the event loop. The tests pin
 * down that init runs initInternal once and that dataReady turns true even when initialisation or
 * its error handler fails. They also count the console lines each path writes and check that
 * waitForDataReady resolves at once or when the flag changes. The last case checks that
 * fireAndForget logs a thrown exception and leaves the event loop running.
 */
#include "manager/base_async_mgr.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QTimer>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "support/qt_test_util.h"
#include "utils/async/async.h"

using namespace tavrel;
using tavrel::test::runTask;
using tavrel::test::spinUntil;

namespace {

// Collects the console lines of the logger while alive.
class ConsoleCapture {
public:
    // The sink and lines() both take _lock, so lines can arrive while a test reads them.
    ConsoleCapture() {
        log_testing::setConsoleSink([this](const QString& line) {
            std::lock_guard g(_lock);
            _lines << line;
        });
    }
    // Clearing the sink on destruction stops the logger from calling into a capture that no longer
    // exists.
    ~ConsoleCapture() { log_testing::setConsoleSink(nullptr); }
    QStringList lines() {
        std::lock_guard g(_lock);
        return _lines;
    }
    // Counts matching lines, not occurrences: a line holding the needle twice counts once.
    int count(const QString& needle) {
        int n = 0;
        for (const auto& l : lines()) n += l.contains(needle) ? 1 : 0;
        return n;
    }

private:
    std::mutex _lock;
    QStringList _lines;
};

// internalRuns counts initInternal calls, and failInternal makes initInternal throw "boom". errors
// and stack record what initError received, and failInitError makes initError throw.
class FakeMgr : public BaseAsyncMgr {
public:
    QString className() const override { return QStringLiteral("FakeMgr"); }
    int internalRuns = 0;
    bool failInternal = false;
    bool failInitError = false;
    std::vector<QString> errors;
    QString stack;

protected:
    QCoro::Task<> initInternal() override {
        ++internalRuns;
        if (failInternal) throw std::runtime_error("boom");
        co_return;
    }
    // Message and stack are recorded before the optional throw, so a throwing handler never
    // reaches the base initError and its logging.
    QCoro::Task<> initError(std::exception_ptr error, QString stackTrace) override {
        errors.push_back(LogError(error).text());
        stack = stackTrace;
        if (failInitError) throw std::runtime_error("initError failed");
        co_await BaseAsyncMgr::initError(error, stackTrace);
    }
};

// A second init returns false and skips initInternal, yet the DEBUG "init" line is written on both
// calls.
TEST(BaseAsyncMgr, InitRunsOnceAndSetsReady) {
    ConsoleCapture console;
    FakeMgr m;
    EXPECT_FALSE(m.dataReady.value());
    EXPECT_TRUE(runTask(m.init()));
    EXPECT_TRUE(m.dataReady.value());
    EXPECT_EQ(m.internalRuns, 1);
    EXPECT_FALSE(runTask(m.init()));  // already ready: nothing else happens
    EXPECT_EQ(m.internalRuns, 1);
    EXPECT_EQ(console.count(QStringLiteral("[DEBUG/FakeMgr][main]: init")),
              2);  // logged both times
}

TEST(BaseAsyncMgr, FailingInternalIsLoggedAndStillReady) {
    ConsoleCapture console;
    FakeMgr m;
    m.failInternal = true;
    EXPECT_TRUE(runTask(m.init()));
    EXPECT_TRUE(m.dataReady.value());
    ASSERT_EQ(m.errors.size(), 1u);
    EXPECT_EQ(m.errors[0], QStringLiteral("boom"));
    EXPECT_FALSE(m.stack.isEmpty());
    // The stack text never carries the build machine's absolute paths.
    EXPECT_FALSE(m.stack.contains(QStringLiteral(TAVREL_APP_SOURCE_ROOT)));

    // Both warning lines contain this prefix: the message line and the "initError, stackTrace #0"
    // line, which is also counted on its own below.
    EXPECT_EQ(console.count(QStringLiteral("[WARNING/FakeMgr][main]: initError")), 2);
    EXPECT_EQ(console.count(QStringLiteral("Msg: boom")), 1);
    EXPECT_EQ(console.count(QStringLiteral("[WARNING/FakeMgr][main]: initError, stackTrace #0")),
              1);
}

// The handler's exception leaves init() through runTask, and dataReady is still true afterwards.
TEST(BaseAsyncMgr, FailingInitErrorEscapesButReadyIsSet) {
    FakeMgr m;
    m.failInternal = true;
    m.failInitError = true;
    bool threw = false;
    try {
        runTask(m.init());
    } catch (const std::runtime_error& e) {
        threw = std::string(e.what()) == "initError failed";
    }
    EXPECT_TRUE(threw);
    EXPECT_TRUE(m.dataReady.value());
}

// The detached waiter is started and the queue drained, so it is suspended on the flag before init
// runs. A listener count of zero afterwards shows it unsubscribed.
TEST(BaseAsyncMgr, WaitForDataReadyCompletesWhenFlagIsSet) {
    FakeMgr m;
    bool done = false;
    auto waiter = [&]() -> QCoro::Task<> {
        co_await m.waitForDataReady();
        done = true;
    };
    fireAndForget(waiter(), QStringLiteral("test"));
    tavrel::test::drainEvents();
    EXPECT_FALSE(done);
    runTask(m.init());
    EXPECT_TRUE(spinUntil([&] { return done; }, 2000));
    EXPECT_EQ(m.dataReady.listenerCount(), 0u);  // the waiter removed itself
}

// A listener added after readiness gets nothing, so waiting on a ready manager neither sets nor
// emits the flag again.
TEST(BaseAsyncMgr, WaitAfterReadyCompletesAtOnce) {
    FakeMgr m;
    runTask(m.init());
    int notifications = 0;
    auto sub = m.dataReady.listen([&](const bool&) { ++notifications; });
    runTask(m.waitForDataReady());
    EXPECT_EQ(notifications, 0);
}

// The 1 ms timer makes the throw happen after fireAndForget has returned. The 20 ms single-shot
// firing proves the loop still dispatches, and exactly one ERROR line is expected under the name
// given.
TEST(FireAndForget, FailureIsLoggedAndTheLoopGoesOn) {
    ConsoleCapture console;
    bool after = false;
    auto failing = []() -> QCoro::Task<int> {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(1);
        co_await &timer;
        throw std::runtime_error("detached failure");
    };
    fireAndForget(failing(), QStringLiteral("test"));
    QTimer::singleShot(20, [&] { after = true; });
    // Generous waits: the failure's stack is symbolised on a worker, which a loaded
    // machine can hold up for seconds; the assertions themselves are unchanged.
    EXPECT_TRUE(spinUntil([&] { return after; }, 10000));
    EXPECT_TRUE(spinUntil(
        [&] { return console.count(QStringLiteral("Msg: detached failure")) == 1; }, 10000));
    EXPECT_EQ(console.count(QStringLiteral("[ERROR/test][main]")), 1);
}

}  // namespace
