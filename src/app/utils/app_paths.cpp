#include "utils/app_paths.h"

#include <QDir>

namespace tavrel {

// Provisional until the machine backend lands: a folder under the system's temporary
// folder, and native paths passed through unchanged.
std::optional<QString> applicationSupportDir() {
    const QString dir = QDir::tempPath() + QStringLiteral("/tavrel-app-support");
    if (!QDir().mkpath(dir)) return std::nullopt;
    return dir;
}

std::optional<QString> nativePath(const QString& windowsPath) { return windowsPath; }

}  // namespace tavrel
