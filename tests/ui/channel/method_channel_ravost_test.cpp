// MethodChannelRavost against a scripted monitor on the platform end of the engine's
// messenger: the "addGame" argument map and answers, and the status stream's reading of
// what the monitor sends.
#include "ui/channel/method_channel_ravost.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "support/qt_test_util.h"

using namespace tavrel;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using tavrel::test::runTask;
using tavrel::test::spinUntil;

namespace {

// Tells the scripted monitor how to answer: success answers a value, error answers code "busy",
// and none keeps the result in held without answering.
enum class MonitorAnswer { success, error, none };

// The monitor's end: records "addGame" calls and answers as told; hands out its event sink.
struct ScriptedMonitor {
    // The monitor's channel and event channel sit on the messenger's platform end; the channel
    // under test is built on appEnd() of the same messenger.
    engine::Messenger messenger;
    engine::MethodChannel channel{messenger.platformEnd(), "ravost"};
    engine::EventChannel events{messenger.platformEnd(), "ravost/event"};
    std::vector<engine::MethodCall> calls;
    MonitorAnswer answer = MonitorAnswer::success;
    // Set when the app side starts listening on "ravost/event"; the test pushes events through it.
    std::unique_ptr<engine::EventSink> sink;
    // Counts how many times the app side started listening, so a second subscription would show as
    // 2.
    int listens = 0;

    // With handleCalls false no method handler is set, and an addGame call comes back with the
    // code "not-implemented".
    explicit ScriptedMonitor(bool handleCalls = true) {
        if (handleCalls)
            channel.setMethodCallHandler([this](const engine::MethodCall& call,
                                                std::unique_ptr<engine::MethodResult> result) {
                calls.push_back(call);
                if (answer == MonitorAnswer::success) result->success(EncodableValue("ignored"));
                if (answer == MonitorAnswer::error) result->error("busy", std::string("try later"));
                // The unanswered result is kept so the test can drop it later.
                if (answer == MonitorAnswer::none) held = std::move(result);
            });
        events.setStreamHandler(std::make_shared<engine::StreamHandlerFunctions>(
            [this](const EncodableValue&, std::unique_ptr<engine::EventSink> s)
                -> std::optional<engine::StreamHandlerError> {
                ++listens;
                sink = std::move(s);
                return std::nullopt;
            },
            nullptr));
    }
    ~ScriptedMonitor() { messenger.shutdown(); }
    std::unique_ptr<engine::MethodResult> held;
};

// A well-formed status map. processId is 1 << 33 = 8589934592, too big for 32 bits, so the stream
// must read 64-bit integers. The default timestamp is a valid ISO 8601 text.
EncodableValue status(EncodableValue state, EncodableValue timestamp = "2024-05-01T10:00:00.000Z") {
    return EncodableMap{{"platform", 1},
                        {"gameId", "steam_570"},
                        {"state", std::move(state)},
                        {"processId", EncodableValue::integer(int64_t(1) << 33)},
                        {"timestamp", std::move(timestamp)}};
}

// Copies the valid status with state 4 and replaces a single key, so each row built with it breaks
// exactly one field.
EncodableValue statusWith(const char* key, EncodableValue value) {
    EncodableMap m = std::get<EncodableMap>(status(4).variant());
    m.insertOrAssign(EncodableValue(key), std::move(value));
    return m;
}

TEST(MethodChannelRavost, AddGameSendsTheArgumentMapAndReturnsTheAnswer) {
    ScriptedMonitor monitor;
    MethodChannelRavost ravost(monitor.messenger.appEnd());

    EXPECT_FALSE(runTask(ravost.addGame(3, QStringLiteral("epic_abc"), QString())));
    ASSERT_EQ(monitor.calls.size(), 1u);
    EXPECT_EQ(monitor.calls[0].method, "addGame");
    const auto& args = std::get<EncodableMap>(monitor.calls[0].arguments.variant());
    std::vector<std::string> keys;
    for (const auto& [k, v] : args) keys.push_back(std::get<std::string>(k.variant()));
    // The argument map must hold exactly these three keys, in this order.
    EXPECT_EQ(keys, (std::vector<std::string>{"platform", "gameId", "exeName"}));
    // platform is sent as a 32-bit integer; an int64 value would not compare equal here.
    EXPECT_EQ(*args.find("platform"), EncodableValue(int32_t(3)));
    EXPECT_EQ(*args.find("gameId"), EncodableValue("epic_abc"));
    EXPECT_EQ(*args.find("exeName"), EncodableValue(""));

    // From here the monitor answers with an error, whose code and message must reach the returned
    // error unchanged.
    monitor.answer = MonitorAnswer::error;
    auto error =
        runTask(ravost.addGame(1, QStringLiteral("steam_570"), QStringLiteral("dota2.exe")));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, QStringLiteral("busy"));
    EXPECT_EQ(error->message, QStringLiteral("try later"));
    EXPECT_EQ(*std::get<EncodableMap>(monitor.calls[1].arguments.variant()).find("exeName"),
              EncodableValue("dota2.exe"));
}

