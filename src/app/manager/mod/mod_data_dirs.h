#pragma once

// Where the app keeps its data of each game's mod: the cached archive and config files, the
// placement records both editions share, and the recoverable place for cleared files.

#include <QString>
#include <cstdint>
#include <functional>

#include "manager/mod/mod_placement.h"

namespace tavrel {

class ModDataDirs {
public:
    // `ownDataDir`: a folder of the app's data by name (WindowsUtils::getOwnDataDir);
    // `placementStore`: the shared placement records, local application data +
    // "\Tavrel\placements" when empty; `nowMs`: ms since the epoch.
    ModDataDirs(std::function<QString(const QString&)> ownDataDir, QString placementStore,
                std::function<std::int64_t()> nowMs);

    QString gameDataDir(std::int64_t gameId) const;
    QString placementStore() const;
    GamePlacements placementsOf(std::int64_t gameId) const;
    // Where files of the game that no record tells about are moved: the app's data,
    // "cleared\<gameId>\<date and time>".
    QString recoverDirOf(std::int64_t gameId) const;
    QString ownDataRoot() const;  // without a trailing separator

private:
    std::function<QString(const QString&)> _ownDataDir;
    QString _placementStore;
    std::function<std::int64_t()> _nowMs;
};

}  // namespace tavrel
