#pragma once

#include <QImage>
#include <QObject>
#include <QRect>
#include <QRectF>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/engine_export.h"
#include "engine/texture_registrar.h"

class QPainter;

namespace tavrel::engine {

// The engine's texture registrar. Frames are fetched from the plug-ins' callbacks on the
// engine's raster thread and kept as images in the format frames are composed in (the one
// copy a frame takes, off the UI thread); the app's views paint the current image of a
// texture id on the UI thread. Unregistrations complete on the raster thread too, after
// any fetch in flight, so a plug-in may block the UI thread waiting for one.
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
    // The current frame (null image if none).
    QImage currentFrame(int64_t textureId) const;

    // UI thread: the engine's compose pass brackets its render with these, to learn where
    // each texture went. A texture drawn pixel for pixel (no scaling, no rotation) has its
    // device rectangle; any other has a null one.
    struct Placement {
        int64_t id = 0;
        QRect deviceRect;
        QImage frame;  // the frame that was drawn there
    };
    void beginPass();
    std::vector<Placement> endPass();

    // Finishes pending unregistrations and stops the raster thread. Later unregistrations
    // complete at once on the caller's thread.
    void stop();

    // UI thread: emits frameReady for every texture whose frame came in since the last call.
    Q_INVOKABLE void deliverReady();

signals:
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
    };
    struct Task {
        int64_t id = 0;
        bool unregister = false;
        std::function<void()> completion;
    };

    void requestLocked(int64_t id, Entry& e);
    void rasterLoop();
    void fetch(int64_t id);

    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Task> _tasks;
    std::map<int64_t, Entry> _entries;
    int64_t _nextId = 1;
    bool _stopping = false;
    bool _stopped = false;
    std::vector<int64_t> _ready;
    bool _readyPending = false;
    bool _inPass = false;  // UI thread only, like _placed
    std::vector<Placement> _placed;
    std::thread _raster;
};

}  // namespace tavrel::engine
