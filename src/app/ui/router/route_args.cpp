/*
 * Turns a route's decoded location and extra object into typed arguments for the player and detail
 * pages.
 */
#include "ui/router/route_args.h"

namespace tavrel {

PlayerRouteArgs playerRouteArgs(const RouteArgs& args) {
    PlayerRouteArgs out;
    out.index = routeIndexArgument(args.location);
    // The pointer form of any_cast gives null on a type mismatch, so any other extra leaves the
    // playlist empty.
    if (const auto* list = std::any_cast<std::vector<Windows3DMedia>>(&args.extra)) {
        out.playlist = *list;
    }
    return out;
}

DetailRouteArgs detailRouteArgs(const RouteArgs& args) {
    DetailRouteArgs out;
    // An id is set whenever its key is present, even when the value is empty.
    if (const QString* v = args.location.value(QStringLiteral("game_id"))) out.gameId = *v;
    if (const QString* v = args.location.value(QStringLiteral("app_id"))) out.appId = *v;
    out.platform = routePlatformArgument(args.location.value(QStringLiteral("platform")));
    return out;
}

}  // namespace tavrel
