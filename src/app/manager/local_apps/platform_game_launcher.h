#pragma once

#include <QCoroTask>
#include <QString>

namespace tavrel {

// Opens a game's store page in the launcher's client when it is installed, else on its web
// store. Ids come from the catalogue and go into shell-opened addresses, so a malformed one
// opens nothing (logged, false). Log tag "PlatformGameLauncher".
class PlatformGameLauncher {
public:
    PlatformGameLauncher() = delete;

    static QCoro::Task<bool> launchSteamShop(QString appId);
    static QCoro::Task<bool> launchEpicShop(QString slug);
    static QCoro::Task<bool> launchPlorixShop(QString gameId);

    static QString steamWebStore();
    static QString epicWebStore();
    static QString plorixWebStore();
};

}  // namespace tavrel
