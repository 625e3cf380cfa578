#include "utils/observable.h"

#include <gtest/gtest.h>

#include <QObject>

#include <memory>
#include <vector>

using namespace tavrel;

namespace {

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
        if (value.listenerCount() == 1) {
            added = value.listen([&](const int& v) { late.push_back(v); });
        }
    });
    value = 1;
    EXPECT_TRUE(late.empty());
    value = 2;
    EXPECT_EQ(late, (std::vector<int>{2}));
}

TEST(Observable, SubscriptionEndsWithHandleOrContext) {
    Observable<int> value(0);
    int calls = 0;
    {
        auto sub = value.listen([&](const int&) { ++calls; });
        value = 1;
    }
    value = 2;
    EXPECT_EQ(calls, 1);

    auto* context = new QObject;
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
    sub.reset();  // must not touch the destroyed observable
    SUCCEED();
}

}  // namespace
