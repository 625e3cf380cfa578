/*
 * Decides which stored rows a merge keeps although a scan did not yield them. It also derives the
 * texts the screens show for a record, unescaping Steam's (type 3) name and path.
 */
#include "manager/local_apps/windows_apps_interface.h"

#include "generated/l10n.h"
#include "manager/local_apps/game_file_names.h"
#include "utils/vdf.h"

namespace tavrel {

bool ScannedGames::keepsRow(const LocalApp& row) const {
    // An unfinished source proves nothing gone, so all its rows stay. Otherwise only rows under
    // one of its skipped folders stay, and a row with no install path is never kept by that second
    // rule.
    if (unfinishedPlatforms.count(row.platformType)) return true;
    const auto skipped = skippedFolders.find(row.platformType);
    if (skipped == skippedFolders.end() || !row.installPath) return false;
    for (const QString& folder : skipped->second)
        if (game_names::liesUnder(*row.installPath, folder)) return true;
    return false;
}

}  // namespace tavrel

namespace tavrel::LocalAppExt {

QString platformName(const LocalApp& app) {
    switch (app.platformType) {
    case 1:
        return S::current.str_local_game();
    case 3:
        return QStringLiteral("Steam");
    case 4:
        return QStringLiteral("Epic");
    case 5:
        return QStringLiteral("Plorix");
    default:
        return QString();
    }
}

QString shownName(const LocalApp& app) {
    return app.platformType == 3 ? vdfUnescaped(app.appName) : app.appName;
}

QString shownInstallPath(const LocalApp& app) {
    const QString path = app.installPath.value_or(QString());
    return app.platformType == 3 ? vdfUnescaped(path) : path;
}

}  // namespace tavrel::LocalAppExt
