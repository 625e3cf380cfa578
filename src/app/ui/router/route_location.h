#pragma once

#include <QString>
#include <map>

#include "utils/struct/game_enums.h"

namespace tavrel {

// A location of the full edition: a path and its query, the values percent-decoded (cards
// encode ids that hold & # + % or a space).
struct RouteLocation {
    QString path;
    std::map<QString, QString> query;

    static RouteLocation parse(const QString& location);
    // The value of `key`, or none.
    const QString* value(const QString& key) const;
};

// The start index of the player: a decimal int, 0 when absent; anything else (not decimal,
// out of the int range) reads 0 with a logged warning.
int routeIndexArgument(const RouteLocation& location);

// The platform whose name equals the text exactly, else unknown.
GamePlatformType routePlatformArgument(const QString* text);

}  // namespace tavrel
