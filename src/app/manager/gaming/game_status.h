#pragma once

// The game-process monitor's view of one game, as its event stream delivers it.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>
#include <string_view>
#include <utility>

namespace tavrel {

// The monitor's process states; events carry the index.
enum class GameState {
    notStarted,
    platformStarting,
    platformRunning,
    gameStarting,
    gameRunning,
    gameExited
};

constexpr std::string_view enumName(GameState v) {
    constexpr std::string_view names[] = {"GameState.notStarted",      "GameState.platformStarting",
                                          "GameState.platformRunning", "GameState.gameStarting",
                                          "GameState.gameRunning",     "GameState.gameExited"};
    return names[static_cast<int>(v)];
}

// A map as a channel delivers it, its entries in the order sent (QVariantMap would sort
// them by key) and its keys of any kind.
using ChannelMap = QList<std::pair<QVariant, QVariant>>;

// The entries of a map value: a ChannelMap as it is, a QVariantMap or QVariantHash in its
// own order; nothing for any other value.
std::optional<ChannelMap> channelMapOf(const QVariant& value);
// The value under a text key, or null when there is none.
const QVariant* findIn(const ChannelMap& map, QStringView key);

struct GameStatus {
    GameState state = GameState::notStarted;
    QDateTime timestamp;

    // One entry of an event. Every field's type is checked ("platform" an integer, "gameId"
    // a text, "state" an integer from 0 to 5, "processId" an integer, absent or null,
    // "timestamp" an ISO 8601 date and time); only the state and the time are kept. On a
    // bad entry the result is empty and `error` says why.
    static std::optional<GameStatus> fromMap(const QVariant& value, QString& error);

    bool operator==(const GameStatus&) const = default;
};

// One event of the stream: the monitor's keys with their status, in the order sent.
using GameStatusEvent = QList<std::pair<QString, GameStatus>>;

// A whole event, or why it was refused: the event must be a map from text keys to maps,
// and every entry must read (GameStatus::fromMap). One bad entry refuses the whole event.
struct ParsedGameStatusEvent {
    std::optional<GameStatusEvent> event;
    QString error;
};
ParsedGameStatusEvent _parseGameStatusMap(const QVariant& event);

}  // namespace tavrel

Q_DECLARE_METATYPE(tavrel::ChannelMap)
