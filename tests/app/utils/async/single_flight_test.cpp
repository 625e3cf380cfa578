#include "utils/async/single_flight.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "support/qt_test_util.h"

using namespace tavrel;
using tavrel::test::drainEvents;
using tavrel::test::spinUntil;

namespace {

// A job the test releases by hand, one run after the other.
struct Gate {
    std::vector<std::coroutine_handle<>> waiting;
    void release() {
        for (auto h : std::exchange(waiting, {})) h.resume();
    }
    // What a job awaits. The coroutine machinery may copy an awaitable, so it refers to the
    // gate rather than being it.
    struct Wait {
        Gate* gate;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { gate->waiting.push_back(h); }
        void await_resume() const noexcept {}
    };
};

struct Job {
    Gate gate;
    int runs = 0;
    int value = 0;  // what the job reads when its run starts
    bool throwNext = false;

    QCoro::Task<int> body() {
        ++runs;
        const int seen = value;
        Gate::Wait wait{&gate};
        co_await wait;
        if (std::exchange(throwNext, false)) throw std::runtime_error("job failed");
        co_return seen;
    }
};

template <class T>
struct Result {
    std::optional<T> value;
    bool failed = false;
    bool done = false;
};

QCoro::Task<> collect(QCoro::Task<int> task, std::shared_ptr<Result<int>> out) {
    try {
        out->value = co_await std::move(task);
    } catch (const std::exception&) {
        out->failed = true;
    }
    out->done = true;
}

std::shared_ptr<Result<int>> start(SingleFlight<int>& flight) {
    auto out = std::make_shared<Result<int>>();
    (void)collect(flight.run(), out);
    return out;
}

TEST(SingleFlight, CallersDuringARunShareOneLaterRunThatSeesTheirChange) {
    Job job;
    SingleFlight<int> flight([&] { return job.body(); }, -1);

    auto first = start(flight);
    drainEvents();
    ASSERT_EQ(job.runs, 1);
    job.value = 7;  // a change made while the first run goes
    auto second = start(flight);
    auto third = start(flight);
    drainEvents();
    EXPECT_EQ(job.runs, 1) << "no run may start while one is going";

    job.gate.release();
    ASSERT_TRUE(spinUntil([&] { return first->done && job.runs == 2; }));
    EXPECT_EQ(first->value, 0);
    EXPECT_FALSE(second->done);

    job.gate.release();
    ASSERT_TRUE(spinUntil([&] { return second->done && third->done; }));
    EXPECT_EQ(second->value, 7) << "a late caller must not get a result from before it asked";
    EXPECT_EQ(third->value, 7);
    EXPECT_EQ(job.runs, 2);
    EXPECT_FALSE(flight.running());

    // Idle again: the next call starts a run of its own.
    auto fourth = start(flight);
    job.gate.release();
    ASSERT_TRUE(spinUntil([&] { return fourth->done; }));
    EXPECT_EQ(job.runs, 3);
}

TEST(SingleFlight, AFailedRunFailsItsCallersOnlyAndTheNextRunStillGoes) {
    Job job;
    SingleFlight<int> flight([&] { return job.body(); }, -1);
    job.throwNext = true;
    auto first = start(flight);
    drainEvents();
    auto second = start(flight);
    job.gate.release();
    ASSERT_TRUE(spinUntil([&] { return first->done && job.runs == 2; }));
    EXPECT_TRUE(first->failed);
    job.value = 3;
    job.gate.release();
    ASSERT_TRUE(spinUntil([&] { return second->done; }));
    EXPECT_FALSE(second->failed);
    EXPECT_EQ(second->value, 0);
}

TEST(SingleFlight, WaitersOfARunThatCannotStartGetTheGoneResult) {
    Job job;
    auto flight = std::make_unique<SingleFlight<int>>([&] { return job.body(); }, -1);
    auto first = start(*flight);
    drainEvents();
    auto second = start(*flight);
    flight.reset();  // the owner goes while its first run is still going
    job.gate.release();
    ASSERT_TRUE(spinUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(first->value, 0);
    EXPECT_EQ(second->value, -1);
    EXPECT_EQ(job.runs, 1);
}

}  // namespace
