#include "engine/engine_textures.h"

#include <QMetaObject>
#include <QPainter>
#include <atomic>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/engine_log.h"

namespace tavrel::engine {

namespace {

// The engine composes frames in this format; texture frames are kept in it too.
constexpr QImage::Format frameFormat = QImage::Format_ARGB32_Premultiplied;

std::mutex lookupMutex;
std::shared_ptr<SharedSurfaceLookup> lookupInstance;

// Frames at least this big are written with non-temporal stores: they do not fit in the
// caches anyway, and streaming spares the read of every destination line before it is
// written, which is what makes a plain memcpy of them fast.
constexpr size_t streamingBytes = size_t(8) << 20;

// One pixel as Qt's 32-bit ARGB value, from R, G, B, A or B, G, R, A bytes.
inline uint32_t argb(const uint8_t* in, bool rgba) {
    uint32_t r = rgba ? in[0] : in[2], b = rgba ? in[2] : in[0];
    return uint32_t(in[3]) << 24 | r << 16 | uint32_t(in[1]) << 8 | b;
}

// A row as opaque pixels: a byte swap (or none) at the speed of a copy, in one pass that
// also reads the alpha. Returns whether the row was opaque; if not, the caller writes it
// again premultiplied (rare in video).
bool opaqueRow(const uint8_t* in, uint32_t* out, int n, bool rgba, bool stream) {
    int x = 0;
    uint32_t alpha = 0xFF;
#if defined(__SSE2__)
    if (stream) {
        for (; x < n && (reinterpret_cast<uintptr_t>(out + x) & 15); ++x) {
            alpha &= in[x * 4 + 3];
            out[x] = argb(in + x * 4, rgba);
        }
    }
    const __m128i ag = _mm_set1_epi32(int(0xFF00FF00u)), rb = _mm_set1_epi32(0x00FF00FF);
    __m128i all = _mm_set1_epi32(-1);
    auto pixels4 = [&](int at) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at * 4));
        all = _mm_and_si128(all, v);
        if (rgba) {
            __m128i c = _mm_and_si128(v, rb);  // R in the low byte, B in the third
            v = _mm_or_si128(_mm_and_si128(v, ag),
                             _mm_or_si128(_mm_slli_epi32(c, 16), _mm_srli_epi32(c, 16)));
        }
        auto* to = reinterpret_cast<__m128i*>(out + at);
        if (stream)
            _mm_stream_si128(to, v);
        else
            _mm_storeu_si128(to, v);
    };
    // A cache line at a time, the source read well ahead.
    for (; x + 16 <= n; x += 16) {
        _mm_prefetch(reinterpret_cast<const char*>(in + x * 4) + 1024, _MM_HINT_T0);
        pixels4(x);
        pixels4(x + 4);
        pixels4(x + 8);
        pixels4(x + 12);
    }
    for (; x + 4 <= n; x += 4) pixels4(x);
    // Alpha is the fourth byte of each pixel in both byte orders.
    if ((_mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_set1_epi32(-1))) & 0x8888) != 0x8888) alpha = 0;
#else
    (void)stream;
#endif
    for (; x < n; ++x) {
        alpha &= in[x * 4 + 3];
        out[x] = argb(in + x * 4, rgba);
    }
    return alpha == 0xFF;
}

// The plug-in's pixels into premultiplied 32-bit ARGB at `out`, `outRowBytes` apart.
void convert(const uint8_t* data, int width, int height, size_t rowBytes, bool rgba, uchar* out,
             qsizetype outRowBytes) {
    const bool stream = size_t(width) * size_t(height) * 4 >= streamingBytes;
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = data + size_t(y) * rowBytes;
        auto* row = reinterpret_cast<uint32_t*>(out + y * outRowBytes);
        if (opaqueRow(in, row, width, rgba, stream)) continue;
#if defined(__SSE2__)
        if (stream) _mm_sfence();  // the streamed pixels land before they are written again
#endif
        for (int x = 0; x < width; ++x) row[x] = qPremultiply(argb(in + x * 4, rgba));
    }
#if defined(__SSE2__)
    if (stream) _mm_sfence();  // streamed lines are visible before the frame is handed over
#endif
}

// Pixels of `from` into `to` (same size and format) inside `region`.
void copyRegion(const QImage& from, QImage& to, const QRegion& region) {
    for (const QRect& r : region) {
        const size_t bytes = size_t(r.width()) * 4;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            std::memcpy(to.scanLine(y) + size_t(r.left()) * 4,
                        from.constScanLine(y) + size_t(r.left()) * 4, bytes);
        }
    }
}

