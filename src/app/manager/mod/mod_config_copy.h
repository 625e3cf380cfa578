#pragma once

// Config files: the catalogue's config file copied to where the game reads it, the user's
// own file kept once before the first overwrite, and put back at uninstall while the app's
// copy is still there unchanged.

#include <QString>
#include <QStringList>
#include <vector>

namespace tavrel {

struct ConfigJob {
    QString gameName;
    QString source;        // the cached config file
    QString destBase;      // the base folder
    QStringList segments;  // the destination below it (contained)
    QString backupDir;     // where the user's own file is kept, once
};
// The config state code of each job: 0 copied, 1 no destination (a link on the way),
// 2 parent folder missing, 3 cached file missing, 4 copy failed.
std::vector<int> applyConfigFiles(const std::vector<ConfigJob>& jobs);
// At uninstall: puts the user's own file back (or removes the app's when there was none)
// while the destination still holds what the app copied; a file the user or the game
// changed since is kept. Then the backup goes. False when a file step failed.
bool restoreConfigFile(const ConfigJob& job);
// At start-up: the temporary files an interrupted copy left, found through the destination
// recorded beside each backup in the game's "config_backup" folder.
void clearConfigCopyLeftovers(const QString& gameDataDir);

}  // namespace tavrel
