/*
 * Tests _compute and the worker pools behind it. collect and await start a task, record its value
 * or exception and the thread it resumed on in a shared Outcome, and spin the UI event loop until
 * it is done or kTimeoutMs passes. The tests check that results and failures come back on the UI
 * thread and that work runs on named worker threads, in parallel, with threads reused. They also
 * check that _compute refuses callers off the UI thread, that releaseOnWorker frees values
 * elsewhere, and that stopping the pools waits for running jobs and lets them start again. Several
 * tests hold a job on a condition variable so a second thread can call stopWorkerThreads while it
 * runs.
 */
#include "utils/async/compute.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "support/qt_test_util.h"
#include "utils/async/isolate.h"

using namespace tavrel;
using tavrel::test::spinUntil;

namespace {

// Bound on every wait in this file: a hung worker fails the test after this long instead of
// blocking it.
constexpr int kTimeoutMs = 5000;

template <typename T>
struct Outcome {
    // done is set last, after the value or error and the thread check, so a caller that sees done
    // can read the rest.
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    bool resumedOnUiThread = false;
};

template <typename T>
QCoro::Task<> collect(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out) {
    try {
        out->value.emplace(co_await std::move(task));
    } catch (...) {
        out->error = std::current_exception();
    }
    out->resumedOnUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    out->done = true;
}

// Awaits `task` on the UI thread's event loop, giving up after kTimeoutMs.
template <typename T>
std::shared_ptr<Outcome<T>> await(QCoro::Task<T> task) {
    // Shared with the collecting coroutine, which writes into it whenever it finishes. On a
    // timeout done stays false, and the callers' ASSERT_TRUE(out->done) fails.
    auto out = std::make_shared<Outcome<T>>();
    (void)collect(std::move(task), out);
    spinUntil([&] { return out->done; }, kTimeoutMs);
    return out;
}

// Rethrows the exception to read its message. Only std::exception kinds are handled here.
QString errorText(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return QString::fromStdString(ex.what());
    }
}

// Takes the list by value, so the test can check that the caller's input is left as it was.
QStringList upperAll(QStringList items) {
    for (auto& s : items) s = s.toUpper();
    return items;
}

// Reports the worker name and the isolate kind as seen from inside the function.
QStringList whoAmI(int) {
    return {currentWorkerName(),
            isMainIsolate() ? QStringLiteral("main") : QStringLiteral("worker")};
}

// Always throws. The bool return type only gives _compute a result type.
bool failing(QString what) { throw std::runtime_error(what.toStdString()); }

