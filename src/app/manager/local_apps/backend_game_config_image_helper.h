#pragma once

#include <QString>
#include <functional>

#include "manager/local_apps/custom_app_info_api.h"
#include "manager/local_apps/windows_game_config_image_helper.h"

namespace tavrel {

class LocalAppsRepo;

// Asks the backend for the configured tile and background pictures of the scanned launcher
// games and stores them with the games. Log tag "LocalAppsRepo". Started without waiting;
// catches and logs every failure.
class BackendGameConfigImageHelper : public WindowsGameConfigImageHelper {
public:
    BackendGameConfigImageHelper(LocalAppsRepo& repo, CustomAppInfoApi& api,
                                 std::function<std::int64_t()> nowMs = {});

    QCoro::Task<> onLocalGameLoad(ScannedGames scan) override;

    // "steam", "epic", "plorix" for types 3, 4, 5; "" otherwise.
    static QString platformWord(std::int64_t platformType);

    bool _lastLoadConfigGameImageSuccess = false;
    std::int64_t _lastLoadConfigGameImageTimestamp = 0;

private:
    friend class BackendGameConfigImageHelperTestPeer;

    // True, or false when the backend call failed.
    QCoro::Task<bool> _loadConfigGameImage(ScannedGames scan);

    LocalAppsRepo& _repo;
    CustomAppInfoApi& _api;
    std::function<std::int64_t()> _nowMs;
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

}  // namespace tavrel
