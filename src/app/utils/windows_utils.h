#pragma once

#include <QString>

namespace tavrel {

// The app's own data folder under Documents; log tag "WindowsUtils". Static, stateless,
// never throws to its caller.
class WindowsUtils {
public:
    WindowsUtils() = delete;

    // Documents path, "\", the edition folder, "\", `sub`: joined as texts, unnormalised.
    static QString getOwnDataDir(const QString& sub);
    // Makes sure getOwnDataDir(sub) exists as a folder; a failure is logged only.
    static void createDirectoryIfNotExists(const QString& sub);
    // A letter of either case, a colon and a backslash or slash; the rest is not looked at.
    static bool isValidWindowsDriver(const QString& text);
};

}  // namespace tavrel