TEST(Compute, ReturnsResultOnTheUiThread) {
    const QStringList input{QStringLiteral("a"), QStringLiteral("b")};
    auto out = await(_compute(&upperAll, input, QStringLiteral("modCopy")));
    ASSERT_TRUE(out->done);
    ASSERT_FALSE(out->error);
    EXPECT_EQ(*out->value, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(input, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(out->resumedOnUiThread);
}

TEST(Compute, WorkerRunsUnderItsNameOffTheUiThread) {
    auto out = await(_compute(&whoAmI, 0, QStringLiteral("gameConfig")));
    ASSERT_TRUE(out->done);
    ASSERT_FALSE(out->error);
    EXPECT_EQ(*out->value, (QStringList{QStringLiteral("gameConfig"), QStringLiteral("worker")}));
    // The UI thread keeps its own name.
    EXPECT_EQ(currentWorkerName(), QStringLiteral("main"));
}

TEST(Compute, FailureInsideTheFunctionReachesTheCaller) {
    auto out = await(_compute(&failing, QStringLiteral("disk full"), QStringLiteral("modTag")));
    ASSERT_TRUE(out->done);
    ASSERT_TRUE(out->error);
    EXPECT_EQ(errorText(out->error), QStringLiteral("disk full"));
    EXPECT_TRUE(out->resumedOnUiThread);
}

// Each side waits (bounded) for the other to arrive: both succeed only when the two
// functions run at the same time.
struct Rendezvous {
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
} gRendezvous;

// Counts itself in, wakes the other side, then waits up to kTimeoutMs for a second arrival. It
// returns false if the other call does not run while this one waits.
bool meet(int) {
    std::unique_lock lock(gRendezvous.mutex);
    ++gRendezvous.arrived;
    gRendezvous.cv.notify_all();
    return gRendezvous.cv.wait_for(lock, std::chrono::milliseconds(kTimeoutMs),
                                   [] { return gRendezvous.arrived >= 2; });
}

TEST(Compute, CallsRunInParallel) {
    // Both calls start before either is awaited. If they ran one after the other, the first would
    // time out and return false.
    auto first = _compute(&meet, 1, QStringLiteral("modCopy"));
    auto second = _compute(&meet, 2, QStringLiteral("modTag"));
    auto a = await(std::move(first));
    auto b = await(std::move(second));
    ASSERT_TRUE(a->done && b->done);
    ASSERT_FALSE(a->error || b->error);
    EXPECT_TRUE(*a->value);
    EXPECT_TRUE(*b->value);
}

TEST(Compute, FailsAtOnceOffTheUiThread) {
    std::optional<QString> error;
    bool functionRan = false;
    // A plain std::thread has no event loop, so the awaiting coroutine below can only see an error
    // that _compute raised before returning.
    std::thread other([&] {
        // Gives this thread a worker name, so the refusal depends on the thread and not on the
        // name differing from "main".
        setCurrentWorkerName(QStringLiteral("otaChecker"));
        auto task = _compute(
            [&functionRan](int x) {
                functionRan = true;
                return x;
            },
            1, QStringLiteral("nested"));
        // No event loop here: the failure must already be there.
        [](QCoro::Task<int> t, std::optional<QString>& err) -> QCoro::Task<> {
            try {
                co_await std::move(t);
            } catch (const std::logic_error& e) {
                err = QString::fromStdString(e.what());
            }
        }(std::move(task), error);
    });
    other.join();
    ASSERT_TRUE(error.has_value());
    // The message must name the UI thread, and the function must not have run.
    EXPECT_TRUE(error->contains(QStringLiteral("UI thread"))) << error->toStdString();
    EXPECT_FALSE(functionRan);
}

struct RanOn {
    QString name;
    bool uiThread = false;
    int callsOnThread = 0;  // this one included
};

TEST(Compute, ALaterCallMayTakeAnEarlierCallsThreadUnderItsOwnName) {
    // "modJson" and "gameConfig" repeat with another name between them, so a later call can land
    // on a thread that a call under a different name used before.
    const QString names[] = {QStringLiteral("modJson"), QStringLiteral("release"),
                             QStringLiteral("modJson"), QStringLiteral("gameConfig"),
                             QStringLiteral("gameConfig")};
    int mostOnOneThread = 0;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        auto out = await(_compute(
            [](int) {
                // Counts calls per thread. A value above 1 means the thread also served an earlier
                // call.
                thread_local int calls = 0;
                return RanOn{currentWorkerName(),
                             QThread::currentThread() == QCoreApplication::instance()->thread(),
                             ++calls};
            },
            0, name));
        ASSERT_TRUE(out->done);
        ASSERT_FALSE(out->error);
        // Whichever thread takes the call, the name seen inside is the one passed to this call.
        EXPECT_EQ(out->value->name, name);
        EXPECT_FALSE(out->value->uiThread);
        mostOnOneThread = std::max(mostOnOneThread, out->value->callsOnThread);
        // Time for the worker to be idle again.
        spinUntil([] { return false; }, 50);
    }
    EXPECT_EQ(currentWorkerName(), QStringLiteral("main"));
    // Threads stay for the next call: not one new thread per call.
    EXPECT_GT(mostOnOneThread, 1);
}

// Tells on which thread it was freed.
struct FreedOn {
    // Shared, so the test can still read the thread id after the object is gone.
    std::shared_ptr<std::optional<std::thread::id>> where =
        std::make_shared<std::optional<std::thread::id>>();
    ~FreedOn() { *where = std::this_thread::get_id(); }
};

TEST(Compute, ReleasedValuesAreFreedOffTheUiThread) {
    auto value = std::make_shared<FreedOn>();
    const auto where = value->where;
    auto shared = std::make_shared<FreedOn>();
    const auto sharedWhere = shared->where;
    const auto keep = shared;  // still held here: released, not freed, by the call
    // value's last owner moves into the call, so its destructor runs on a worker. keep still holds
    // shared, so shared's destructor does not run and sharedWhere stays empty.
    releaseOnWorker(std::move(value), std::move(shared));
    // Waits until no worker job is left, so both releases are done before the checks.
    ASSERT_TRUE(spinUntil([] { return detail::workersInFlight() == 0; }, kTimeoutMs));
    ASSERT_TRUE(where->has_value());
    EXPECT_NE(**where, std::this_thread::get_id());
    EXPECT_FALSE(sharedWhere->has_value());
}

// The pool's threads hand results to the application object, so they are ended before it
// goes (its destruction runs stopWorkerThreads): a running job finishes first, idle threads
// end, none is left; the next job starts the pool again.
TEST(Compute, StoppingThePoolEndsEveryThreadAfterItsJob) {
    auto warm = await(_compute(&upperAll, QStringList{QStringLiteral("a")}, QStringLiteral("w")));
    ASSERT_TRUE(warm->done);
    EXPECT_GE(detail::workerThreadCount(), 1);  // an idle thread stays for the next job

    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
    std::atomic<bool> finished{false};
    // The job signals entered, then blocks until the test sets open. This keeps it running while
    // the pool is stopped.
    detail::startWorker(
        QStringLiteral("held"),
        [&] {
            std::unique_lock l(m);
            entered = true;
            cv.notify_all();
            cv.wait(l, [&] { return open; });
            finished = true;
        },
        [] {});
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::milliseconds(kTimeoutMs), [&] { return entered; }));
    }
    std::atomic<bool> finishedWhenStopped{false};
    // stopWorkerThreads runs on its own thread because it waits for the held job, which only the
    // main thread can release below.
    std::thread stopper([&] {
        detail::stopWorkerThreads();
        // Read right after stop returns: it is true only if stop waited for the job to finish.
        finishedWhenStopped = finished.load();
    });
    {
        std::lock_guard l(m);
        open = true;
    }
    cv.notify_all();
    stopper.join();
    EXPECT_TRUE(finishedWhenStopped);
    EXPECT_EQ(detail::workerThreadCount(), 0);

    // After a full stop, the next _compute starts a thread again and still delivers its result.
    auto again = await(_compute(&upperAll, QStringList{QStringLiteral("b")}, QStringLiteral("w")));
    ASSERT_TRUE(again->done);
    EXPECT_EQ(*again->value, QStringList{QStringLiteral("B")});
}

}  // namespace

