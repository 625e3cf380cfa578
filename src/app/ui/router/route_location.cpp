/*
 * Splits a location string into a path and a map of percent-decoded query values. It also reads
 * the player's index and a game platform out of such values.
 */
#include "ui/router/route_location.h"

#include <QUrlQuery>

#include "utils/log/xlog.h"

namespace tavrel {

RouteLocation RouteLocation::parse(const QString& location) {
    RouteLocation out;
    const qsizetype mark = location.indexOf(QLatin1Char('?'));
    // The path is everything before the first '?'; "/game/detail?game_id=a%26b" gives path
    // "/game/detail" and game_id "a&b".
    out.path = mark < 0 ? location : location.left(mark);
    if (mark < 0) return out;
    // '+' stays a plus: only percent escapes are decoded.
    const QUrlQuery query(location.mid(mark + 1));
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        out.query.emplace(key, value);  // the first of repeated keys wins
    }
    return out;
}

const QString* RouteLocation::value(const QString& key) const {
    const auto it = query.find(key);
    // The returned pointer points into the map, so it stays valid only while this location lives.
    return it == query.end() ? nullptr : &it->second;
}

int routeIndexArgument(const RouteLocation& location) {
    const QString* text = location.value(QStringLiteral("index"));
    if (!text) return 0;
    bool ok = false;
    // "12" gives 12; "1.5" or "0x1" fail the base-10 parse and fall through to 0 with a warning.
    const int index = text->toInt(&ok, 10);
    if (ok) return index;
    TdLog::w(QStringLiteral("TavrelRouter"),
             QStringLiteral("index \"%1\" is not a decimal int, using 0").arg(*text));
    return 0;
}

GamePlatformType routePlatformArgument(const QString* text) {
    if (!text) return GamePlatformType::unknown;
    for (const auto value : {GamePlatformType::unknown, GamePlatformType::steam,
                             GamePlatformType::plorix, GamePlatformType::epic}) {
        // The value's name, after the printed form's "GamePlatformType.".
        const auto printed = enumName(value);
        // With no '.', find gives npos and npos + 1 wraps to 0, so the whole printed form is
        // compared.
        const auto name = printed.substr(printed.find('.') + 1);
        // The match is exact and case-sensitive.
        if (*text == QLatin1String(name.data(), qsizetype(name.size()))) return value;
    }
    return GamePlatformType::unknown;
}

}  // namespace tavrel
