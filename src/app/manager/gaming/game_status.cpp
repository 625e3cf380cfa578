/*
 * Checks and reads monitor status events that arrive as loosely typed QVariant maps. channelMapOf
 * turns a map value into an ordered list of entries, and findIn looks up text keys in it.
 * GameStatus::fromMap checks each field of one entry in a fixed order and stops at the first bad
 * one. _parseGameStatusMap applies that check to every entry of an event. Refusals return no value
 * plus a message rather than throwing.
 */
#include "manager/gaming/game_status.h"

#include <QHash>
#include <QMetaType>

namespace tavrel {

namespace {

// Only the four integer meta-types count, so a double, a bool or a numeric string such as "3" is
// refused.
bool isInteger(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

bool isNull(const QVariant& v) { return !v.isValid() || v.typeId() == QMetaType::Nullptr; }

QString typeOf(const QVariant* v) {
    // A missing key and a null value both read as "null" in error messages.
    if (!v || isNull(*v)) return QStringLiteral("null");
    return QString::fromLatin1(v->metaType().name());
}

// An ISO 8601 date and time: a date alone, or with a time ('T' or a space between) to the
// millisecond, with or without an offset ("Z", "+01:00"). A text that is not one of these
// is refused, not read as far as it goes.
std::optional<QDateTime> parseIsoDateTime(const QString& text) {
    const QString t = text.trimmed();
    // Any leading or trailing whitespace makes t differ from text, so such a text is refused
    // rather than trimmed.
    if (t.isEmpty() || t != text) return std::nullopt;
    QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    // "YYYY-MM-DD hh:mm:ss" fails the first parse. Index 10 is then the space, which is swapped
    // for 'T' and parsed again.
    if (!dt.isValid() && t.size() > 10 && t.at(10) == u' ') {
        QString withT = t;
        withT[10] = u'T';
        dt = QDateTime::fromString(withT, Qt::ISODateWithMs);
    }
    if (!dt.isValid()) return std::nullopt;
    return dt;
}

}  // namespace

std::optional<ChannelMap> channelMapOf(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<ChannelMap>()) return value.value<ChannelMap>();
    ChannelMap out;
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap m = value.toMap();
        // QVariantMap iterates in key order and QVariantHash in hash order, so only a ChannelMap
        // keeps the order in which entries were sent.
        for (auto it = m.begin(); it != m.end(); ++it) out.append({QVariant(it.key()), it.value()});
        return out;
    }
    if (value.typeId() == QMetaType::QVariantHash) {
        const QVariantHash m = value.toHash();
        for (auto it = m.begin(); it != m.end(); ++it) out.append({QVariant(it.key()), it.value()});
        return out;
    }
    return std::nullopt;
}

const QVariant* findIn(const ChannelMap& map, QStringView key) {
    // A linear search that returns the first text key equal to key. Entries whose key is not a
    // QString are skipped.
    for (const auto& [k, v] : map)
        if (k.typeId() == QMetaType::QString && k.toString() == key) return &v;
    return nullptr;
}

std::optional<GameStatus> GameStatus::fromMap(const QVariant& value, QString& error) {
    const auto map = channelMapOf(value);
    if (!map) {
        error = QStringLiteral("a status must be a map, not %1").arg(typeOf(&value));
        return std::nullopt;
    }
    const QVariant* platform = findIn(*map, u"platform");
    if (!platform || !isInteger(*platform)) {
        error = QStringLiteral("platform must be an integer, not %1").arg(typeOf(platform));
        return std::nullopt;
    }
    const QVariant* gameId = findIn(*map, u"gameId");
    if (!gameId || gameId->typeId() != QMetaType::QString) {
        error = QStringLiteral("gameId must be a text, not %1").arg(typeOf(gameId));
        return std::nullopt;
    }
    const QVariant* state = findIn(*map, u"state");
    if (!state || !isInteger(*state)) {
        error = QStringLiteral("state must be an integer, not %1").arg(typeOf(state));
        return std::nullopt;
    }
    const qlonglong index = state->toLongLong();
    // A ULongLong state is refused whatever its value, and a state of 6 gives "state 6 is not a
    // GameState index (0 to 5)".
    if (state->typeId() == QMetaType::ULongLong || index < 0 || index > 5) {
        error = QStringLiteral("state %1 is not a GameState index (0 to 5)").arg(state->toString());
        return std::nullopt;
    }
    const QVariant* processId = findIn(*map, u"processId");
    // An absent processId is accepted, like a null one.
    if (processId && !isNull(*processId) && !isInteger(*processId)) {
        error =
            QStringLiteral("processId must be an integer or null, not %1").arg(typeOf(processId));
        return std::nullopt;
    }
    const QVariant* timestamp = findIn(*map, u"timestamp");
    if (!timestamp || timestamp->typeId() != QMetaType::QString) {
        error = QStringLiteral("timestamp must be a text, not %1").arg(typeOf(timestamp));
        return std::nullopt;
    }
    const auto time = parseIsoDateTime(timestamp->toString());
    if (!time) {
        error = QStringLiteral("timestamp \"%1\" is not an ISO 8601 date and time")
                    .arg(timestamp->toString());
        return std::nullopt;
    }
    // platform, gameId and processId are only checked, and the result keeps just the state and the
    // time.
    return GameStatus{static_cast<GameState>(index), *time};
}

ParsedGameStatusEvent _parseGameStatusMap(const QVariant& event) {
    const auto map = channelMapOf(event);
    if (!map)
        return {std::nullopt, QStringLiteral("an event must be a map, not %1").arg(typeOf(&event))};
    GameStatusEvent out;
    out.reserve(map->size());
    for (const auto& [key, value] : *map) {
        if (key.typeId() != QMetaType::QString)
            return {std::nullopt,
                    QStringLiteral("an event key must be a text, not %1").arg(typeOf(&key))};
        QString why;
        auto status = GameStatus::fromMap(value, why);
        // The first bad entry refuses the whole event, and its key prefixes the reason, as in
        // "key: state must be an integer, not QString".
        if (!status) return {std::nullopt, key.toString() + QStringLiteral(": ") + why};
        out.append({key.toString(), *status});
    }
    return {std::move(out), QString()};
}

}  // namespace tavrel