namespace {

#if defined(__linux__)
// Linux thread names hold at most 15 characters plus the terminator, so a 16-byte buffer takes any
// of them.
std::string systemThreadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Each pool's threads carry its name, as profilers and debuggers show them; a job on one pool
// never runs on another's thread.
TEST(WorkerPools, ThreadsCarryTheirPoolsName) {
    WorkerPool own(QStringLiteral("ownPool"), 2);
    const struct {
        WorkerPool* pool;
        const char* name;
    } cases[] = {
        {&backgroundPool(), "background"}, {&symboliserPool(), "symboliser"}, {&own, "ownPool"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each job reads the system name of the thread it runs on. result() blocks this thread
        // until the QFuture finishes.
        EXPECT_EQ(c.pool->run([] { return systemThreadName(); }).result(), c.name);
        EXPECT_GE(c.pool->threadCount(), 1);
    }
    // Threads used by _compute carry the name "compute", whatever worker name the call passes.
    auto viaCompute =
        await(_compute([](int) { return systemThreadName(); }, 0, QStringLiteral("x")));
    ASSERT_TRUE(viaCompute->done);
    EXPECT_EQ(*viaCompute->value, "compute");
}
#endif

// The background pool hands results to the application object too: stopping the pools at its
// end waits for a running job and ends the pool's threads; the next job starts them again.
TEST(WorkerPools, StoppingThePoolsEndsTheBackgroundPoolsThreadsAfterItsJob) {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
    // The held job blocks until open is set and then yields 7, which shows that its result
    // survives the stop.
    QFuture<int> held = backgroundPool().run([&] {
        std::unique_lock l(m);
        entered = true;
        cv.notify_all();
        cv.wait(l, [&] { return open; });
        return 7;
    });
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::milliseconds(kTimeoutMs), [&] { return entered; }));
    }
    std::atomic<bool> finishedWhenStopped{false};
    std::atomic<int> threadsWhenStopped{-1};
    // Runs stop on another thread while the job is held. isFinished and threadCount are read right
    // after stop returns.
    std::thread stopper([&] {
        detail::stopWorkerThreads();
        finishedWhenStopped = held.isFinished();
        threadsWhenStopped = backgroundPool().threadCount();
    });
    {
        std::lock_guard l(m);
        open = true;
    }
    cv.notify_all();
    stopper.join();
    EXPECT_TRUE(finishedWhenStopped);
    EXPECT_EQ(threadsWhenStopped, 0);
    EXPECT_EQ(held.result(), 7);
    // The pool starts threads again for the next job.
    EXPECT_EQ(backgroundPool().run([] { return 8; }).result(), 8);
}

}  // namespace
