#include "engine/view_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLibrary>
#include <QPointer>
#include <iostream>

#include "engine/font_warm_up.h"
#include "engine/start_marks.h"

namespace tavrel::engine {

EngineProject::EngineProject(const std::u16string& dataFolder)
    : assetsPath(dataFolder + u"\\assets"),
      icuDataPath(dataFolder + u"\\icudtl.dat"),
      appLibraryPath(dataFolder + u"\\app.so") {}

QString EngineProject::resolve(const std::u16string& path) {
    QString p = QString::fromStdU16String(path);
#if !defined(_WIN32)
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
#endif
    if (QDir::isAbsolutePath(p)) return QDir::cleanPath(p);
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath(p));
}

ViewController::ViewController(int width, int height, const EngineProject& project) {
    // The first text the app lays out needs the font database, whose first use reads the
    // system's font configuration (several milliseconds), and the fonts the app ships. Both
    // are read on a worker meanwhile (the database is thread-safe), while the app library
    // loads and the app starts up.
    const bool gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    if (gui) {
        const QString fonts = QDir::cleanPath(EngineProject::resolve(project.assetsPath) +
                                              QStringLiteral("/../fonts"));
        _fontWarmUp = startFontWarmUp(fonts);
    }
    QString libraryPath = EngineProject::resolve(project.appLibraryPath);
    auto library = std::make_unique<QLibrary>(libraryPath);
    startMark("app library load");
    // The library and the libraries it needs (network, SVG, database, ICU) load on a worker,
    // every symbol bound there, while this thread opens the shipped fonts' faces; nothing
    // else touches the library object until the load has ended.
    library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (gui) setAppLibraryLoading(true);
    auto loading = std::async(std::launch::async, [lib = library.get()] {
        const bool ok = lib->load();
        setAppLibraryLoading(false);
        return ok;
    });
    if (gui) openPreloadedFacesWhileTheLibraryLoads();
    bool loaded = loading.get();
    if (!loaded) {
        // A library with a symbol that is missing loads with lazy binding all the same.
        library->setLoadHints({});
        loaded = library->load();
    }
    startMark("app library loaded");
    if (!loaded) {
        std::cerr << "engine: cannot load the app library " << libraryPath.toStdString() << ": "
                  << library->errorString().toStdString() << std::endl;
        return;
    }
    std::string symbol = project.entrypoint.empty() ? defaultAppEntryPoint : project.entrypoint;
    auto entry = reinterpret_cast<AppEntryPoint>(library->resolve(symbol.c_str()));
    if (!entry) {
        std::cerr << "engine: the app library " << libraryPath.toStdString()
                  << " has no entry point \"" << symbol << "\"" << std::endl;
        return;
    }
    // The library stays loaded for the life of the process: the app's leaked singletons
    // keep code in it alive.
    _library = std::move(library);
    _engine = std::make_unique<Engine>(width, height, EngineProject::resolve(project.assetsPath));

    auto args = std::make_shared<std::vector<std::string>>(project.entrypointArguments);
    QPointer<Engine> engine = _engine.get();
    QMetaObject::invokeMethod(
        _engine.get(),
        [engine, entry, args] {
            if (!engine) return;
            std::vector<const char*> argv;
            for (const auto& a : *args) argv.push_back(a.c_str());
            argv.push_back(nullptr);
            startMark("app entry");
            entry(int(args->size()), argv.data());
            startMark("app entry returned");
        },
        Qt::QueuedConnection);
}

ViewController::~ViewController() {
    if (_engine) _engine->shutdown();
    _engine.reset();
    if (_fontWarmUp.valid()) _fontWarmUp.wait();
}

}  // namespace tavrel::engine
