#pragma once

// The fonts the app ships beside its assets ("fonts" in the data folder) are registered by
// the engine on a worker as soon as the view controller is made, while the app library
// loads: the font library reads each face's character map, and the CJK faces' maps are
// large. The app asks here before it registers a file itself.

#include <QString>
#include <QStringList>
#include <optional>

#include "engine/engine_export.h"

namespace tavrel::engine {

// The families the engine registered from `file` (any path naming the same file); waits
// while the engine's registration still runs. nullopt for a file the engine did not
// register, or when it registers none (no view controller, no such folder).
TAVREL_ENGINE_API std::optional<QStringList> preloadedFontFamilies(const QString& file);

}  // namespace tavrel::engine
