/*
 * Tests a Qt event dispatcher by running a QThread on it and checking that queued posts, timers
 * and socket notifiers behave as they do on Qt's own dispatchers. LoopThread installs the
 * dispatcher on a thread, moves a context QObject there, and posts lambdas to that object. waitFor
 * polls a condition from the test thread, which has no event loop. Each test builds its own
 * LoopThread, and its destructor stops the thread before the locals captured by the posted lambdas
 * go out of scope.
 */
#include "facility/download/poll_dispatcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace tavrel {
namespace {

using download::PollDispatcher;

// A thread on the dispatcher with an object living there to post to.
class LoopThread {
public:
    // If create() yields null, nothing is started: ok() reports false and the destructor does
    // nothing.
    LoopThread() {
        auto* d = PollDispatcher::create();
        if (!d) return;
        _dispatcher = static_cast<PollDispatcher*>(d);
        // Qt takes a thread's dispatcher only before start(), so this must come first.
        _thread.setEventDispatcher(d);
        _context = new QObject();
        // The move happens before start(), so every post to _context runs on the dispatcher's
        // thread.
        _context->moveToThread(&_thread);
        _thread.start();
    }
    ~LoopThread() {
        if (!_dispatcher) return;
        _context->deleteLater();  // with what it owns, on its thread
        _thread.quit();
        // wait() returns only after run() ends, so no posted lambda, which captures test locals by
        // reference, can run after this destructor.
        _thread.wait();
    }
    bool ok() const { return _dispatcher != nullptr; }
    QObject* context() { return _context; }
    PollDispatcher& dispatcher() { return *_dispatcher; }
    template <typename F>
    void post(F f) {
        // Each call posts an event to another thread's loop, so it drives the dispatcher's wake-up
        // path.
        QMetaObject::invokeMethod(_context, std::move(f), Qt::QueuedConnection);
    }

private:
    QThread _thread;
    QObject* _context = nullptr;
    PollDispatcher* _dispatcher = nullptr;
};

// Waits (without an event loop here) until `done`, at most `ms`.
bool waitFor(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The condition is checked once more, so one that turns true right at the deadline still
    // passes.
    return done();
}

// Threads that post all at once, so that posts land while the loop is taking the previous
// wake-up: none may be left waiting while the loop sleeps, and a batch costs far fewer
// wake-up writes than posts.
TEST(PollDispatcher, EveryPostFromManyThreadsIsDeliveredWithFewWakeUps) {
    struct Case {
        int threads, posts;
        bool pauses;  // the posters stop now and then, so the loop goes to sleep between
    };
    // The first case makes 80000 posts with no gaps and checks the wake-up count. The pausing
    // cases check only delivery, because a loop that sleeps between bursts needs a write for each
    // burst.
    for (const Case c : {Case{4, 20000, false}, Case{3, 3000, true}, Case{1, 5000, true}}) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, pauses " + (c.pauses ? "1" : "0"));
        std::atomic<int> delivered{0};
        LoopThread loop;
        ASSERT_TRUE(loop.ok());
        std::vector<std::thread> posters;
        for (int t = 0; t < c.threads; ++t) {
            posters.emplace_back([&] {
                for (int i = 0; i < c.posts; ++i) {
                    loop.post([&delivered] { delivered.fetch_add(1); });
                    // With this check, a thread pauses at i = 0, 50, 100 and so on: 60 pauses for
                    // 3000 posts.
                    if (c.pauses && i % 50 == 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
        }
        for (auto& p : posters) p.join();
        const int total = c.threads * c.posts;
        EXPECT_TRUE(waitFor([&] { return delivered.load() == total; }))
            << delivered.load() << " of " << total << " delivered: a wake-up was lost";
        if (!c.pauses) {
            // For 4 × 20000 posts, this allows at most 39999 wake-up writes.
            EXPECT_LT(loop.dispatcher().wakeUpWrites(), std::uint64_t(total) / 2)
                << "posts that come while one wake-up is pending write nothing";
        }
    }
}

TEST(PollDispatcher, TimersFireOnTheirThreadAsQtDefines) {
    struct Case {
        const char* name;
        // Sets timers up on the loop's thread; counts into `fired`, may stop itself.
        std::function<void(QObject*, std::atomic<int>& fired)> setUp;
        int atLeast, atMost;
        int waitMs;
    };
    const Case cases[] = {
        {"single shot",
         [](QObject* ctx, std::atomic<int>& fired) {
             QTimer::singleShot(20, ctx, [&fired] { ++fired; });
         },
         1, 1, 200},
        {"repeating, stopped in its own slot after three",
         [](QObject* ctx, std::atomic<int>& fired) {
             auto* t = new QTimer(ctx);
             QObject::connect(t, &QTimer::timeout, t, [t, &fired] {
                 if (++fired == 3) t->stop();
             });
             t->start(5);
         },
         3, 3, 200},
        {"stopped before it is due",
         [](QObject* ctx, std::atomic<int>& fired) {
             auto* t = new QTimer(ctx);
             t->setSingleShot(true);
             QObject::connect(t, &QTimer::timeout, t, [&fired] { ++fired; });
             t->start(30);
             // This single shot uses t as its context and stops t 25 ms before t is due, so fired
             // must stay 0.
             QTimer::singleShot(5, t, [t] { t->stop(); });
         },
         0, 0, 150},
        {"zero interval: on every pass",
         [](QObject* ctx, std::atomic<int>& fired) {
             auto* t = new QTimer(ctx);
             QObject::connect(t, &QTimer::timeout, t, [t, &fired] {
                 if (++fired == 100) t->stop();
             });
             // A zero-interval timer fires on every pass of the loop, so 100 firings must fit
             // within 500 ms.
             t->start(0);
         },
         100, 100, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> fired{0};
        std::atomic<bool> onThread{true};
        LoopThread loop;
        ASSERT_TRUE(loop.ok());
        QThread* self = QThread::currentThread();
        loop.post([&, ctx = loop.context()] {
            // self is the test thread, so this catches a post that ran outside the loop's thread.
            if (QThread::currentThread() == self) onThread = false;
            c.setUp(ctx, fired);
        });
        // A fixed sleep rather than waitFor is used, so that firings beyond atMost are also
        // caught.
        std::this_thread::sleep_for(std::chrono::milliseconds(c.waitMs));
        EXPECT_GE(fired.load(), c.atLeast);
        EXPECT_LE(fired.load(), c.atMost);
        EXPECT_TRUE(onThread.load());
    }
}

TEST(PollDispatcher, SocketNotifierFiresWhenItsDescriptorIsReadable) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::atomic<int> activations{0};
    std::atomic<bool> ready{false};
    auto owned = std::make_unique<LoopThread>();
    LoopThread& loop = *owned;
    ASSERT_TRUE(loop.ok());
    loop.post([&, ctx = loop.context()] {
        // The notifier is parented to ctx, so it is deleted with ctx on the loop's thread.
        auto* n = new QSocketNotifier(fds[0], QSocketNotifier::Read, ctx);
        QObject::connect(n, &QSocketNotifier::activated, n, [&, n] {
            char b;
            if (::read(fds[0], &b, 1) == 1) ++activations;
            if (activations == 2) n->setEnabled(false);
        });
        ready = true;
    });
    ASSERT_TRUE(waitFor([&] { return ready.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(activations.load(), 0) << "nothing to read yet";
    ASSERT_EQ(::write(fds[1], "a", 1), 1);
    EXPECT_TRUE(waitFor([&] { return activations.load() == 1; }));
    // The second activation reads "b" and disables the notifier, leaving "c" unread. The pipe
    // stays readable, so any further polling would fire again.
    ASSERT_EQ(::write(fds[1], "bc", 2), 2);
    EXPECT_TRUE(waitFor([&] { return activations.load() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(activations.load(), 2) << "a disabled notifier is not polled";
    // The thread and notifier are torn down before the descriptor they watch is closed.
    owned.reset();
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace tavrel
