#pragma once

#include <optional>
#include <vector>

#include "manager/database/dao/windows_3d_media.h"
#include "ui/router/tavrel_router.h"

namespace tavrel {

struct PlayerRouteArgs {
    int index = 0;
    std::vector<Windows3DMedia> playlist;
};
// "index" (0 when absent or bad) and the playlist given as the extra object (a
// std::vector<Windows3DMedia>; anything else gives an empty list).
PlayerRouteArgs playerRouteArgs(const RouteArgs& args);

struct DetailRouteArgs {
    std::optional<QString> gameId;
    std::optional<QString> appId;
    GamePlatformType platform = GamePlatformType::unknown;
};
DetailRouteArgs detailRouteArgs(const RouteArgs& args);

}  // namespace tavrel
