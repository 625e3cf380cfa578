#pragma once

#include <QCoroTask>

#include "manager/local_apps/windows_apps_interface.h"

namespace tavrel {

// Fetches the art of newly scanned games and merges it through the repository
// (LocalAppsRepo::mergeFetchedArt), which skips the merge when a newer scan has replaced
// the list meanwhile.
class WindowsGameConfigImageHelper {
public:
    virtual ~WindowsGameConfigImageHelper() = default;
    virtual QCoro::Task<> onLocalGameLoad(ScannedGames scan) = 0;
};

// Until the art fetch exists: completes at once and merges nothing.
class PlaceholderConfigImageHelper : public WindowsGameConfigImageHelper {
public:
    QCoro::Task<> onLocalGameLoad(ScannedGames) override { co_return; }
};

}  // namespace tavrel
