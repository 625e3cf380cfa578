// The monitor's status events as the logic reads them: GameStatus::fromMap and the event
// parser on channel maps, the status stream's delivery, and the Ravost facade.
#include "manager/gaming/game_status.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <optional>
#include <vector>

#include "fake_ravost.h"
#include "manager/gaming/ravost.h"
#include "support/log_capture.h"
#include "support/qt_test_util.h"

using namespace tavrel;
using tavrel::test::runTask;

namespace {

// An ordered channel map from text keys, as the channel hands them over.
QVariant cmap(std::initializer_list<std::pair<QVariant, QVariant>> entries) {
    // Wrapped in a QVariant so the parser receives the map in the same form the channel delivers
    // it.
    return QVariant::fromValue(ChannelMap(entries));
}

// processId is an invalid QVariant, which stands for null. The default timestamp is in UTC with
// milliseconds.
QVariant entry(QVariant state, QVariant timestamp = QStringLiteral("2024-05-01T10:00:00.000Z")) {
    return cmap({{QStringLiteral("platform"), 1},
                 {QStringLiteral("gameId"), QStringLiteral("steam_570")},
                 {QStringLiteral("state"), state},
                 {QStringLiteral("processId"), QVariant()},
                 {QStringLiteral("timestamp"), timestamp}});
}

// The entry with one field replaced (an invalid QVariant in `value` removes it).
QVariant entryWith(const QString& key, std::optional<QVariant> value) {
    // Starts from a good entry in state 4.
    ChannelMap m = entry(4).value<ChannelMap>();
    for (auto it = m.begin(); it != m.end(); ++it) {
        if (it->first.toString() != key) continue;
        if (value)
            it->second = *value;
        else
            m.erase(it);
        return QVariant::fromValue(m);
    }
    // If the key is missing it is appended. With nullopt the appended value is an invalid
    // QVariant, a null field.
    m.append({key, value.value_or(QVariant())});
    return QVariant::fromValue(m);
}

QDateTime utc(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

// Three entries keep the order in which they were sent, and each has its state and time parsed.
TEST(GameStatusEvents, AGoodEventKeepsItsKeysInTheOrderSentWithStateAndTime) {
    const auto parsed = _parseGameStatusMap(cmap({
        {QStringLiteral("steam_2"), entry(4, QStringLiteral("2024-05-01T12:00:00+02:00"))},
        {QStringLiteral("epic_abc"), entry(5)},
        {QStringLiteral("plorix_1"), entry(0, QStringLiteral("2024-05-01 10:00:00.250"))},
    }));
    ASSERT_TRUE(parsed.event) << parsed.error.toStdString();
    const GameStatusEvent& e = *parsed.event;
    ASSERT_EQ(e.size(), 3);
    EXPECT_EQ(e[0].first, QStringLiteral("steam_2"));
    EXPECT_EQ(e[1].first, QStringLiteral("epic_abc"));
    EXPECT_EQ(e[2].first, QStringLiteral("plorix_1"));
    EXPECT_EQ(e[0].second.state, GameState::gameRunning);
    EXPECT_EQ(e[1].second.state, GameState::gameExited);
    EXPECT_EQ(e[2].second.state, GameState::notStarted);
    // 12:00 at +02:00 is 10:00 UTC, so the milliseconds since epoch are compared rather than the
    // text.
    EXPECT_EQ(e[0].second.timestamp.toMSecsSinceEpoch(),
              utc("2024-05-01T10:00:00Z").toMSecsSinceEpoch());
    // A space between date and time is accepted, and the .250 fraction is kept.
    EXPECT_EQ(e[2].second.timestamp.time().msec(), 250);
    // enumName prefixes the value with the type name and a dot.
    EXPECT_EQ(enumName(e[1].second.state), "GameState.gameExited");
}

// Every row must pass both GameStatus::fromMap alone and the whole-event parser.
TEST(GameStatusEvents, FieldsOfEveryAllowedKind) {
    const struct {
        const char* name;
        QVariant entry;
    } rows[] = {
        {"64-bit integers", entryWith(QStringLiteral("state"), QVariant(qlonglong(3)))},
        {"processId absent", entryWith(QStringLiteral("processId"), std::nullopt)},
        {"processId an integer", entryWith(QStringLiteral("processId"), 4242)},
        {"processId 64-bit", entryWith(QStringLiteral("processId"), QVariant(qlonglong(1) << 40))},
        {"a date alone", entryWith(QStringLiteral("timestamp"), QStringLiteral("2024-05-01"))},
        {"no offset",
         entryWith(QStringLiteral("timestamp"), QStringLiteral("2024-05-01T10:00:00"))},
        {"extra fields", entryWith(QStringLiteral("exeName"), QStringLiteral("a.exe"))},
        {"a QVariantMap",
         QVariantMap{{QStringLiteral("platform"), 3},
                     {QStringLiteral("gameId"), QStringLiteral("epic_abc")},
                     {QStringLiteral("state"), 1},
                     {QStringLiteral("timestamp"), QStringLiteral("2024-05-01T10:00:00Z")}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QString why;
        // why receives the reason only on failure, so it is printed only when the expectation
        // fails.
        EXPECT_TRUE(GameStatus::fromMap(row.entry, why)) << why.toStdString();
        const auto parsed = _parseGameStatusMap(cmap({{QStringLiteral("k"), row.entry}}));
        EXPECT_TRUE(parsed.event) << parsed.error.toStdString();
    }
}

// Each row must give no event and an error containing its fragment. Errors in an entry are
// prefixed with that entry's key, as in "k: ".
TEST(GameStatusEvents, AnyMalformedPartRefusesTheWholeEvent) {
    // good is a valid entry, used to show that one good part cannot save an event.
    const QVariant good = entry(5);
    const struct {
        const char* name;
        QVariant event;
        const char* errorPart;
    } rows[] = {
        {"not a map: a list", QVariantList{good}, "an event must be a map"},
        {"not a map: a text", QStringLiteral("steam_570"), "an event must be a map"},
        {"not a map: null", QVariant(), "an event must be a map"},
        {"a key that is no text", cmap({{1, good}}), "an event key must be a text"},
        {"a value that is no map", cmap({{QStringLiteral("k"), 5}}), "k: a status must be a map"},
        {"no platform",
         cmap({{QStringLiteral("k"), entryWith(QStringLiteral("platform"), std::nullopt)}}),
         "platform must be an integer"},
        {"platform a double",
         cmap({{QStringLiteral("k"), entryWith(QStringLiteral("platform"), 1.0)}}),
         "platform must be an integer"},
        {"platform a bool",
         cmap({{QStringLiteral("k"), entryWith(QStringLiteral("platform"), true)}}),
         "platform must be an integer"},
        {"gameId a number", cmap({{QStringLiteral("k"), entryWith(QStringLiteral("gameId"), 570)}}),
         "gameId must be a text"},
        {"no gameId",
         cmap({{QStringLiteral("k"), entryWith(QStringLiteral("gameId"), std::nullopt)}}),
         "gameId must be a text"},
        {"state 7", cmap({{QStringLiteral("k"), entry(7)}}), "state 7 is not a GameState index"},
        {"state -1", cmap({{QStringLiteral("k"), entry(-1)}}), "state -1 is not a GameState index"},
        {"state as text", cmap({{QStringLiteral("k"), entry(QStringLiteral("4"))}}),
         "state must be an integer"},
        {"state a double", cmap({{QStringLiteral("k"), entry(4.0)}}), "state must be an integer"},
        {"no state",
         cmap({{QStringLiteral("k"), entryWith(QStringLiteral("state"), std::nullopt)}}),
         "state must be an integer"},
        {"processId a text",
         cmap(
             {{QStringLiteral("k"), entryWith(QStringLiteral("processId"), QStringLiteral("12"))}}),
         "processId must be an integer or null"},
        {"processId a double",
         cmap({{QStringLiteral("k"), entryWith(QStringLiteral("processId"), 12.5)}}),
         "processId must be an integer or null"},
        {"no timestamp",
         cmap({{QStringLiteral("k"), entryWith(QStringLiteral("timestamp"), std::nullopt)}}),
         "timestamp must be a text"},
        {"timestamp a number", cmap({{QStringLiteral("k"), entry(4, 1714557600000LL)}}),
         "timestamp must be a text"},
        {"timestamp not a date",
         cmap({{QStringLiteral("k"), entry(4, QStringLiteral("yesterday"))}}),
         "is not an ISO 8601 date and time"},
        {"timestamp month 13",
         cmap({{QStringLiteral("k"), entry(4, QStringLiteral("2024-13-01T00:00:00Z"))}}),
         "is not an ISO 8601 date and time"},
        {"timestamp empty", cmap({{QStringLiteral("k"), entry(4, QString())}}),
         "is not an ISO 8601 date and time"},
        {"timestamp padded",
         cmap({{QStringLiteral("k"), entry(4, QStringLiteral(" 2024-05-01T10:00:00Z"))}}),
         "is not an ISO 8601 date and time"},
        {"one bad entry after a good one",
         cmap({{QStringLiteral("good"), good}, {QStringLiteral("bad"), entry(6)}}), "bad: state 6"},
    };
    // The last row shows that a bad entry refuses the whole event even when it follows a good one.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto parsed = _parseGameStatusMap(row.event);
        EXPECT_FALSE(parsed.event);
        EXPECT_TRUE(parsed.error.contains(QString::fromUtf8(row.errorPart)))
            << parsed.error.toStdString();
    }
}

// A refused event goes to each listener's error callback, and the stream keeps delivering after
// it. The second listener has no error callback and still receives the good event.
TEST(GameStatusStream, ABadEventIsAnErrorOfTheStreamAndLaterEventsStillArrive) {
    GameStatusStream stream;
    std::vector<GameStatusEvent> events;
    std::vector<QString> errors;
    auto first = stream.listen({[&](const GameStatusEvent& e) { events.push_back(e); },
                                [&](const QString& e) { errors.push_back(e); }});
    int second = 0;
    auto other = stream.listen({[&](const GameStatusEvent&) { ++second; }, nullptr});

    // State 7 is out of range, so this event is refused. The next event, in state 5, is delivered.
    stream.addRawEvent(cmap({{QStringLiteral("steam_1"), entry(7)}}));
    stream.addRawEvent(cmap({{QStringLiteral("steam_1"), entry(5)}}));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("state 7")));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0][0].second.state, GameState::gameExited);
    EXPECT_EQ(second, 1);

    // A listener that cancels a later one while being called: the later one is skipped.
    GameStatusStream s2;
    int victimCalls = 0;
    Subscription victim;
    // While it is being called, the canceller resets the later subscription. The stream then skips
    // that listener and drops it from the count.
    auto canceller = s2.listen({[&](const GameStatusEvent&) { victim.reset(); }, nullptr});
    victim = s2.listen({[&](const GameStatusEvent&) { ++victimCalls; }, nullptr});
    s2.addEvent({});
    EXPECT_EQ(victimCalls, 0);
    EXPECT_EQ(s2.listenerCount(), 1u);
}

