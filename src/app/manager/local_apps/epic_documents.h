#pragma once

// The two JSON documents of the Epic launcher, read from their text: pure functions, so the
// scanner and the fuzz target share them.

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace tavrel::epic {

// "LauncherInstalled.dat": its "InstallationList" array, or what is wrong with the file, as
// the words that follow its path (" is not a JSON object").
struct InstallListRead {
    std::optional<nlohmann::json> list;
    QString error;
};
InstallListRead readInstallList(const QString& text);

// A manifest file: the object, when it holds "AppName", "InstallLocation",
// "LaunchExecutable" and "DisplayName" as texts; otherwise the problem.
struct ManifestRead {
    std::optional<nlohmann::json> object;
    QString problem;
};
ManifestRead readManifest(const QString& text);

}  // namespace tavrel::epic
