/*
 * These tests pin down how Observable<T> notifies. Only a changed value notifies, and shared_ptr
 * values compare by pointer rather than by contents. Listeners added or removed during a round
 * follow fixed rules. A value set inside a listener is delivered after the round in progress, in
 * assignment order. A throwing listener leaves later notifications working. Subscriptions end with
 * their handle, with a QObject context, or safely after the observable is gone.
 */
#include "utils/observable.h"

#include <gtest/gtest.h>

#include <QObject>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace tavrel;

namespace {

// Starting at 1, the first and third assignments change nothing. Only 1→2 and 2→3 reach the
// listener, so seen ends as {2, 3}.
TEST(Observable, NotifiesOnlyOnChange) {
    Observable<int> value(1);
    std::vector<int> seen;
    auto sub = value.listen([&](const int& v) { seen.push_back(v); });
    value = 1;
    value = 2;
    value = 2;
    value = 3;
    EXPECT_EQ(seen, (std::vector<int>{2, 3}));
}

// The two freshly made vectors hold equal contents but are different pointers, so each notifies.
// Assigning a copy of the current shared_ptr compares equal and adds no call.
TEST(Observable, NewListAlwaysNotifiesEvenWhenEqual) {
    using List = std::shared_ptr<const std::vector<int>>;
    Observable<List> list(std::make_shared<const std::vector<int>>());
    int calls = 0;
    auto sub = list.listen([&](const List&) { ++calls; });
    list = std::make_shared<const std::vector<int>>(std::vector<int>{1});
    list = std::make_shared<const std::vector<int>>(std::vector<int>{1});
    EXPECT_EQ(calls, 2);
    list = List(list.value());  // the same list object again
    EXPECT_EQ(calls, 2);
}

// Listeners run in the order a, b, c. a cancels itself and b during the round for 1. b comes
// later, so it is skipped, while c still runs. For 2 only c is left, which is why one listener
// remains.
TEST(Observable, ListenerRemovingItselfAndAnotherDuringNotification) {
    Observable<int> value(0);
    std::vector<std::string> calls;
    Subscription a, b, c;
    a = value.listen([&](const int&) {
        calls.push_back("a");
        a.reset();  // itself
        b.reset();  // a later one: must not be called any more
    });
    b = value.listen([&](const int&) { calls.push_back("b"); });
    c = value.listen([&](const int&) { calls.push_back("c"); });
    value = 1;
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "c"}));
    value = 2;
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "c", "c"}));
    EXPECT_EQ(value.listenerCount(), 1u);
}

TEST(Observable, ListenerAddedDuringNotificationWaitsForNextChange) {
    Observable<int> value(0);
    std::vector<int> late;
    Subscription added;
    auto first = value.listen([&](const int&) {
        // The count check lets the nested listen happen only once. Without it, each later round
        // would add another listener.
        if (value.listenerCount() == 1) {
            added = value.listen([&](const int& v) { late.push_back(v); });
        }
    });
    value = 1;
    // A listener added during a round misses the value that round delivers and first hears the
    // next change, 2.
    EXPECT_TRUE(late.empty());
    value = 2;
    EXPECT_EQ(late, (std::vector<int>{2}));
}

