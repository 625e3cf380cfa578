#include "manager/local_apps/windows_apps_interface.h"

#include "generated/l10n.h"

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

}  // namespace tavrel::LocalAppExt
