#pragma once

// The view controller's side of the registration of the shipped fonts (font_preload.h); not
// exported.

#include <QString>
#include <future>

namespace tavrel::engine {

// Starts registering the font files of `folder` on a worker, once the host's early reading
// of the font configuration (if any) has ended; the worker then reads Qt's font database.
// preloadedFontFamilies waits for it from now on.
std::future<void> startFontWarmUp(const QString& folder);

// Whether the app library is being loaded on a worker just now.
void setAppLibraryLoading(bool loading);

// While the app library loads on a worker: once the fonts beside the assets are registered,
// opens their faces on the calling thread (the UI thread), each family at its regular and
// bold weight. When the library has loaded before the registration ended, it opens none.
void openPreloadedFacesWhileTheLibraryLoads();

}  // namespace tavrel::engine