using test::FakeRavost;
using test::InstalledPlatform;

// With no platform installed, addGame resolves to the "no-platform" error, and listening to the
// stream works but delivers nothing.
TEST(RavostFacade, ForwardsToTheInstalledPlatformAndFailsClearlyWithoutOne) {
    {
        // This test depends on no earlier test leaving a platform installed.
        ASSERT_EQ(RavostPlatform::instance(), nullptr);
        const auto error = runTask(Ravost::addGame(1, QStringLiteral("steam_1"), QString()));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, QStringLiteral("no-platform"));
        int heard = 0;
        auto sub = Ravost::onAllGameStatusStream().listen({[&](auto&) { ++heard; }, nullptr});
        EXPECT_EQ(heard, 0);
    }
    FakeRavost fake;
    // The guard resets the instance to null when it leaves scope, so later tests start without a
    // platform.
    InstalledPlatform installed(&fake);
    fake.answer = RavostError{QStringLiteral("busy"), QStringLiteral("try later")};
    const auto error = runTask(Ravost::addGame(3, QStringLiteral("epic_abc"), QString()));
    ASSERT_TRUE(error);
    // toString joins the code and the message with ": ".
    EXPECT_EQ(error->toString(), QStringLiteral("busy: try later"));
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].platform, 3);
    EXPECT_EQ(fake.calls[0].gameId, QStringLiteral("epic_abc"));
    EXPECT_EQ(fake.calls[0].exeName, QString());
    // With no answer set, addGame resolves to an empty optional, which means success.
    fake.answer.reset();
    EXPECT_FALSE(
        runTask(Ravost::addGame(1, QStringLiteral("steam_570"), QStringLiteral("dota2.exe"))));
}

// listenAllGameStatus logs each stream error as a warning under the given tag and keeps the
// subscription, so the next good event with two entries still arrives.
TEST(RavostFacade, AStreamErrorIsLoggedAndTheSubscriptionStays) {
    FakeRavost fake;
    InstalledPlatform installed(&fake);
    test::LogCapture log;
    std::vector<GameStatusEvent> events;
    auto sub = Ravost::listenAllGameStatus(QStringLiteral("GamingManager"),
                                           [&](const GameStatusEvent& e) { events.push_back(e); });
    fake.stream.addRawEvent(cmap({{QStringLiteral("steam_1"), entry(7)}}));
    fake.stream.addRawEvent(
        cmap({{QStringLiteral("steam_1"), entry(4)}, {QStringLiteral("steam_2"), entry(5)}}));
    const QStringList warnings =
        log.messages(QStringLiteral("WARNING"), QStringLiteral("GamingManager"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(
        warnings[0].startsWith(QStringLiteral("onGameStatusStream error= steam_1: state 7")))
        << warnings[0].toStdString();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].size(), 2);
    // Subscribing asked the platform for its stream once.
    EXPECT_EQ(fake.streamRequests, 1);
}

}  // namespace
