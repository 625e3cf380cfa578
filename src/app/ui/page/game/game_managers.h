#pragma once

namespace tavrel {

class Windows3DModRepo;
class LocalAppsRepo;
class GamingManager;
class TavrelOta;
class WindowsAutoTask;

// The managers the game screens work with. Production passes the process-wide ones
// (production()); tests build real managers over their own fixtures. The store launchers
// are free functions of PlatformGameLauncher and need no entry here.
struct GameManagers {
    Windows3DModRepo& modRepo;
    LocalAppsRepo& localApps;
    GamingManager& gaming;
    TavrelOta& ota;
    WindowsAutoTask& autoTask;

    static GameManagers production();
};

// The managers the game pages of the router work with: production()'s, unless a test put
// its own in (nullptr puts production back).
GameManagers gameManagersForUi();
void setGameManagersForUiTesting(const GameManagers* managers);

}  // namespace tavrel
