#include "engine/engine.h"

#include <QApplication>
#include <QChildEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLibrary>
#include <QPaintEvent>
#include <QScreen>
#if defined(__linux__)
#include <fontconfig/fontconfig.h>
#endif
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>

#include "engine/engine_log.h"
#include "engine/font_preload.h"
#include "engine/start_marks.h"

struct TavrelPluginRegistrar {
    tavrel::engine::PluginRegistrar* wrapper = nullptr;
};

namespace tavrel::engine {

namespace {

std::atomic<Engine*> current{nullptr};
std::atomic<const void*> windowKitTable{nullptr};

// Frames are composed at most this often; a pass is one render of the widget tree.
constexpr int framePeriodMs = 16;

qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// ---- registrar ---------------------------------------------------------------------

PluginRegistrar::PluginRegistrar(Engine* engine, std::string name)
    : _engine(engine), _name(std::move(name)), _ref(std::make_unique<TavrelPluginRegistrar>()) {
    _ref->wrapper = this;
}

PluginRegistrar::~PluginRegistrar() = default;

PluginRegistrar* PluginRegistrar::fromRef(TavrelPluginRegistrarRef ref) {
    return ref ? ref->wrapper : nullptr;
}

BinaryMessenger* PluginRegistrar::messenger() { return _engine->platformMessenger(); }
TextureRegistrar* PluginRegistrar::textureRegistrar() { return _engine->textures(); }
QWidget* PluginRegistrar::view() { return _engine->view(); }

int PluginRegistrar::registerTopLevelWindowProcDelegate(WindowProcDelegate delegate) {
    int id = _engine->_nextWindowProcId++;
    _engine->_windowProcs.emplace_back(id, std::move(delegate));
    return id;
}

void PluginRegistrar::unregisterTopLevelWindowProcDelegate(int id) {
    auto& procs = _engine->_windowProcs;
    std::erase_if(procs, [id](const auto& p) { return p.first == id; });
}

void PluginRegistrar::addPlugin(std::unique_ptr<Plugin> plugin) {
    if (plugin) _engine->_plugins.push_back(std::move(plugin));
}

// ---- engine ------------------------------------------------------------------------

Engine::Engine(int width, int height, QString assetsDirectory)
    : _view(new QWidget()), _assets(std::move(assetsDirectory)), _clock(&steadyMs) {
    _view->resize(width, height);
    _view->installEventFilter(this);
    _frameTimer.setSingleShot(true);
    connect(&_frameTimer, &QTimer::timeout, this, &Engine::frameDue);
    connect(&_textures, &EngineTextures::frameShown, this, &Engine::textureShown);
    connect(&_textures, &EngineTextures::frameReady, this, &Engine::presentTexture);
    current.store(this);
}

Engine::~Engine() {
    shutdown();
    Engine* self = this;
    current.compare_exchange_strong(self, nullptr);
    delete _view.data();
}

TavrelPluginRegistrarRef Engine::registrarForPlugin(const std::string& pluginName) {
    auto& slot = _registrars[pluginName];
    if (!slot) slot = std::make_unique<PluginRegistrar>(this, pluginName);
    return slot->_ref.get();
}

void Engine::setNextFrameCallback(std::function<void()> callback) {
    _nextFrame = std::move(callback);
}

void Engine::forceRedraw() { scheduleFrame(); }

void Engine::scheduleFrame() {
    if (_shutDown) return;
    const int wait = _frameNow ? 0 : msUntilFrameDue();
    // A wait that is running ends no later than this one would.
    if (_frameTimer.isActive() && _frameTimer.remainingTime() <= wait) return;
    _frameTimer.start(wait);
}

void Engine::setFrameClock(std::function<qint64()> nowMs) {
    _clock = nowMs ? std::move(nowMs) : std::function<qint64()>(&steadyMs);
}

int Engine::msUntilFrameDue() const {
    // Nothing has been shown yet: the first frame is not held back by a period.
    if (_frames == 0) return 0;
    const qint64 wait = _lastFrameAt + framePeriodMs - _clock();
    return int(std::clamp<qint64>(wait, 0, framePeriodMs));
}

void Engine::composeSoon() {
    if (_shutDown) return;
    _frameNow = true;
    _frameTimer.start(0);  // replaces a paced wait that is running
}

void Engine::frameDue() {
    // The timer may fire before the pacing clock has moved on (a clock of its own).
    if (const int wait = _frameNow ? 0 : msUntilFrameDue(); wait > 0) {
        _frameTimer.start(wait);
        return;
    }
    _frameNow = false;
    compose();
}

void Engine::reloadSystemFonts() {
    QEvent change(QEvent::ApplicationFontChange);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
    scheduleFrame();
}

std::optional<intptr_t> Engine::handleTopLevelWindowProc(void* window, uint32_t message,
                                                         uintptr_t wparam, intptr_t lparam) {
    auto procs = _windowProcs;  // a delegate may unregister itself
    for (const auto& [id, proc] : procs) {
        if (!proc) continue;
        if (auto result = proc(window, message, wparam, lparam)) return result;
    }
    return std::nullopt;
}

bool Engine::hasContent() const {
    if (!_view) return false;
    for (QObject* child : _view->children()) {
        if (child->isWidgetType()) return true;
    }
    return false;
}

bool Engine::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _view && !_composing) {
        switch (event->type()) {
        case QEvent::Paint:
            // The repaint of a texture that was shown by a direct write already is no change.
            if (!_presented.isEmpty() &&
                (static_cast<QPaintEvent*>(event)->region() - _presented).isEmpty())
                break;
            scheduleFrame();
            break;
        case QEvent::ChildAdded:
        case QEvent::ChildRemoved:
        case QEvent::Resize:
        case QEvent::LayoutRequest:
            scheduleFrame();
            break;
        case QEvent::Show:
            // The window has just appeared: its first visible frame does not wait out
            // the period since the last hidden one.
            if (hasContent()) composeSoon();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void Engine::compose() {
    if (_shutDown || !hasContent()) return;
    // The period runs from the start of a pass, so a pass of a few milliseconds still leaves
    // the next one its place a period later.
    const qint64 startedAt = _clock();
    // Rendering into an image works for a hidden view too, which lets the host keep its
    // window invisible until the first frame with app content. The page is kept from pass
    // to pass; the shown frame is made from it.
    const qreal dpr = _view->devicePixelRatioF();
    const QSize size = _view->size() * dpr;
    if (_page.size() != size || _page.devicePixelRatio() != dpr) {
        _page = QImage(size, QImage::Format_ARGB32_Premultiplied);
        _page.setDevicePixelRatio(dpr);
    }
    _page.fill(Qt::transparent);
    SceneBuilder builder;
    {
        _composing = true;
        SceneBuilder::ActiveScope scope(&builder);
        _textures.beginPass(&_page);
        _view->render(&_page, QPoint(), QRegion(), QWidget::DrawChildren);
        auto direct = keepPlacements(_textures.endPass());
        _composing = false;
        _textures.showComposed(_page, direct);
    }
    _lastScene = builder.build();
    _presented = QRegion();
    frameShown(startedAt);
}

void Engine::frameShown(qint64 startedAt) {
    _lastFrameAt = startedAt;
    ++_frames;
    if (auto callback = std::move(_nextFrame)) {
        _nextFrame = nullptr;
        callback();
    }
    emit frameComposed();
}

std::vector<EngineTextures::Placement> Engine::keepPlacements(
    std::vector<EngineTextures::Placement> placed) {
    _directTextures.clear();
    _composedTextures.clear();
    std::vector<EngineTextures::Placement> direct;
    for (auto& p : placed) {
        // A texture drawn twice is composed: one rectangle cannot take both.
        const bool twice = _directTextures.count(p.id) ||
                           std::find(_composedTextures.begin(), _composedTextures.end(), p.id) !=
                               _composedTextures.end();
        if (!p.deviceRect.isNull() && !twice) {
            _directTextures[p.id] = p.deviceRect;
            direct.push_back(p);
        } else {
            _directTextures.erase(p.id);
            std::erase_if(direct, [&](const auto& d) { return d.id == p.id; });
            _composedTextures.push_back(p.id);
        }
    }
    return direct;
}

void Engine::presentTexture(qint64 textureId) {
    if (_shutDown || _frameTimer.isActive()) return;  // a pass is coming
    // A frame written into the shown frame was counted by textureShown.
    if (_directTextures.count(textureId) && _textures.frameInShown(textureId)) return;
    if (_directTextures.count(textureId) ||
        std::find(_composedTextures.begin(), _composedTextures.end(), textureId) !=
            _composedTextures.end()) {
        scheduleFrame();
    }
}

void Engine::textureShown(qint64 textureId) {
    // The raster thread wrote the frame into the shown frame; the view is not rendered again.
    if (_shutDown || _frameTimer.isActive()) return;
    auto it = _directTextures.find(textureId);
    if (it == _directTextures.end()) return;
    const QRect r = it->second;
    qreal dpr = lastFrame().devicePixelRatio();
    _presented += QRectF(QPointF(r.topLeft()) / dpr, QSizeF(r.size()) / dpr).toAlignedRect();
    frameShown(_clock());
}

void Engine::shutdown() {
    if (_shutDown) return;
    _shutDown = true;
    _frameTimer.stop();
    _nextFrame = nullptr;
    // Plug-in destructors may unregister textures and wait for the completions, which
    // the raster thread still delivers here. Last registered goes first.
    while (!_plugins.empty()) _plugins.pop_back();
    _windowProcs.clear();
    _messenger.shutdown();
    _textures.stop();
}

Engine* currentEngine() { return current.load(); }

void setWindowKit(const void* functionTable) { windowKitTable.store(functionTable); }
const void* windowKit() { return windowKitTable.load(); }

namespace {
std::mutex& tablesLock() {
    static std::mutex lock;
    return lock;
}
std::map<std::string, const void*>& tables() {
    static auto* t = new std::map<std::string, const void*>();  // never destroyed
    return *t;
}
}  // namespace

void publishFunctionTable(const std::string& name, const void* table) {
    std::lock_guard g(tablesLock());
    if (table)
        tables()[name] = table;
    else
        tables().erase(name);
}

const void* functionTable(const std::string& name) {
    std::lock_guard g(tablesLock());
    const auto it = tables().find(name);
    return it == tables().end() ? nullptr : it->second;
}

unsigned monitorDpi(const QScreen* screen) {
    if (!screen) screen = QGuiApplication::primaryScreen();
    qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    return unsigned(96 * ratio);
}

// ---- fonts shipped beside the assets ----------------------------------------------

namespace {
struct FontPreload {
    std::mutex lock;
    std::condition_variable ended;
    bool running = false;
    std::map<QString, QStringList> families;  // by canonical file path
};
FontPreload& fontPreload() {
    static auto* p = new FontPreload();  // never destroyed: a worker may still report
    return *p;
}

// The reading of the font configuration that a host started early; empty when none did.
std::shared_future<void>& fontConfiguration() {
    static auto* f = new std::shared_future<void>();  // never destroyed: its worker may run
    return *f;
}

// Registers the font files of `folder` in name order; runs on a worker.
void preloadFonts(const QString& folder) {
    std::map<QString, QStringList> found;
    const QFileInfoList files = QDir(folder).entryInfoList(
        {QStringLiteral("*.ttf"), QStringLiteral("*.ttc"), QStringLiteral("*.otf")}, QDir::Files,
        QDir::Name);
    for (const QFileInfo& file : files) {
        const int id = QFontDatabase::addApplicationFont(file.absoluteFilePath());
        if (id >= 0) found[file.canonicalFilePath()] = QFontDatabase::applicationFontFamilies(id);
    }
    FontPreload& p = fontPreload();
    std::lock_guard g(p.lock);
    p.families.merge(found);
    p.running = false;
    p.ended.notify_all();
}
}  // namespace

void startReadingFontConfiguration() {
#if defined(__linux__)
    static std::once_flag once;
    std::call_once(once, [] {
        // The font database's own first use reads the same configuration (the call returns
        // at once once it is read; two readers at once would both read it, and one keeps it).
        fontConfiguration() = std::async(std::launch::async, [] { (void)FcInit(); }).share();
    });
#endif
}

std::optional<QStringList> preloadedFontFamilies(const QString& file) {
    const QString key = QFileInfo(file).canonicalFilePath();
    FontPreload& p = fontPreload();
    std::unique_lock g(p.lock);
    p.ended.wait(g, [&p] { return !p.running; });
    const auto it = p.families.find(key);
    if (key.isEmpty() || it == p.families.end()) return std::nullopt;
    return it->second;
}

// ---- project and view controller ---------------------------------------------------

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
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const QString fonts = QDir::cleanPath(EngineProject::resolve(project.assetsPath) +
                                              QStringLiteral("/../fonts"));
        {
            FontPreload& p = fontPreload();
            std::lock_guard g(p.lock);
            p.running = true;
        }
        _fontWarmUp = std::async(std::launch::async, [fonts] {
            if (fontConfiguration().valid()) fontConfiguration().wait();
            preloadFonts(fonts);
            (void)QFontDatabase::families();
        });
    }
    QString libraryPath = EngineProject::resolve(project.appLibraryPath);
    auto library = std::make_unique<QLibrary>(libraryPath);
    startMark("app library load");
    const bool loaded = library->load();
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
