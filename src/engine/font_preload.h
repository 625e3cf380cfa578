#pragma once

// The fonts the app ships beside its assets ("fonts" in the data folder) are registered by
// the engine on workers: a file the build described (engine/font_patterns.h) is added to
// fontconfig from its description, by the host's early worker for the program's own folder,
// without reading its character map (large for the CJK faces); the others are registered
// through Qt on the view controller's warm-up, while the app library loads. The app asks
// here before it registers a file itself.

#include <QString>
#include <QStringList>
#include <optional>

#include "engine/engine_export.h"

namespace tavrel::engine {

// The families the engine registered from `file` (any path naming the same file); waits
// while the engine's registration still runs. nullopt for a file the engine did not
// register, or when it registers none (no view controller, no such folder).
TAVREL_ENGINE_API std::optional<QStringList> preloadedFontFamilies(const QString& file);

// Starts reading the system's font configuration on a worker, for a host to call before its
// window system starts: the reading (the configuration files and the font caches, done once
// per process) takes longer than the window system's start, and the font database's first
// use (the warm-up above, or the first text) waits for it. The same worker then adds the
// described fonts of "data/fonts" beside the executable. Later calls do nothing; so does a
// platform whose font database does not read it through fontconfig.
TAVREL_ENGINE_API void startReadingFontConfiguration();

}  // namespace tavrel::engine
