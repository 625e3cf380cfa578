/*
 * Loads the player core library by file name at run time and checks that it exports the client
 * entry points. If loading fails, the reason goes to the console and a PlayerCoreError is thrown.
 * Once loaded, functions are looked up through resolve; before that, resolve gives null.
 */
#include "manager/media/player_core.h"

#include <cstdio>

namespace tavrel {

QString PlayerCoreLoader::defaultLibraryName() {
#if defined(Q_OS_WIN)
    return QStringLiteral("libmpv-2.dll");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("libmpv.2.dylib");
#else
    return QStringLiteral("libmpv.so.2");
#endif
}

PlayerCoreLoader& PlayerCoreLoader::instance() {
    // Leaked on purpose so the library stays mapped until the process exits.
    static auto* loader = new PlayerCoreLoader();  // never destroyed, never unloaded
    return *loader;
}

PlayerCoreLoader::PlayerCoreLoader(QString libraryName) : _library(std::move(libraryName)) {}

void PlayerCoreLoader::ensureInitialized() {
    // A failed attempt leaves _loaded false, so a later call tries again.
    if (_loaded) return;
    QString problem;
    if (!_library.load()) {
        problem = _library.errorString();
    } else if (!_library.resolve("mpv_client_api_version") || !_library.resolve("mpv_create")) {
        // Some other library under that name: not the player core.
        problem = QStringLiteral("%1 has no player client interface").arg(_library.fileName());
        // Unloads the wrong library so it is not left mapped.
        _library.unload();
    }
    if (!problem.isEmpty()) {
        const QString notice =
            QStringLiteral("The media player core could not be loaded: ") + problem;
        // Printed and flushed before throwing, so the notice reaches the console even if nothing
        // catches the exception.
        std::fprintf(stderr, "%s\n", notice.toLocal8Bit().constData());
        std::fflush(stderr);
        throw PlayerCoreError(notice.toStdString());
    }
    _loaded = true;
}

QFunctionPointer PlayerCoreLoader::resolve(const char* symbol) {
    return _loaded ? _library.resolve(symbol) : nullptr;
}

}  // namespace tavrel
