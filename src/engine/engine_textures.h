#pragma once

#include <QImage>
#include <QObject>
#include <QRect>
#include <QRectF>
#include <QRegion>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/engine_export.h"
#include "engine/texture_registrar.h"

class QPainter;

namespace tavrel::engine {

// The engine's texture registrar. Frames are fetched from the plug-ins' callbacks on the
// engine's raster thread and converted there, in the one copy a frame takes, into the
// format frames are composed in: straight into the engine's shown frame for a texture the
// last compose pass drew pixel for pixel with nothing over it, else into an image of the
// texture's own. The app's views paint the current frame of a texture id on the UI thread.
// Unregistrations complete on the raster thread too, after any fetch in flight, so a
// plug-in may block the UI thread waiting for one.
class TAVREL_ENGINE_API EngineTextures : public QObject, public TextureRegistrar {
    Q_OBJECT
public:
    EngineTextures();
    ~EngineTextures() override;

    int64_t registerTexture(TextureVariant* texture) override;
    bool markTextureFrameAvailable(int64_t textureId) override;
    void unregisterTexture(int64_t textureId, std::function<void()> completion) override;

    // UI thread. Draws the texture's current frame scaled into `target` and returns true;
    // false when there is no frame yet (one is then requested at the painted size).
    bool paintTexture(QPainter& painter, int64_t textureId, const QRectF& target);
    // The current frame (null image if none). It may share its pixels with the shown frame;
    // holding it keeps them as they are.
    QImage currentFrame(int64_t textureId) const;

    // UI thread: the engine's compose pass brackets its render of `page` with these, to
    // learn where each texture went. A texture drawn pixel for pixel into the page itself
    // (no scaling or rotation, full opacity, nothing clipped away, an opaque frame) is not
    // drawn: its rectangle is cleared, so that what the page holds there afterwards is
    // exactly what was painted over it, and the placement has its device rectangle. Any
    // other texture is drawn and has a null one.
    struct Placement {
        int64_t id = 0;
        QRect deviceRect;
    };
    void beginPass(QImage* page);
    std::vector<Placement> endPass();

    // UI thread: the pass's page becomes the shown frame, with the newest frame of each
    // texture in `direct` (placements with a device rectangle) in its hole and what the page
    // holds there blended over it. Later frames of those textures are written by the raster
    // thread straight into the frame before (double buffered; a shown frame's pixels never
    // change), the same overlay blended over each, and frameShown tells the engine. The
    // page is only read; the shown frames are reused once nobody holds them. `changed`, when
    // given, is where the page differs from the page of the call before (device pixels): a
    // frame reused is then brought up to date there only.
    void showComposed(const QImage& page, const std::vector<Placement>& direct,
                      const QRegion* changed = nullptr);
    // The newest shown frame (null before the first pass).
    QImage shownFrame() const;
    // Whether the texture's newest frame is the one in the shown frame.
    bool frameInShown(int64_t textureId) const;
    // The newest shown frame, to be put on the screen as it is, and the number of the
    // texture's frame in it (0 when the texture's newest frame is not in it).
    struct ShownFrame {
        QImage frame;
        uint64_t serial = 0;
    };
    ShownFrame shownFrameOf(int64_t textureId) const;
    // UI thread: the texture's frame `serial` (from shownFrameOf) is on the screen. Until its
    // next frame comes in, framePresented is true.
    void markPresented(int64_t textureId, uint64_t serial);
    // Whether the texture's newest frame has been put on the screen already, so a view that
    // shows it need not paint it again.
    bool framePresented(int64_t textureId) const;
    // Handed-over frames shown as they are (the engine keeping no frame of its own) in a row
    // since the last pass; 0 once anything else is shown.
    int handedOverFramesInARow() const;

    // Finishes pending unregistrations and stops the raster thread. Later unregistrations
    // complete at once on the caller's thread.
    void stop();

