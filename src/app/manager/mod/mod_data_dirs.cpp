/*
 * Resolves where the app keeps each game's mod data. Folder names go through the injected
 * _ownDataDir, and the clock for recover folders comes from _nowMs. A per-game folder is
 * "mod_<id>", and placementsOf bundles it with the store and the data root.
 */
#include "manager/mod/mod_data_dirs.h"

#include <QDateTime>
#include <QTimeZone>
#include <utility>

#include "utils/windows_api.h"
#include "utils/windows_utils.h"

namespace tavrel {

ModDataDirs::ModDataDirs(std::function<QString(const QString&)> ownDataDir, QString placementStore,
                         std::function<std::int64_t()> nowMs)
    : _ownDataDir(std::move(ownDataDir)),
      _placementStore(std::move(placementStore)),
      _nowMs(std::move(nowMs)) {}

QString ModDataDirs::gameDataDir(std::int64_t gameId) const {
    return _ownDataDir(QStringLiteral("mod_") + QString::number(gameId));
}

// An explicit store wins. Otherwise the local application data folder is used when it is a valid
// drive path, else the app's data root + "\placements".
QString ModDataDirs::placementStore() const {
    if (!_placementStore.isEmpty()) return _placementStore;
    const QString local = WindowsAPI::getAppDataLocalPath();
    if (WindowsUtils::isValidWindowsDriver(local))
        return local + QStringLiteral("\\Tavrel\\placements");
    return ownDataRoot() + QStringLiteral("\\placements");
}

GamePlacements ModDataDirs::placementsOf(std::int64_t gameId) const {
    return GamePlacements{gameDataDir(gameId), placementStore(), ownDataRoot(), gameId};
}

// UTC, so the stamp does not depend on the time zone. Example: nowMs 0 and gameId 7 give
// root\cleared\7\19700101-000000. Two calls in one second give the same folder.
QString ModDataDirs::recoverDirOf(std::int64_t gameId) const {
    const QString stamp = QDateTime::fromMSecsSinceEpoch(_nowMs(), QTimeZone::utc())
                              .toString(QStringLiteral("yyyyMMdd-HHmmss"));
    return ownDataRoot() + QStringLiteral("\\cleared\\") + QString::number(gameId) + u'\\' + stamp;
}

// Example: "C:\data\\" or "C:\data/" becomes "C:\data".
QString ModDataDirs::ownDataRoot() const {
    QString root = _ownDataDir(QString());
    while (root.endsWith(u'\\') || root.endsWith(u'/')) root.chop(1);
    return root;
}

}  // namespace tavrel
