#pragma once

// Checks and shapes of launcher texts that become file names, paths and URIs.

#include <QString>
#include <optional>

namespace tavrel::game_names {

// The first run of characters other than "\", "/" and '"' ending in ".exe" (lower case),
// or "".
QString exeBaseName(const QString& path);

// A name Windows accepts as one file name: characters it refuses (<>:"/\|?* and controls)
// become "_", trailing dots and spaces go, and "", ".", ".." and device names (CON, NUL,
// COM1 ...) get a "_" in front.
QString sanitizeFileName(const QString& name);

// folder + "\" + the sanitised name + ".ico"; nullopt when that path would not lie directly
// in the folder (cannot happen after sanitising; checked so a change there cannot leak).
std::optional<QString> iconFileIn(const QString& folder, const QString& name);

// One or more ASCII digits.
bool isAsciiDigits(const QString& text);
// One or more of A-Z a-z 0-9 . _ -
bool isLaunchIdText(const QString& text);
// One or more of a-z 0-9 -
bool isStoreSlug(const QString& text);

// `relative` joined to `folder` when it is a plain relative path that stays inside it: no
// drive, root, UNC or ":", no ".." segment, and the normalised result under the folder.
std::optional<QString> joinInside(const QString& folder, const QString& relative);

// A launcher's install folder given as one folder name (below the launcher's own library
// folder): not empty, no separator, drive or stream, no character Windows refuses, and not
// a name that Windows reads as "." or ".." (only dots and spaces).
bool isOneFolderName(const QString& name);

// A launcher's install folder given as a full path: "X:\..." on a drive (either separator),
// no UNC or device path, and no segment that Windows reads as "." or ".." nor one holding a
// character it refuses. Such a path cannot lead out of the folder it names.
bool isPlainAbsolutePath(const QString& path);

// Whether `path` is `folder` or lies below it, as Windows compares paths: either separator,
// repeated separators (a library path kept with its doubled backslashes) counted as one, and
// case ignored. An empty folder holds nothing.
bool liesUnder(const QString& path, const QString& folder);

}  // namespace tavrel::game_names
