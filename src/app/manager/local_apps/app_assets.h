#pragma once

// The app's own packaged files ("data\assets" beside the host). The entry point sets the
// folder from the engine's assets folder; tests set one of their own. These are the app's
// files, not the machine's, so they are read from the native folder directly.

#include <QString>
#include <optional>

namespace tavrel::AppAssets {

void setFolder(const QString& nativeFolder);
QString folder();
// The asset's text (UTF-8, a leading byte-order mark skipped); nullopt when it cannot be
// read or no folder is set.
std::optional<QString> readText(const QString& name);

}  // namespace tavrel::AppAssets
