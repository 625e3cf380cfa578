#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/engine_export.h"
#include "engine/engine_textures.h"
// Hosts and plug-ins reach the registrar and the published C tables through this header.
#include "engine/function_tables.h"
#include "engine/plugin_registrar.h"
#include "engine/scene_builder.h"

class QScreen;

namespace tavrel::engine {

class Engine;
class ViewDamage;

// The running engine: the messenger's two ends, textures, the view and its frames.
// Reached by the app through currentEngine(). UI thread unless stated otherwise.
class TAVREL_ENGINE_API Engine : public QObject {
    Q_OBJECT
public:
    Engine(int width, int height, QString assetsDirectory);
    ~Engine() override;

    BinaryMessenger* messenger() { return _messenger.appEnd(); }
    BinaryMessenger* platformMessenger() { return _messenger.platformEnd(); }
    EngineTextures* textures() { return &_textures; }
    // The view the app attaches its UI to. There is no frame until it has a child widget.
    QWidget* view() { return _view.data(); }
    QString assetsDirectory() const { return _assets; }

    TavrelPluginRegistrarRef registrarForPlugin(const std::string& pluginName);

    // Runs once, after the next composed frame.
    void setNextFrameCallback(std::function<void()> callback);
    // Composes a frame soon, whether or not anything changed.
    void forceRedraw();
    // Asks for a frame. The first frame with content, and the frame drawn when the view
    // becomes visible, come on the next turn of the event loop; later frames keep at least
    // one frame period apart.
    void scheduleFrame();
    // The monotonic clock (milliseconds) that paces frames; tests hand in their own.
    void setFrameClock(std::function<qint64()> nowMs);
    void reloadSystemFonts();
    // Offers a top-level window message to the plug-ins' delegates, in registration order.
    std::optional<intptr_t> handleTopLevelWindowProc(void* window, uint32_t message,
                                                     uintptr_t wparam, intptr_t lparam);

    // Whether a new texture frame written straight into the shown frame is put into the
    // view's window by the engine itself (into the window's backing store, which is then
    // flushed), so the view is not repainted for it and no widget is painted for a video
    // frame. Off by default: the window then shows what Qt paints of the view. The host
    // window turns it on.
    void setPresentsToWindow(bool on) { _presentsToWindow = on; }

    int framesComposed() const { return _frames; }
    // The newest shown frame. Its pixels stay as they are while it is held.
    QImage lastFrame() const { return _textures.shownFrame(); }
    EngineLayerHandle lastScene() const { return _lastScene; }
    // The part of the page (device pixels) the last pass rendered: the whole page, or what
    // changed since the pass before while the view's window showed it.
    QRegion lastPassRegion() const { return _passRegion; }
    // Bytes of the page the passes render into (none while it is let go of).
    qsizetype pageBytes() const { return _page.sizeInBytes(); }

    // Stops frames, destroys the plug-ins (textures can still complete unregistrations),
    // then drops further sends and stops the engine's threads. Idempotent.
    void shutdown();

signals:
    void frameComposed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class PluginRegistrar;
    bool hasContent() const;
    int msUntilFrameDue() const;
    void composeSoon();
    void frameDue();
    void compose();
    // Qt's paint of the window that is due, brought forward: its paint events name what
    // changed, so the pass comes after it and draws the widgets as the window shows them.
    void bringWindowPaintForward();
    // What the pass renders, in device pixels: the whole page when `whole`, when the changes
    // are not all known or when the frame holds what a partial render cannot keep. The
    // pixel moves of scrolled opaque contents that the page takes first go to `shifts`
    // (device pixels, in order; none for a whole pass).
    QRegion passRegion(bool whole, std::vector<std::pair<QRect, QPoint>>* shifts);
    // Adds to `placed` the direct textures of the last pass that a partial pass left as they
    // were; false when one of them was drawn again elsewhere (the pass is then done whole).
    bool keepUntouched(const QRegion& rendered, std::vector<EngineTextures::Placement>& placed);
    // The view or one of its widgets painted `region`: a change, so a frame is due.
    void widgetPainted(const QRegion& region);
    // A frame is on show; the next paced one is due a period after `startedAt`.
    void frameShown(qint64 startedAt);
    std::vector<EngineTextures::Placement> keepPlacements(
        std::vector<EngineTextures::Placement> placed);
    void presentTexture(qint64 textureId);
    void textureShown(qint64 textureId);
    // Puts the texture's rectangle of the shown frame into the window; false when the
    // window cannot take it now.
    bool presentFrame(qint64 textureId, const QRect& rect);

    Messenger _messenger;
    EngineTextures _textures;
    QPointer<QWidget> _view;
    QString _assets;
    QTimer _frameTimer;
    std::function<qint64()> _clock;
    qint64 _lastFrameAt = 0;  // by _clock; meaningful once a frame has been shown
    bool _frameNow = false;   // the coming frame waits for no period
    bool _composing = false;
    bool _syncing = false;   // the window's own paint is being brought forward
    bool _wholeNext = true;  // the next pass renders the whole page
    bool _shutDown = false;
    bool _presentsToWindow = false;
    int _frames = 0;
    EngineLayerHandle _lastScene;
    // The widget tree as the last pass rendered it, with holes where textures written
    // directly go; kept and rendered into again, never handed out. Let go of while
    // handed-over frames are shown as they are.
    QImage _page;
    // What changed in the view since the last pass (its widgets' paints, moves, scrolls).
    std::unique_ptr<ViewDamage> _damage;
    QRegion _passRegion;
    // Textures of the last frame: those left as holes in the page with their device
    // rectangle, where the raster thread writes their new frames into the shown frame itself
    // (what was painted over them blended on top); the others need a new compose pass.
    std::map<int64_t, QRect> _directTextures;
    std::vector<int64_t> _composedTextures;
    QRegion _presented;  // view area shown by direct writes since the last pass
    std::function<void()> _nextFrame;
    std::map<std::string, std::unique_ptr<PluginRegistrar>> _registrars;
    std::vector<std::unique_ptr<Plugin>> _plugins;
    std::vector<std::pair<int, WindowProcDelegate>> _windowProcs;
    int _nextWindowProcId = 1;
};

// The running engine of this process, or null.
TAVREL_ENGINE_API Engine* currentEngine();

// Dots per inch of a monitor: 96 × its device-pixel ratio (null: the primary screen).
TAVREL_ENGINE_API unsigned monitorDpi(const QScreen* screen = nullptr);

}  // namespace tavrel::engine