// A read-only image of `rect` inside `frame` that shares its pixels and keeps them alive
// (and so from being reused) as long as any copy of it lives.
QImage viewOf(const QImage& frame, const QRect& rect) {
    auto* keep = new QImage(frame);
    const uchar* bits =
        keep->constBits() + rect.top() * keep->bytesPerLine() + qsizetype(rect.left()) * 4;
    return QImage(
        bits, rect.width(), rect.height(), keep->bytesPerLine(), keep->format(),
        [](void* p) { delete static_cast<QImage*>(p); }, keep);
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

QImage EngineTextures::frameLocked(const Entry& e) const {
    return e.shownAt.isNull() ? e.frame : viewOf(_shown, e.shownAt);
}

bool EngineTextures::paintTexture(QPainter& painter, int64_t textureId, const QRectF& target) {
    QImage frame;
    uint64_t serial = 0;
    {
        std::lock_guard lock(_mutex);
        auto it = _entries.find(textureId);
        if (it == _entries.end()) return false;
        Entry& e = it->second;
        qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        e.wantedWidth = size_t(std::max(0.0, target.width() * dpr));
        e.wantedHeight = size_t(std::max(0.0, target.height() * dpr));
        frame = frameLocked(e);
        if (frame.isNull() || !e.fresh) requestLocked(textureId, e);
        serial = e.serial;
    }
    // A pass that found no frame yet still tells the engine the texture is in the view.
    if (frame.isNull() && _inPass) _placed.push_back(Placement{textureId, QRect(), QImage(), 0});
    if (frame.isNull()) return false;
    painter.drawImage(target, frame);
    if (_inPass) {
        Placement placed{textureId, QRect(), frame, serial};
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
    std::lock_guard lock(_mutex);
    // Frames that come in during the pass go to the textures' own images: the pass may
    // have drawn the texture already, and the frame it makes replaces the shown one.
    ++_generation;
    _direct.clear();
}

std::vector<EngineTextures::Placement> EngineTextures::endPass() {
    _inPass = false;
    return std::exchange(_placed, {});
}

void EngineTextures::showComposed(QImage frame, const std::vector<Placement>& direct) {
    std::lock_guard lock(_mutex);
    QImage previous = std::exchange(_shown, std::move(frame));
    ++_generation;
    _direct.clear();
    for (const Placement& p : direct) {
        auto it = _entries.find(p.id);
        if (it == _entries.end() || p.deviceRect.isNull()) continue;
        _direct[p.id] = p.deviceRect;
    }
    for (auto& [id, e] : _entries) {
        auto d = _direct.find(id);
        bool drawnNewest = false;
        for (const Placement& p : direct) drawnNewest |= p.id == id && p.serial == e.serial;
        if (d != _direct.end() && drawnNewest) {
            // The new frame holds the texture's newest frame where it goes next.
            e.shownAt = d->second;
        } else if (!e.shownAt.isNull()) {
            // Its newest frame was only in the frame shown before: it gets its own image.
            e.frame = previous.copy(e.shownAt);
            e.shownAt = QRect();
        }
    }
    // The frame before serves as the next one to write into, all of it out of date.
    _back = std::move(previous);
    _backStale = QRegion(_shown.rect());
}

QImage EngineTextures::shownFrame() const {
    std::lock_guard lock(_mutex);
    return _shown;
}

bool EngineTextures::frameInShown(int64_t textureId) const {
    std::lock_guard lock(_mutex);
    auto it = _entries.find(textureId);
    return it != _entries.end() && !it->second.shownAt.isNull();
}

QImage EngineTextures::currentFrame(int64_t textureId) const {
    std::lock_guard lock(_mutex);
    auto it = _entries.find(textureId);
    return it == _entries.end() ? QImage() : frameLocked(it->second);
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
            if (task.unregister) {
                _entries.erase(task.id);
                _direct.erase(task.id);
            }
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
    // The plug-in's callbacks run without the registrar's lock: they take their own. The
    // pixels they hand over are theirs again after the call, so they are converted here.
    if (auto* pixels = std::get_if<PixelBufferTexture>(texture)) {
        const PixelBuffer* pb = pixels->copyPixelBuffer(w, h);
        if (!pb || !pb->buffer || pb->width == 0 || pb->height == 0) return;
        deliver(id, Source{pb->buffer, int(pb->width), int(pb->height), pb->width * 4, true},
                std::move(spare));
        return;
    }
    const auto& surface = std::get<GpuSurfaceTexture>(*texture);
    const GpuSurfaceDescriptor* d = surface.obtainDescriptor(w, h);
    if (!d) return;
    if (d->structSize < sizeof(GpuSurfaceDescriptor)) {
        engineLog("Textures",
                  "GPU surface descriptor of " + std::to_string(d->structSize) + " bytes refused");
        return;
    }
    if (auto lookup = sharedSurfaceLookup()) {
        lookup->withSurface(d->handle, [&](const SurfaceView& v) {
            PixelFormat format = d->format != PixelFormat::none ? d->format : v.format;
            size_t vw = std::min({d->visibleWidth ? d->visibleWidth : d->width, d->width, v.width});
            size_t vh =
                std::min({d->visibleHeight ? d->visibleHeight : d->height, d->height, v.height});
            if (!v.data || (format != PixelFormat::rgba8888 && format != PixelFormat::bgra8888) ||
                vw == 0 || vh == 0 || v.rowBytes < vw * 4)
                return;
            deliver(id,
                    Source{v.data, int(vw), int(vh), v.rowBytes, format == PixelFormat::rgba8888},
                    std::move(spare));
        });
    }
    if (d->releaseCallback) d->releaseCallback(d->releaseContext);
}

void EngineTextures::deliver(int64_t id, const Source& source, QImage spare) {
    const QSize size(source.width, source.height);
    // Where the frame goes: straight into the next shown frame when the last pass drew the
    // texture pixel for pixel at this size, else into the texture's own image.
    bool direct = false;
    uint64_t generation = 0;
    QRect at;
    QImage shown, target;
    QRegion stale;
    {
        std::lock_guard lock(_mutex);
        if (!_entries.count(id)) return;
        auto d = _direct.find(id);
        if (d != _direct.end() && d->second.size() == size && !_shown.isNull()) {
            direct = true;
            generation = _generation;
            at = d->second;
            shown = _shown;
            // As with the spare: held by nobody else, nobody can get at it while it is written.
            if (_back.isDetached() && _back.size() == _shown.size() &&
                _back.format() == _shown.format()) {
                target = std::move(_back);
                stale = _backStale;
            } else {
                stale = QRegion(_shown.rect());
            }
            _back = QImage();
        }
    }
    // Whoever held the image last let go of it with an ordered decrement of its count; the
    // fence orders this thread's writes after it. (ThreadSanitizer cannot model fences, nor
    // see Qt's uninstrumented counts they pair with.)
#if !defined(__SANITIZE_THREAD__)
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
    if (direct) {
        if (target.isNull()) {
            target = QImage(shown.size(), shown.format());
            if (target.isNull()) return;
            target.setDevicePixelRatio(shown.devicePixelRatio());
        }
        // Bring the rest up to date with the shown frame (nothing, for a texture over the
        // whole view), then write the frame in place: its one copy.
        copyRegion(shown, target, stale - QRegion(at));
        convert(source.data, source.width, source.height, source.rowBytes, source.rgba,
                target.scanLine(at.top()) + qsizetype(at.left()) * 4, target.bytesPerLine());
    } else {
        target = spare.size() == size && spare.format() == frameFormat ? std::move(spare)
                                                                       : QImage(size, frameFormat);
        if (target.isNull()) return;
        convert(source.data, source.width, source.height, source.rowBytes, source.rgba,
                target.bits(), target.bytesPerLine());
    }
    {
        std::lock_guard lock(_mutex);
        auto it = _entries.find(id);
        if (it == _entries.end()) return;
        Entry& e = it->second;
        if (direct) {
            auto d = _direct.find(id);
            if (generation != _generation || d == _direct.end() || d->second != at) {
                // A pass came in between: this frame would replace the one it made. The
                // texture is asked again, and the image serves the next write.
                if (_back.isNull() && target.size() == _shown.size()) {
                    _back = std::move(target);
                    _backStale = QRegion(_shown.rect());
                }
                e.fresh = false;
                requestLocked(id, e);
                return;
            }
            _back = std::exchange(_shown, std::move(target));
            _backStale = QRegion(at);
            e.shownAt = at;
            e.frame = QImage();
            e.spare = QImage();
        } else {
            e.spare = std::exchange(e.frame, std::move(target));
            e.shownAt = QRect();
        }
        ++e.serial;
        _ready.push_back(Ready{id, direct});
        if (_readyPending) return;
        _readyPending = true;
    }
    // A data-free wake-up: the ids wait in _ready.
    QMetaObject::invokeMethod(this, "deliverReady", Qt::QueuedConnection);
}

void EngineTextures::deliverReady() {
    std::vector<Ready> ready;
    {
        std::lock_guard lock(_mutex);
        ready.swap(_ready);
        _readyPending = false;
    }
    for (const Ready& r : ready) {
        if (r.shown) emit frameShown(r.id);
        emit frameReady(r.id);
    }
}

}  // namespace tavrel::engine
