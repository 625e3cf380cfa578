/*
 * Turns an executable's icon into an .ico file in a given folder and stores the result on the game
 * record. The icon bytes and the small-icon flag come from WindowsAPI, the file name comes from
 * game_names::iconFileIn, and writeFileIfChanged does the write.
 */
#include "manager/local_apps/game_icons.h"

#include "manager/local_apps/game_file_names.h"
#include "utils/file_utils.h"
#include "utils/log/xlog.h"
#include "utils/windows_api.h"

namespace tavrel {

void writeGameIcon(const QString& tag, const QString& folder, const QString& name,
                   const QString& exePath, LocalApp& app) {
    const auto icon = WindowsAPI::analyseExeIconWithIconType(exePath);
    // smallIcon is set before the empty check, so it is assigned even when no file is written.
    app.smallIcon = icon.second;
    if (icon.first.isEmpty()) {
        TdLog::w(tag, QStringLiteral("no icon for ") + exePath);
        return;
    }
    const auto file = game_names::iconFileIn(folder, name);
    if (!file) {
        TdLog::e(tag, QStringLiteral("no icon file name for ") + name);
        return;
    }
    std::uint32_t error = 0;
    if (writeFileIfChanged(*file, icon.first, &error))
        app.iconPath = *file;
    else
        TdLog::e(tag, QStringLiteral("cannot write the icon ") + *file +
                          QStringLiteral(", error ") + QString::number(error));
}

}  // namespace tavrel
