#pragma once

#include <QString>
#include <optional>

#include "utils/struct/picked_file.h"

namespace tavrel {

// The Windows-form text of a native path the system's own file dialog gave: the same text
// on Windows; on Linux the path through the machine's drive (any of a: to z:) whose folder
// holds it, the deepest such folder when several do (z: is often "/"), or nothing when no
// drive does.
std::optional<QString> windowsPathOfNative(const QString& nativeFile);

// The native folder of the machine user's Videos folder, where the file dialog opens; none
// when the machine has none.
std::optional<QString> nativeVideosFolder();

// The record of a picked file: the last component of the Windows-form path, the path, and
// its length through the file layer (0 when it cannot be read).
PickedFile pickedFileAt(const QString& windowsPath);

}  // namespace tavrel
