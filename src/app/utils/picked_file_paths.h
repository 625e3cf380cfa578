#pragma once

#include <QString>
#include <optional>

#include "utils/struct/picked_file.h"

namespace tavrel {

// The Windows-form text of a native path the system's own file dialog gave: the same text
// on Windows; on Linux the path through the machine's drive (any of a: to z:) whose folder
// holds it, the deepest such folder when several do (z: is often "/"), each name in the form
// the file layer maps back to it (characters Windows refuses moved to the private-use area),
// or nothing when no drive holds it or a name has no Windows form.
std::optional<QString> windowsPathOfNative(const QString& nativeFile);

// The native folder of the machine user's Videos folder, where the file dialog opens; none
// when the machine has none.
std::optional<QString> nativeVideosFolder();

// The record of a picked file: its name (the last component, as the user knows it), the
// path, and its kind and length read from the folder's listing. The file itself is never
// opened (the open of a named pipe waits for a writer), yet the call waits on the file
// system: run it on a worker.
PickedFile inspectPickedFile(const QString& windowsPath);

}  // namespace tavrel
