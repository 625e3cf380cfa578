#pragma once

#include <QString>
#include <QWidget>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_export.h"

class QLibrary;

namespace tavrel::engine {

// What the engine runs: relative paths are taken from the executable's folder.
struct TAVREL_ENGINE_API EngineProject {
    // The standard layout of a data folder: "<data>\assets", "<data>\icudtl.dat" and
    // "<data>\app.so".
    explicit EngineProject(const std::u16string& dataFolder = u"data");

    std::u16string assetsPath;
    std::u16string icuDataPath;  // optional
    std::u16string appLibraryPath;
    std::string entrypoint;  // empty: the default entry
    std::vector<std::string> entrypointArguments;

    // A path of the project as a native path: separators normalised, relative ones
    // resolved against the executable's folder.
    static QString resolve(const std::u16string& path);
};

// The app library's entry point (default symbol `tavrel_app_main`).
using AppEntryPoint = void (*)(int argc, const char* const* argv);
constexpr const char* defaultAppEntryPoint = "tavrel_app_main";

// Creates the engine and its view and loads the app library. The entry point runs on the
// event loop, so after the host has registered its plug-ins. When the library or the
// entry cannot be loaded, the reason goes to standard error and engine() is null.
class TAVREL_ENGINE_API ViewController {
public:
    ViewController(int width, int height, const EngineProject& project);
    ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    Engine* engine() { return _engine.get(); }
    QWidget* view() { return _engine ? _engine->view() : nullptr; }

private:
    std::unique_ptr<Engine> _engine;
    std::unique_ptr<QLibrary> _library;
    // The font database read ahead on a thread of its own; waited for before the controller
    // goes, so it never outlives the application object it reads through.
    std::future<void> _fontWarmUp;
};

}  // namespace tavrel::engine
