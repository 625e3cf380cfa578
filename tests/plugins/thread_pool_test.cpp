// The conversions' pool: order, draining at destruction, a failing task.
#include "plugins/depth_lift/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "plugins/channel_fixture.h"
#include "plugins/depth_lift/seam/thread_priority.h"
#include "support/seam_guard.h"

using tavrel::depth_lift::ThreadPool;

namespace {

class CountingPriority : public tavrel::depth_lift::seam::ThreadPriorityApi {
public:
    // Counts calls and reports success, so the test can see how many pool threads raised their
    // priority.
    bool raiseCurrentThread() override {
        ++calls;
        return true;
    }
    std::atomic<int> calls{0};
};

}  // namespace

// A single worker runs 100 tasks from four posters, encoded t*100+i, then a failing task, then ten
// more queued just before destruction: 110 in all.
TEST(DepthLiftThreadPool, OrderDrainAndFailures) {
    CountingPriority priority;
    tavrel::test::SeamGuard threadPrioritySeam(
        &tavrel::depth_lift::seam::setThreadPriorityApiForTest, &priority);
    std::vector<int> ran;
    std::mutex m;
    {
        tavrel::test::OutputCapture out;
        ThreadPool pool(1);
        // Tasks posted from several threads run one at a time, each thread's in its order.
        std::vector<std::thread> posters;
        for (int t = 0; t < 4; ++t)
            posters.emplace_back([&, t] {
                for (int i = 0; i < 25; ++i)
                    pool.Post([&, t, i] {
                        std::lock_guard g(m);
                        ran.push_back(t * 100 + i);
                    });
            });
        // Joining first puts all 100 tasks in the queue ahead of the failing one.
        for (auto& p : posters) p.join();
        // A failing task: its waiter returns, the failure is on stderr, the next task runs.
        auto failed = pool.Post([] { throw std::runtime_error("boom"); });
        pool.Wait(failed);
        // The task's exception reaches its future; the pool reports it on stderr and keeps
        // working.
        EXPECT_THROW(failed.get(), std::runtime_error);
        auto next = pool.Post([] {});
        pool.Wait(next);
        EXPECT_TRUE(out.hasLine("depth_lift: task failed: boom"));
        // Queued at destruction: still run.
        for (int i = 0; i < 10; ++i)
            pool.Post([&, i] {
                std::lock_guard g(m);
                ran.push_back(1000 + i);
            });
    }
    // Restored before the checks, so the seam no longer points at the local object.
    threadPrioritySeam.restore();
    // One raise means only the single worker raised its priority, once.
    EXPECT_EQ(priority.calls.load(), 1);
    ASSERT_EQ(ran.size(), 110u);
    for (int t = 0; t < 4; ++t) {
        int last = -1;
        for (int v : ran)
            if (v / 100 == t && v < 1000) {
                EXPECT_GT(v, last);
                last = v;
            }
    }
    // The ten tasks posted last ran after all the others and in posting order, even though the
    // pool was being destroyed.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ran[100 + size_t(i)], 1000 + i);
}

TEST(DepthLiftThreadPool, WaitingFromItsOwnWorkerAsserts) {
    // The threadsafe style runs the death statement in a fresh process, which suits code that
    // starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ThreadPool pool(1);
            auto outer = pool.Post([&] {
                auto inner = pool.Post([] {});
                // The inner task waits in the queue behind the outer one, which holds the only
                // worker, so Wait must abort with this message rather than wait forever.
                pool.Wait(inner);
            });
            outer.wait();
        },
        "waits on its own pool");
}
