#pragma once

// The tests' way to the picture helper's backend step.

#include "manager/local_apps/backend_game_config_image_helper.h"

namespace tavrel {

class BackendGameConfigImageHelperTestPeer {
public:
    explicit BackendGameConfigImageHelperTestPeer(BackendGameConfigImageHelper& helper)
        : _helper(helper) {}

    QCoro::Task<bool> _loadConfigGameImage(ScannedGames scan) {
        return _helper._loadConfigGameImage(std::move(scan));
    }

private:
    BackendGameConfigImageHelper& _helper;
};

}  // namespace tavrel
