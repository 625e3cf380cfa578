/*
 * Supplies the game screens' managers: either the process-wide singletons or a set a test has
 * installed. The test set lives in a function-local static optional, and gameManagersForUi reads
 * it on every call, so installing or clearing it takes effect at the next page built.
 */
#include "ui/page/game/game_managers.h"

#include <optional>

#include "manager/auto_task/windows_auto_task.h"
#include "manager/gaming/gaming_manager.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "manager/ota/tavrel_ota.h"

namespace tavrel {

GameManagers GameManagers::production() {
    return GameManagers{Windows3DModRepo::getInstance(), LocalAppsRepo::getInstance(),
                        GamingManager::getInstance(), TavrelOta::getInstance(),
                        WindowsAutoTask::getInstance()};
}

namespace {
std::optional<GameManagers>& testManagers() {
    // A function-local static is created on first use, so it is ready even when a test sets it
    // before any other call.
    static std::optional<GameManagers> managers;
    return managers;
}
}  // namespace

GameManagers gameManagersForUi() {
    if (const auto& m = testManagers()) return *m;
    return GameManagers::production();
}

void setGameManagersForUiTesting(const GameManagers* managers) {
    if (managers)
        testManagers().emplace(*managers);
    else
        testManagers().reset();
}

}  // namespace tavrel
