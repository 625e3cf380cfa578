// A download's writer runs on the download writers' pool; the writer's destruction waits
// for its job, so nothing it runs outlives the members it uses.

#include "facility/download/download_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tavrel::download {
namespace {

TEST(PartWriter, GoingWaitsForWhatItsThreadRuns) {
    PartFile part;
    part.maxBytes = 0;  // the first piece fails the writer, which kicks from its thread
    std::mutex m;
    std::condition_variable cv;
    bool kicked = false, going = false;
    std::atomic<bool> kickReturned{false};
    auto writer = std::make_unique<PartWriter>(part, 1 << 20, 1 << 10, 0, [&] {
        std::unique_lock l(m);
        kicked = true;
        cv.notify_all();
        cv.wait(l, [&] { return going; });  // held until the writer's destruction began
        kickReturned = true;
    });
    const std::atomic<bool> stop{false};
    ASSERT_TRUE(writer->put("x", 1, stop));
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return kicked; }));
    }
    std::atomic<bool> returnedWhenGone{false};
    std::thread owner([&] {
        {
            std::lock_guard l(m);
            going = true;
        }
        cv.notify_all();
        writer.reset();
        returnedWhenGone = kickReturned.load();
    });
    owner.join();
    EXPECT_TRUE(returnedWhenGone);
    EXPECT_EQ(part.written, 0);
}

}  // namespace
}  // namespace tavrel::download