// Listeners that change the observable or its listeners while being notified. Every
// assigned value reaches every listener once, in the order of assignment; a value set
// during a notification is delivered after the round in progress.
TEST(Observable, ReentrantChangesDuringNotification) {
    // Each case gets a fresh Fixture, so listeners capture f by reference and no state leaks
    // between cases.
    struct Fixture {
        Observable<int> value{0};
        std::vector<std::string> calls;
        Subscription subs[3];
        bool once = true;
        // A listener that records "<name><value>".
        Observable<int>::Listener record(const std::string& name) {
            // Captures this and a copy of name. The listener is only valid while its Fixture
            // lives.
            return [this, name](const int& v) { calls.push_back(name + std::to_string(v)); };
        }
    };
    struct Case {
        const char* name;
        std::function<void(Fixture&)> arrange;
        std::vector<int> sets;
        std::vector<std::string> expected;
    };
    // arrange installs the listeners, then each entry of sets is assigned from outside in order.
    // expected is the whole call log across all resulting rounds.
    const Case cases[] = {
        {"first listener sets a newer value: later listeners still see the earlier one first",
         [](Fixture& f) {
             f.subs[0] = f.value.listen([&f](const int& v) {
                 f.calls.push_back("a" + std::to_string(v));
                 if (v == 1) f.value = 2;
                 EXPECT_EQ(f.value.value(), 2);  // the newest value reads at once
             });
             f.subs[1] = f.value.listen(f.record("b"));
             f.subs[2] = f.value.listen(f.record("c"));
         },
         {1},
         {"a1", "b1", "c1", "a2", "b2", "c2"}},
        {"last listener sets two values in a row: both are delivered, in order",
         [](Fixture& f) {
             f.subs[0] = f.value.listen(f.record("a"));
             f.subs[1] = f.value.listen([&f](const int& v) {
                 f.calls.push_back("b" + std::to_string(v));
                 if (v == 1) {
                     f.value = 2;
                     f.value = 3;
                 }
             });
         },
         {1},
         {"a1", "b1", "a2", "b2", "a3", "b3"}},
        {"a chain of sets from inside notifications ends in order",
         [](Fixture& f) {
             f.subs[0] = f.value.listen([&f](const int& v) {
                 f.calls.push_back("a" + std::to_string(v));
                 if (v < 3) f.value = v + 1;
             });
             f.subs[1] = f.value.listen(f.record("b"));
         },
         {1},
         {"a1", "b1", "a2", "b2", "a3", "b3"}},
        {"a set back to the value being delivered is a change of its own",
         [](Fixture& f) {
             f.subs[0] = f.value.listen([&f](const int& v) {
                 f.calls.push_back("a" + std::to_string(v));
                 // std::exchange returns the old flag and clears it, so only the first call sets 2
                 // then 1. Without it, the re-delivered 1 would start the same two sets again
                 // forever.
                 if (std::exchange(f.once, false)) {
                     f.value = 2;
                     f.value = 1;
                 }
             });
             f.subs[1] = f.value.listen(f.record("b"));
         },
         {1},
         {"a1", "b1", "a2", "b2", "a1", "b1"}},
        {"a listener removed during a round is not called again, also for the queued value",
         [](Fixture& f) {
             f.subs[0] = f.value.listen([&f](const int& v) {
                 f.calls.push_back("a" + std::to_string(v));
                 if (v == 1) {
                     f.value = 2;
                     // c is cancelled during a1, before its turn, so c never runs, not for 1, the
                     // queued 2, or the outside 3.
                     f.subs[2].reset();
                 }
             });
             f.subs[1] = f.value.listen(f.record("b"));
             f.subs[2] = f.value.listen(f.record("c"));
         },
         {1, 3},
         {"a1", "b1", "a2", "b2", "a3", "b3"}},
        {"a listener added during a round is first called for the queued value",
         [](Fixture& f) {
             f.subs[0] = f.value.listen([&f](const int& v) {
                 f.calls.push_back("a" + std::to_string(v));
                 if (v == 1) {
                     // late joins during the round for 1. It sees the queued 2 but never 1.
                     f.subs[2] = f.value.listen(f.record("late"));
                     f.value = 2;
                 }
             });
             f.subs[1] = f.value.listen(f.record("b"));
         },
         {1},
         {"a1", "b1", "a2", "b2", "late2"}},
        {"a listener that removes itself and sets still lets the others see both values",
         [](Fixture& f) {
             f.subs[0] = f.value.listen(f.record("a"));
             f.subs[1] = f.value.listen([&f](const int& v) {
                 f.calls.push_back("b" + std::to_string(v));
                 // b cancels itself before setting v+10. The round for 1 still reaches c, and the
                 // round for 11 reaches only a and c.
                 f.subs[1].reset();
                 f.value = v + 10;
             });
             f.subs[2] = f.value.listen(f.record("c"));
         },
         {1},
         {"a1", "b1", "c1", "a11", "c11"}},
    };
    // SCOPED_TRACE tags any failure with the case name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.arrange(f);
        for (int v : c.sets) f.value = v;
        EXPECT_EQ(f.calls, c.expected);
    }
}

// thrower is first, so the throw ends the round for 1 before sub runs and sub never sees 1. The
// set of 5 still took effect as the value, yet its queued delivery is lost. Assigning 6 afterwards
// must notify normally, showing the failed round left nothing stuck.
TEST(Observable, ThrowingListenerDoesNotWedgeLaterNotifications) {
    Observable<int> value(0);
    std::vector<int> seen;
    auto thrower = value.listen([&](const int& v) {
        if (v == 1) {
            value = 5;  // queued, then dropped with the failed notification
            throw std::runtime_error("listener failed");
        }
    });
    auto sub = value.listen([&](const int& v) { seen.push_back(v); });
    EXPECT_THROW(value = 1, std::runtime_error);
    EXPECT_EQ(value.value(), 5);
    value = 6;
    EXPECT_EQ(seen, (std::vector<int>{6}));
}

TEST(Observable, SubscriptionEndsWithHandleOrContext) {
    Observable<int> value(0);
    int calls = 0;
    {
        // The Subscription handle ends at the closing brace, so the later set of 2 is not counted.
        auto sub = value.listen([&](const int&) { ++calls; });
        value = 1;
    }
    value = 2;
    EXPECT_EQ(calls, 1);

    auto* context = new QObject;
    // The returned handle is discarded. This listener's lifetime is tied to context alone, and
    // deleting it drops the count to zero.
    value.listen(context, [&](const int&) { ++calls; });
    value = 3;
    EXPECT_EQ(calls, 2);
    delete context;
    value = 4;
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(value.listenerCount(), 0u);
}

TEST(Observable, SubscriptionOutlivingObservableIsHarmless) {
    Subscription sub;
    {
        Observable<int> value(0);
        sub = value.listen([](const int&) {});
    }
    // The observable was destroyed while sub still held it.
    sub.reset();  // must not touch the destroyed observable
    SUCCEED();
}

}  // namespace
