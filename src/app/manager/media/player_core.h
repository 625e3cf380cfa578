#pragma once

#include <QLibrary>
#include <QString>
#include <stdexcept>

namespace tavrel {

class PlayerCoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The media player core (libmpv), loaded at run time so that its absence is a handled
// failure instead of a program that does not start. Loaded once and never unloaded.
class PlayerCoreLoader {
public:
    // The file name of the core on this platform.
    static QString defaultLibraryName();
    // The process-wide loader of the default library.
    static PlayerCoreLoader& instance();

    explicit PlayerCoreLoader(QString libraryName = defaultLibraryName());
    PlayerCoreLoader(const PlayerCoreLoader&) = delete;
    PlayerCoreLoader& operator=(const PlayerCoreLoader&) = delete;

    // Loads the core on the first successful call and does nothing on later ones. When it
    // cannot be loaded, prints a notice on the console and throws PlayerCoreError.
    void ensureInitialized();

    bool isLoaded() const { return _loaded; }
    // A function of the loaded core; null when not loaded or not found.
    QFunctionPointer resolve(const char* symbol);

private:
    QLibrary _library;
    bool _loaded = false;
};

}  // namespace tavrel
