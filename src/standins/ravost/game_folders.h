#pragma once

// Where a launcher installed a game, read from the launcher's own files on the machine, so
// the monitor can know a game's processes by the folder their executable lies in:
// - Steam: the library list "libraryfolders.vdf" under the Steam folder of the registry and
//   each library's "appmanifest_<id>.acf" (its "installdir" below "steamapps\common");
// - Epic Games: "LauncherInstalled.dat" (the entry whose ArtifactId is the id names the
//   app) and the manifests of the launcher's "Manifests" folder ("InstallLocation");
// - Plorix: the client's own app branch "SOFTWARE\Vorda" (a folder named "<name> (<id>)")
//   and the game lists ("game_id" -> the game's registry key -> its install folder).
// Everything read is outside input: files are capped in size, documents in depth, folder
// listings in count, and a folder is taken only when it cannot lead elsewhere (one folder
// name below a library, or a plain absolute path).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path/win_path.h"

namespace tavrel::ravost {

struct FolderSources {
    // Native paths of game lists of the Plorix kind (the application's own asset), read
    // after the roaming lists found under the machine's application-data folder.
    std::vector<std::string> plorixAssetLists;
};

// The install folder of the game registered under the monitor key `key` ("steam_570",
// "epic_<artifact>", "plorix_<id>") for the platform index (1 steam, 2 plorix, 3 epic), or
// nothing when the launcher's files do not name an existing one.
std::optional<std::u16string> findInstallFolder(std::int64_t platform, const std::string& key,
                                                const FolderSources& sources);

// The game id of a monitor key: the text after the platform's name and "_".
std::string gameIdOfKey(std::int64_t platform, const std::string& key);

// Whether `path` (a Windows path) lies inside `folder` (a parsed Windows path).
bool liesUnder(std::u16string_view path, const platform::winpath::ParsedPath& folder);

// One folder name that cannot name another place; a plain absolute path ("X:\..." with no
// "." or ".." segment, no UNC or device form).
bool isOneFolderName(std::u16string_view name);
bool isPlainAbsolutePath(std::u16string_view path);

}  // namespace tavrel::ravost
