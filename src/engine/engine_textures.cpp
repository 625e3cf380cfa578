#include "engine/engine_textures.h"

#include <QMetaObject>
#include <QPainter>
#include <bit>
#include <cstring>
#include <utility>

#include "engine/engine_log.h"

namespace tavrel::engine {

namespace {

// The engine composes frames in this format; texture frames are kept in it too.
constexpr QImage::Format frameFormat = QImage::Format_ARGB32_Premultiplied;

std::mutex lookupMutex;
std::shared_ptr<SharedSurfaceLookup> lookupInstance;

QImage::Format imageFormat(PixelFormat f) {
    // BGRA bytes in memory are Qt's 32-bit ARGB on a little-endian machine.
    switch (f) {
    case PixelFormat::rgba8888:
        return QImage::Format_RGBA8888;
    case PixelFormat::bgra8888:
        return QImage::Format_ARGB32;
    default:
        return QImage::Format_Invalid;
    }
}

// RGBA bytes into premultiplied 32-bit ARGB in one pass. Opaque rows (video) are a byte
// swap the compiler vectorises; only rows with translucent pixels take the slow path.
// `spare` is a frame image nobody else holds any more; reusing it spares the allocation
// (and the page faults) of a new one per frame.
QImage rgbaToFrame(const uint8_t* rgba, int width, int height, QImage spare) {
    if constexpr (std::endian::native != std::endian::little) {
        return QImage(rgba, width, height, width * 4, QImage::Format_RGBA8888)
            .convertToFormat(frameFormat);
    }
    QImage out = spare.size() == QSize(width, height) ? std::move(spare)
                                                      : QImage(width, height, frameFormat);
    if (out.isNull()) return out;
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = rgba + size_t(y) * size_t(width) * 4;
        auto* row = reinterpret_cast<uint32_t*>(out.scanLine(y));
        uint32_t opaque = 0xFF000000u;
        for (int x = 0; x < width; ++x) {
            uint32_t p;
            std::memcpy(&p, in + size_t(x) * 4, 4);  // A B G R from the top byte down
            opaque &= p;
            row[x] = (p & 0xFF00FF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu);
        }
        if (opaque == 0xFF000000u) continue;
        for (int x = 0; x < width; ++x) row[x] = qPremultiply(row[x]);
    }
    return out;
}

QImage readPixelBuffer(const PixelBufferTexture& t, size_t w, size_t h, QImage spare) {
    const PixelBuffer* pb = t.copyPixelBuffer(w, h);
    if (!pb || !pb->buffer || pb->width == 0 || pb->height == 0) return {};
    // The buffer is the plug-in's only during the call: converting it into the compose
    // format is its one copy, so painting it later is a plain blit.
    return rgbaToFrame(pb->buffer, int(pb->width), int(pb->height), std::move(spare));
}

QImage readGpuSurface(const GpuSurfaceTexture& t, size_t w, size_t h) {
    const GpuSurfaceDescriptor* d = t.obtainDescriptor(w, h);
    if (!d) return {};
    if (d->structSize < sizeof(GpuSurfaceDescriptor)) {
        engineLog("Textures",
                  "GPU surface descriptor of " + std::to_string(d->structSize) + " bytes refused");
        return {};
    }
    QImage out;
    if (auto lookup = sharedSurfaceLookup()) {
        lookup->withSurface(d->handle, [&](const SurfaceView& v) {
            QImage::Format fmt = imageFormat(d->format != PixelFormat::none ? d->format : v.format);
            size_t vw = std::min({d->visibleWidth ? d->visibleWidth : d->width, d->width, v.width});
            size_t vh =
                std::min({d->visibleHeight ? d->visibleHeight : d->height, d->height, v.height});
            if (!v.data || fmt == QImage::Format_Invalid || vw == 0 || vh == 0 ||
                v.rowBytes < vw * 4)
                return;
            out =
                QImage(v.data, int(vw), int(vh), int(v.rowBytes), fmt).convertToFormat(frameFormat);
        });
    }
    if (d->releaseCallback) d->releaseCallback(d->releaseContext);
    return out;
}

}  // namespace

void setSharedSurfaceLookup(std::shared_ptr<SharedSurfaceLookup> lookup) {
    std::lock_guard lock(lookupMutex);
    lookupInstance = std::move(lookup);
}

std::shared_ptr<SharedSurfaceLookup> sharedSurfaceLookup() {
    std::lock_guard lock(lookupMutex);
    return lookupInstance;
}

EngineTextures::EngineTextures() {
    _raster = std::thread([this] { rasterLoop(); });
}

EngineTextures::~EngineTextures() { stop(); }

int64_t EngineTextures::registerTexture(TextureVariant* texture) {
    std::lock_guard lock(_mutex);
    if (_stopping || !texture) return -1;
    int64_t id = _nextId++;
    _entries[id].texture = texture;
    return id;
}

