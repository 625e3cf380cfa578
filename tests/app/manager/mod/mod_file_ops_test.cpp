// The finisher's threads: its steps run in parallel on its own named pool, and stopping it
// waits for the running steps and ends its threads before what they use goes.

#include "manager/mod/mod_file_ops.h"

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace tavrel::test {
namespace {

// Counts the pool threads that ran markEnd once they have ended: a pool's join of a thread
// returns after its finished signal, which runs on the thread itself.
std::atomic<int> gEnded{0};
void markEnd() {
    thread_local bool marked = false;
    if (std::exchange(marked, true)) return;
    QObject::connect(QThread::currentThread(), &QThread::finished, [] { ++gEnded; });
}

TEST(Finisher, StoppingWaitsForTheRunningStepsAndEndsItsThreads) {
    constexpr int kThreads = 3;
    std::mutex m;
    std::condition_variable cv;
    int entered = 0;
    bool stopping = false;
    std::atomic<int> finished{0};
    const int endedBefore = gEnded;

    auto finisher = std::make_unique<modfs::Finisher>(kThreads, 8);
    // Each step waits until all have entered: they pass only when they run at the same time.
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_TRUE(finisher->add([&](QString*) {
            markEnd();
            std::unique_lock l(m);
            ++entered;
            cv.notify_all();
            cv.wait(l, [&] { return stopping; });  // held until the stop began
            ++finished;
            return true;
        }));
    }
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return entered == kThreads; }));
    }
    std::atomic<int> finishedWhenStopped{-1}, endedWhenStopped{-1};
    std::thread stopper([&] {
        {
            std::lock_guard l(m);
            stopping = true;
        }
        cv.notify_all();
        finisher.reset();
        finishedWhenStopped = finished.load();
        endedWhenStopped = gEnded - endedBefore;
    });
    stopper.join();
    EXPECT_EQ(finishedWhenStopped, kThreads);
    EXPECT_EQ(endedWhenStopped, kThreads);
}

TEST(Finisher, AFailedStepDropsTheRestAndReportsItsReason) {
    modfs::Finisher finisher(1, 4);
    std::atomic<int> ran{0};
    ASSERT_TRUE(finisher.add([&](QString* why) {
        ++ran;
        *why = QStringLiteral("disk full");
        return false;
    }));
    QString error;
    EXPECT_FALSE(finisher.finish(&error));
    EXPECT_EQ(error, QStringLiteral("disk full"));
    EXPECT_FALSE(finisher.add([&](QString*) {
        ++ran;
        return true;
    }));
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace tavrel::test