    // UI thread: emits frameReady for every texture whose frame came in since the last call.
    Q_INVOKABLE void deliverReady();

signals:
    // UI thread: a new frame of the texture was written into the shown frame (emitted just
    // before frameReady for it).
    void frameShown(qint64 textureId);
    // UI thread: a new frame of the texture is ready to paint.
    void frameReady(qint64 textureId);

private:
    struct Entry {
        TextureVariant* texture = nullptr;
        QImage frame;
        QImage spare;            // the frame before; reused once nobody holds it
        bool fresh = false;      // frame matches the last frame-available mark
        bool requested = false;  // a fetch is queued
        size_t wantedWidth = 0, wantedHeight = 0;
        // Where the newest frame is in _shown; when frame is null, the texture's pixels are
        // read there (else something is blended over them there, and frame has them).
        QRect shownAt;
        uint64_t serial = 0;     // counts the texture's frames
        uint64_t presented = 0;  // the serial of the frame last put on the screen
        bool opaque = false;     // the newest frame has no translucent pixel
        // frame holds a plug-in's handed-over pixels (read only): never reused as the spare.
        bool frameAdopted = false;
    };
    // What a pass painted over a texture drawn into the page: bands of rows holding every
    // pixel that is not transparent, at their place in the frame.
    struct Overlay {
        std::vector<std::pair<QPoint, QImage>> bands;
    };
    struct DirectPlace {
        QRect rect;
        std::shared_ptr<const Overlay> overlay;
    };
    // A frame's pixels as the plug-in hands them over, valid during the fetch only.
    struct Source {
        const uint8_t* data = nullptr;
        int width = 0, height = 0;
        size_t rowBytes = 0;
        bool rgba = true;     // R, G, B, A bytes; else B, G, R, A
        bool opaque = false;  // promised by the plug-in
        // Set when the plug-in hands the pixels over: they may then be shown as they are.
        std::shared_ptr<const void> hold = nullptr;
        // Whether the pixels are already frames' pixels (B, G, R, A, opaque) the engine may keep.
        bool adoptable() const { return hold && !rgba && opaque && rowBytes % 4 == 0; }
    };
    struct Ready {
        int64_t id = 0;
        bool shown = false;
    };
    struct Task {
        int64_t id = 0;
        bool unregister = false;
        std::function<void()> completion;
    };

    void requestLocked(int64_t id, Entry& e);
    void rasterLoop();
    void fetch(int64_t id);
    void deliver(int64_t id, const Source& source, QImage spare);
    QImage frameLocked(const Entry& e) const;
    static QImage adoptedImage(const Source& source);
    static std::shared_ptr<const Overlay> overlayOf(const QImage& page, const QRect& rect);
    static void blend(QImage& frame, const Overlay& overlay);

    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Task> _tasks;
    std::map<int64_t, Entry> _entries;
    int64_t _nextId = 1;
    bool _stopping = false;
    bool _stopped = false;
    std::vector<Ready> _ready;
    // The shown frame and the one before it, which the next direct write reuses once nobody
    // holds it; _backStale is where it differs from _shown. _direct are the textures written
    // straight into it; a pass bumps _generation, so a write begun before is not shown.
    QImage _shown, _back;
    QRegion _backStale;
    // _shown is a plug-in's handed-over frame (read only): it is let go of, not reused, once
    // replaced, so that the plug-in gets it back.
    bool _shownAdopted = false;
    int _adoptedInARow = 0;  // handed-over frames shown since the last pass or other frame
    // Where _back differs from the page of the last pass (what that pass changed and where
    // textures went into _back), when known: no direct write has touched the two frames.
    std::optional<QRegion> _backFromPage;
    QRegion _shownHoles;       // where textures went into _shown at the last pass
    bool _directAfter = true;  // the last pass left textures to direct writes
    std::map<int64_t, DirectPlace> _direct;
    uint64_t _generation = 0;
    bool _readyPending = false;
    bool _inPass = false;  // UI thread only, like _placed and _page
    QImage* _page = nullptr;
    std::vector<Placement> _placed;
    std::thread _raster;
};

}  // namespace tavrel::engine
