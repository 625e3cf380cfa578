#pragma once

// What the backend stand-in serves: the catalogue of the sample games (current and older
// format), their mod archives and config files, art, and update files. Everything is made
// at start, deterministically, so every run serves the same bytes.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "standins/backend/sample_games.h"

namespace tavrel::standin {

struct ServedBytes {
    std::string contentType;
    std::string bytes;
};

// Lower-case hexadecimal MD5 of `bytes`.
std::string md5Hex(const std::string& bytes);

class BackendContent {
public:
    // `baseUrl`: how the app reaches the server ("https://127.0.0.1:48443"), for the
    // addresses inside documents.
    // `realisticMods`: each mod archive holds a few MB of shader files, as real mods do, so
    // an install's progress can be seen.
    explicit BackendContent(std::string baseUrl, bool realisticMods = false);

    const std::string& baseUrl() const { return _baseUrl; }

    // A file by its path ("/mods/7101/mod.zip"), or nothing.
    const ServedBytes* file(const std::string& path) const;

    // The catalogue each edition is given (by the request's product) and the address of it.
    static std::string cataloguePath(bool fullEdition);
    // The older format of the same catalogue.
    static std::string olderCataloguePath(bool fullEdition);
    std::string catalogueUrl(bool fullEdition) const {
        return _baseUrl + cataloguePath(fullEdition);
    }

    // Addresses of a game's art ("tile", "background", "cover").
    std::string artUrl(const SampleGame& game, const char* kind) const;

    // The program served as every update file (set before the first update file is made);
    // without one an update file is a placeholder of 2048 bytes.
    void setUpdateInstaller(std::string program);
    // The served update file of a module at a version, made on first request.
    const ServedBytes& updateFile(int moduleType, const std::string& version, std::string* pathOut,
                                  std::string* fileNameOut);

    static std::string modPath(const SampleGame& game);
    static std::string configPath(const SampleGame& game);

private:
    std::string currentCatalogue(bool fullEdition) const;
    std::string olderCatalogue(bool fullEdition) const;

    std::string _baseUrl;
    mutable std::mutex _lock;
    std::map<std::string, ServedBytes> _files;  // entries are never removed
    std::string _installer;
};

// The mod archive of a game: a `dxgi.dll`-named file, its config and a shader, in a ZIP;
// `realistic` adds about 3 MB of shader sources and compiled shaders.
std::string sampleModArchive(const SampleGame& game, bool realistic = false);
// A PNG of the given size in the game's colours (no text).
std::string sampleArtPng(const SampleGame& game, int width, int height);

}  // namespace tavrel::standin