TEST(MethodChannelRavost, NoHandlerOrNoReplyIsAnErrorNotAHang) {
    {
        ScriptedMonitor monitor(/*handleCalls=*/false);
        MethodChannelRavost ravost(monitor.messenger.appEnd());
        const auto error = runTask(ravost.addGame(1, QStringLiteral("steam_1"), QString()));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, QStringLiteral("not-implemented"));
    }
    {
        ScriptedMonitor monitor;
        monitor.answer = MonitorAnswer::none;
        MethodChannelRavost ravost(monitor.messenger.appEnd());
        // The outer optional is set once the coroutine finishes; the inner one is the addGame
        // result, which must hold an error.
        std::optional<std::optional<RavostError>> out;
        // Named: the coroutine reads its captures through the closure, which must outlive it.
        auto call = [&]() -> QCoro::Task<> {
            out = co_await ravost.addGame(1, QStringLiteral("steam_1"), QString());
        };
        // The task is kept in a variable so the coroutine stays alive while the test spins.
        auto task = call();
        ASSERT_TRUE(spinUntil([&] { return monitor.held != nullptr; }));
        // The result is dropped unanswered and the messenger is shut down. addGame must then
        // finish with "no-reply" rather than wait for ever.
        monitor.held.reset();  // the monitor drops the call unanswered
        monitor.messenger.shutdown();
        ASSERT_TRUE(spinUntil([&] { return out.has_value(); }));
        ASSERT_TRUE(*out);
        EXPECT_EQ((*out)->code, QStringLiteral("no-reply"));
    }
}

TEST(MethodChannelRavost, TheStreamListensOnceAndEveryMalformedEventIsAnErrorThatDropsIt) {
    ScriptedMonitor monitor;
    MethodChannelRavost ravost(monitor.messenger.appEnd());
    std::vector<GameStatusEvent> events;
    std::vector<QString> errors;
    GameStatusStream& stream = ravost.onAllGameStatusStream();
    auto sub = stream.listen({[&](const GameStatusEvent& e) { events.push_back(e); },
                              [&](const QString& e) { errors.push_back(e); }});
    EXPECT_EQ(&ravost.onAllGameStatusStream(), &stream);
    // Events can be pushed only after the app side has listened and the monitor holds the sink.
    ASSERT_TRUE(spinUntil([&] { return monitor.sink != nullptr; }));

    // Each row is one malformed event and a piece of the error text it must cause. The last row
    // shows that a single bad entry drops the whole event, good entry included.
    const struct {
        const char* name;
        EncodableValue event;
        const char* errorPart;
    } rows[] = {
        {"a list", EncodableList{status(5)}, "an event must be a map"},
        {"a text", "steam_570", "an event must be a map"},
        {"null", EncodableValue(), "an event must be a map"},
        {"an integer key", EncodableMap{{1, status(5)}}, "an event key must be a text"},
        {"a value that is no map", EncodableMap{{"steam_570", 5}}, "a status must be a map"},
        {"platform as text", EncodableMap{{"k", statusWith("platform", "1")}}, "platform must be"},
        {"gameId a number", EncodableMap{{"k", statusWith("gameId", 570)}}, "gameId must be"},
        {"state 7", EncodableMap{{"k", status(7)}}, "state 7 is not a GameState index"},
        {"state a double", EncodableMap{{"k", status(4.0)}}, "state must be an integer"},
        {"processId a text", EncodableMap{{"k", statusWith("processId", "9")}},
         "processId must be"},
        {"timestamp a number", EncodableMap{{"k", status(4, 12)}}, "timestamp must be a text"},
        {"timestamp no date", EncodableMap{{"k", status(4, "soon")}}, "not an ISO 8601"},
        {"a bad entry beside a good one",
         EncodableMap{{"steam_570", status(5)}, {"steam_1", status(-1)}}, "steam_1: state -1"},
    };
    // Every malformed row goes first, then a sink error, then the only valid event. Waiting for
    // that event therefore means all errors before it have arrived, in order.
    for (const auto& row : rows) monitor.sink->success(row.event);
    monitor.sink->error("boom", std::string("monitor failed"));
    monitor.sink->success(EncodableMap{{"steam_570", status(4)}, {"epic_abc", status(5)}});
    ASSERT_TRUE(spinUntil([&] { return !events.empty(); }));

    // One error per row plus one for the sink error, which is passed on as "code: message".
    ASSERT_EQ(errors.size(), std::size(rows) + 1);
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_TRUE(errors[i].contains(QString::fromUtf8(rows[i].errorPart)))
            << errors[i].toStdString();
    }
    EXPECT_EQ(errors.back(), QStringLiteral("boom: monitor failed"));
    ASSERT_EQ(events.size(), 1u);
    // Entries keep the map's order. State 4 reads as gameRunning and 5 as gameExited.
    ASSERT_EQ(events[0].size(), 2);
    EXPECT_EQ(events[0][0].first, QStringLiteral("steam_570"));
    EXPECT_EQ(events[0][0].second.state, GameState::gameRunning);
    EXPECT_EQ(events[0][1].first, QStringLiteral("epic_abc"));
    EXPECT_EQ(events[0][1].second.state, GameState::gameExited);
    EXPECT_EQ(monitor.listens, 1);
}

}  // namespace