void EngineTextures::requestLocked(int64_t id, Entry& e) {
    if (e.requested || _stopping) return;
    e.requested = true;
    _tasks.push_back(Task{id, false, nullptr});
    _wake.notify_one();
}

bool EngineTextures::markTextureFrameAvailable(int64_t textureId) {
    std::lock_guard lock(_mutex);
    auto it = _entries.find(textureId);
    if (it == _entries.end()) return false;
    it->second.fresh = false;
    requestLocked(textureId, it->second);
    return true;
}

void EngineTextures::unregisterTexture(int64_t textureId, std::function<void()> completion) {
    {
        std::lock_guard lock(_mutex);
        if (!_stopped) {
            _tasks.push_back(Task{textureId, true, std::move(completion)});
            _wake.notify_one();
            return;
        }
        _entries.erase(textureId);
    }
    if (completion) completion();
}

bool EngineTextures::paintTexture(QPainter& painter, int64_t textureId, const QRectF& target) {
    QImage frame;
    {
        std::lock_guard lock(_mutex);
        auto it = _entries.find(textureId);
        if (it == _entries.end()) return false;
        Entry& e = it->second;
        qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        e.wantedWidth = size_t(std::max(0.0, target.width() * dpr));
        e.wantedHeight = size_t(std::max(0.0, target.height() * dpr));
        if (e.frame.isNull() || !e.fresh) requestLocked(textureId, e);
        frame = e.frame;
    }
    // A pass that found no frame yet still tells the engine the texture is in the view.
    if (frame.isNull() && _inPass) _placed.push_back(Placement{textureId, QRect(), QImage()});
    if (frame.isNull()) return false;
    painter.drawImage(target, frame);
    if (_inPass) {
        Placement placed{textureId, QRect(), frame};
        const QTransform& t = painter.deviceTransform();
        QRectF device = t.mapRect(target);
        QRect pixels = device.toRect();
        if (t.type() <= QTransform::TxScale && QRectF(pixels) == device &&
            pixels.size() == frame.size()) {
            placed.deviceRect = pixels;
        }
        _placed.push_back(std::move(placed));
    }
    return true;
}

void EngineTextures::beginPass() {
    _inPass = true;
    _placed.clear();
}

std::vector<EngineTextures::Placement> EngineTextures::endPass() {
    _inPass = false;
    return std::exchange(_placed, {});
}

QImage EngineTextures::currentFrame(int64_t textureId) const {
    std::lock_guard lock(_mutex);
    auto it = _entries.find(textureId);
    return it == _entries.end() ? QImage() : it->second.frame;
}

void EngineTextures::stop() {
    {
        std::lock_guard lock(_mutex);
        if (_stopping) return;
        _stopping = true;
        _wake.notify_one();
    }
    if (_raster.joinable()) _raster.join();
}

void EngineTextures::rasterLoop() {
    for (;;) {
        Task task;
        bool stopping = false;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _stopping || !_tasks.empty(); });
            if (_tasks.empty()) {
                _stopped = true;  // stopping and nothing left: later unregistrations run inline
                return;
            }
            task = std::move(_tasks.front());
            _tasks.pop_front();
            if (task.unregister) _entries.erase(task.id);
            stopping = _stopping;
        }
        if (task.unregister) {
            if (task.completion) task.completion();
        } else if (!stopping) {
            fetch(task.id);
        }
    }
}

void EngineTextures::fetch(int64_t id) {
    TextureVariant* texture = nullptr;
    size_t w = 0, h = 0;
    QImage spare;
    {
        std::lock_guard lock(_mutex);
        auto it = _entries.find(id);
        if (it == _entries.end()) return;
        texture = it->second.texture;
        w = it->second.wantedWidth;
        h = it->second.wantedHeight;
        it->second.requested = false;
        it->second.fresh = true;
        // Only this thread can hand out new references to the spare, so once nobody holds
        // it, nobody will while it is written.
        if (it->second.spare.isDetached()) spare = std::move(it->second.spare);
        it->second.spare = QImage();
    }
    // The plug-in's callback runs without the registrar's lock: it takes its own.
    QImage image = std::visit(
        [&](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, PixelBufferTexture>)
                return readPixelBuffer(t, w, h, std::move(spare));
            else
                return readGpuSurface(t, w, h);
        },
        *texture);
    if (image.isNull()) return;
    {
        std::lock_guard lock(_mutex);
        auto it = _entries.find(id);
        if (it == _entries.end()) return;
        it->second.spare = std::exchange(it->second.frame, std::move(image));
        _ready.push_back(id);
        if (_readyPending) return;
        _readyPending = true;
    }
    // A data-free wake-up: the ids wait in _ready.
    QMetaObject::invokeMethod(this, "deliverReady", Qt::QueuedConnection);
}

void EngineTextures::deliverReady() {
    std::vector<int64_t> ready;
    {
        std::lock_guard lock(_mutex);
        ready.swap(_ready);
        _readyPending = false;
    }
    for (int64_t id : ready) emit frameReady(id);
}

}  // namespace tavrel::engine
