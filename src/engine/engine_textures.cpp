#include "engine/engine_textures.h"

#include <QMetaObject>
#include <QPaintEngine>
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
// Returns whether every pixel was opaque.
bool convert(const uint8_t* data, int width, int height, size_t rowBytes, bool rgba, uchar* out,
             qsizetype outRowBytes) {
    const bool stream = size_t(width) * size_t(height) * 4 >= streamingBytes;
    bool opaque = true;
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = data + size_t(y) * rowBytes;
        auto* row = reinterpret_cast<uint32_t*>(out + y * outRowBytes);
        if (opaqueRow(in, row, width, rgba, stream)) continue;
        opaque = false;
#if defined(__SSE2__)
        if (stream) _mm_sfence();  // the streamed pixels land before they are written again
#endif
        for (int x = 0; x < width; ++x) row[x] = qPremultiply(argb(in + x * 4, rgba));
    }
#if defined(__SSE2__)
    if (stream) _mm_sfence();  // streamed lines are visible before the frame is handed over
#endif
    return opaque;
}

// `image`'s pixels as an image of ratio 1 sharing them, so device coordinates paint as is.
QImage devicePixels(QImage& image) {
    return QImage(image.bits(), image.width(), image.height(), image.bytesPerLine(),
                  image.format());
}

// Copies `frame` (ratio 1) into `to` at `at`, row by row.
void copyInto(const QImage& frame, QImage& to, QPoint at) {
    const size_t bytes = size_t(frame.width()) * 4;
    for (int y = 0; y < frame.height(); ++y)
        std::memcpy(to.scanLine(at.y() + y) + size_t(at.x()) * 4, frame.constScanLine(y), bytes);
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

// A handed-over frame as a read-only image of its pixels that keeps the plug-in's hold as
// long as any copy of the image lives.
QImage EngineTextures::adoptedImage(const Source& source) {
    auto* keep = new std::shared_ptr<const void>(source.hold);
    return QImage(
        source.data, source.width, source.height, qsizetype(source.rowBytes), frameFormat,
        [](void* p) { delete static_cast<std::shared_ptr<const void>*>(p); }, keep);
}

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
    if (!e.frame.isNull() || e.shownAt.isNull()) return e.frame;
    return viewOf(_shown, e.shownAt);
}

std::shared_ptr<const EngineTextures::Overlay> EngineTextures::overlayOf(const QImage& page,
                                                                         const QRect& rect) {
    // Rows run together into one band while they hold a pixel that is not transparent;
    // each band spans the columns its pixels need. Nothing over the texture: no bands.
    auto overlay = std::make_shared<Overlay>();
    int bandTop = -1, left = rect.right() + 1, right = rect.left() - 1;
    auto close = [&](int bottom) {
        if (bandTop < 0) return;
        QImage band = page.copy(QRect(left, bandTop, right - left + 1, bottom - bandTop + 1));
        band.setDevicePixelRatio(1);
        overlay->bands.emplace_back(QPoint(left, bandTop), std::move(band));
        bandTop = -1;
        left = rect.right() + 1;
        right = rect.left() - 1;
    };
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(page.constScanLine(y));
        int first = rect.left();
        while (first <= rect.right() && row[first] == 0) ++first;
        if (first > rect.right()) {
            close(y - 1);
            continue;
        }
        int last = rect.right();
        while (row[last] == 0) --last;
        if (bandTop < 0) bandTop = y;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    close(rect.bottom());
    return overlay;
}

void EngineTextures::blend(QImage& frame, const Overlay& overlay) {
    if (overlay.bands.empty()) return;
    QImage pixels = devicePixels(frame);
    QPainter painter(&pixels);
    for (const auto& [at, band] : overlay.bands) painter.drawImage(at, band);
}

bool EngineTextures::paintTexture(QPainter& painter, int64_t textureId, const QRectF& target) {
    QImage frame;
    bool opaque = false;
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
        opaque = e.opaque;
    }
    // A pass that found no frame yet still tells the engine the texture is in the view.
    if (frame.isNull() && _inPass) _placed.push_back(Placement{textureId, QRect()});
    if (frame.isNull()) return false;
    if (_inPass) {
        Placement placed{textureId, QRect()};
        const QTransform& t = painter.deviceTransform();
        const QRectF device = t.mapRect(target);
        const QRect pixels = device.toRect();
        QPaintEngine* engine = painter.paintEngine();
        const QRegion systemClip = engine ? engine->systemClip() : QRegion();
        bool first = true;
        for (const Placement& p : _placed) first = first && p.id != textureId;
        // Left as a hole only where the frame would have covered every pixel of it, into the
        // page itself: what the pass paints there afterwards is then what lies over it.
        const bool hole = first && opaque && _page && engine && engine->paintDevice() == _page &&
                          t.type() <= QTransform::TxScale && QRectF(pixels) == device &&
                          pixels.size() == frame.size() && frame.format() == frameFormat &&
                          _page->rect().contains(pixels) && painter.opacity() == 1.0 &&
                          painter.compositionMode() == QPainter::CompositionMode_SourceOver &&
                          (!painter.hasClipping() ||
                           (QRegion(target.toAlignedRect()) - painter.clipRegion()).isEmpty()) &&
                          (systemClip.isEmpty() || (QRegion(pixels) - systemClip).isEmpty());
        if (hole) {
            painter.save();
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            painter.fillRect(target, Qt::transparent);
            painter.restore();
            placed.deviceRect = pixels;
            _placed.push_back(placed);
            return true;
        }
        _placed.push_back(placed);
    }
    painter.drawImage(target, frame);
    return true;
}

void EngineTextures::beginPass(QImage* page) {
    _inPass = true;
    _page = page;
    _placed.clear();
    std::lock_guard lock(_mutex);
    // Frames that come in during the pass go to the textures' own images: the pass may
    // have drawn the texture already, and the frame it makes replaces the shown one.
    ++_generation;
    _direct.clear();
}

std::vector<EngineTextures::Placement> EngineTextures::endPass() {
    _inPass = false;
    auto placed = std::exchange(_placed, {});
    // A texture drawn more than once cannot be written into one hole: its first place gets
    // its frame under what was painted over it, and it is composed like any other.
    for (Placement& p : placed) {
        if (p.deviceRect.isNull()) continue;
        int count = 0;
        for (const Placement& q : placed) count += q.id == p.id;
        if (count == 1 || !_page) continue;
        QImage frame = currentFrame(p.id);
        frame.setDevicePixelRatio(1);
        QImage pixels = devicePixels(*_page);
        QPainter painter(&pixels);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
        painter.drawImage(p.deviceRect, frame);
        p.deviceRect = QRect();
    }
    _page = nullptr;
    return placed;
}

void EngineTextures::showComposed(const QImage& page, const std::vector<Placement>& direct,
                                  const QRegion* changed) {
    QImage letGo;  // a handed-over frame replaced here, let go of once the lock is released
    std::lock_guard lock(_mutex);
    // The frame shown two passes or writes ago serves again once nobody holds it.
    QImage target;
    bool reused = false;
    if (_back.isDetached() && _back.size() == page.size() && _back.format() == page.format()) {
        target = std::move(_back);
        reused = true;
    } else {
        target = QImage(page.size(), page.format());
    }
    _back = QImage();
    if (target.isNull()) return;
    target.setDevicePixelRatio(page.devicePixelRatio());

    ++_generation;
    _direct.clear();
    std::map<int64_t, QRect> placed;
    // The holes a texture's newest frame fills wholly: the page is not copied there (for a
    // video over the whole view, that was a copy of the page written over at once).
    for (const Placement& p : direct) {
        if (!p.deviceRect.isNull() && _entries.count(p.id)) placed[p.id] = p.deviceRect;
    }
    QRegion filled;
    for (const auto& [id, rect] : placed) {
        if (frameLocked(_entries.at(id)).size() == rect.size()) filled += rect;
    }
    // A frame reused holds the page of the pass before the last but where that pass and this
    // one changed it and where textures went into it.
    if (reused && changed && _backFromPage)
        copyRegion(page, target, ((*changed + *_backFromPage) & page.rect()) - filled);
    else if (filled.isEmpty() && target.bytesPerLine() == page.bytesPerLine())
        std::memcpy(target.bits(), page.constBits(), size_t(page.sizeInBytes()));
    else
        copyRegion(page, target, QRegion(page.rect()) - filled);
    QRegion holes;
    for (auto& [id, e] : _entries) {
        const auto d = placed.find(id);
        QImage newest = frameLocked(e);
        if (d != placed.end() && newest.size() == d->second.size()) {
            // The texture's newest frame goes into its hole, what lies over it on top.
            const QRect rect = d->second;
            holes += rect;
            auto overlay = overlayOf(page, rect);
            copyInto(newest, target, rect.topLeft());
            blend(target, *overlay);
            // The frame's own pixels: read in the shown frame when nothing is over them.
            if (overlay->bands.empty()) {
                if (!e.frame.isNull()) {
                    QImage old = std::exchange(e.frame, QImage());
                    if (!e.frameAdopted) e.spare = std::move(old);
                    e.frameAdopted = false;
                }
            } else if (e.frame.isNull()) {
                e.frame = newest.copy();
                e.frameAdopted = false;
            }
            e.shownAt = rect;
            _direct[id] = DirectPlace{rect, std::move(overlay)};
        } else {
            if (d != placed.end() && !newest.isNull()) {
                // A frame of another size came in meanwhile: under what is over the hole
                // until the next pass draws it as it now is.
                QImage pixels = devicePixels(target);
                QPainter painter(&pixels);
                painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
                painter.drawImage(QRectF(d->second), newest);
                holes += d->second;
            }
            if (!e.shownAt.isNull()) {
                // Its newest frame was only in the frame shown before: it gets its own image.
                if (e.frame.isNull()) {
                    e.frame = newest.copy();
                    e.frameAdopted = false;
                }
                e.shownAt = QRect();
            }
        }
    }
    // The frame before serves as the next one to write into, all of it out of date (a
    // handed-over one goes back to its plug-in instead). Unless direct writes may have
    // touched it or may touch it before the next pass, it is this page but where this pass
    // changed it and where textures went into it.
    if (changed && !_directAfter && _direct.empty() && !_shownAdopted)
        _backFromPage = *changed + _shownHoles;
    else
        _backFromPage.reset();
    _shownHoles = holes;
    _directAfter = !_direct.empty();
    QImage before = std::exchange(_shown, std::move(target));
    if (_shownAdopted)
        letGo = std::move(before);
    else
        _back = std::move(before);
    _shownAdopted = false;
    _adoptedInARow = 0;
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

EngineTextures::ShownFrame EngineTextures::shownFrameOf(int64_t textureId) const {
    std::lock_guard lock(_mutex);
    auto it = _entries.find(textureId);
    const bool in = it != _entries.end() && !it->second.shownAt.isNull();
    return ShownFrame{_shown, in ? it->second.serial : 0};
}

void EngineTextures::markPresented(int64_t textureId, uint64_t serial) {
    std::lock_guard lock(_mutex);
    auto it = _entries.find(textureId);
    if (it != _entries.end() && serial != 0) it->second.presented = serial;
}

int EngineTextures::handedOverFramesInARow() const {
    std::lock_guard lock(_mutex);
    return _shownAdopted ? _adoptedInARow : 0;
}

bool EngineTextures::framePresented(int64_t textureId) const {
    std::lock_guard lock(_mutex);
    auto it = _entries.find(textureId);
    return it != _entries.end() && it->second.serial != 0 && !it->second.shownAt.isNull() &&
           it->second.presented == it->second.serial;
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
        deliver(id,
                Source{pb->buffer, int(pb->width), int(pb->height), pb->width * 4,
                       pb->format != PixelFormat::bgra8888, pb->opaque, pb->hold},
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
    const bool adoptable = source.adoptable();
    // Where the frame goes: straight into the next shown frame when the last pass left a
    // hole for the texture at this size, else into the texture's own image. With something
    // over the hole, the frame goes into its own image too (the texture's pixels stay
    // apart from what is blended over them) and is copied into the shown frame. A frame
    // handed over in the frames' own format is not copied at all where it can be shown as it
    // is: over the whole view with nothing over it it is the shown frame, else it is the
    // texture's own image.
    bool direct = false;
    bool adopted = false;  // the handed-over frame is the next shown frame
    uint64_t generation = 0;
    QRect at;
    std::shared_ptr<const Overlay> overlay;
    QImage shown, target;
    QRegion stale;
    // Handed-over frames replaced here go back to their plug-in once the lock is released.
    QImage letGo[3];
    {
        std::lock_guard lock(_mutex);
        if (!_entries.count(id)) return;
        auto d = _direct.find(id);
        if (d != _direct.end() && d->second.rect.size() == size && !_shown.isNull()) {
            direct = true;
            generation = _generation;
            at = d->second.rect;
            overlay = d->second.overlay;
            shown = _shown;
            adopted = adoptable && (!overlay || overlay->bands.empty()) && at == _shown.rect() &&
                      _shown.format() == frameFormat;
            if (!adopted) {
                // As with the spare: held by nobody else, nobody can get at it while it is
                // written.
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
    }
    // Whoever held the image last let go of it with an ordered decrement of its count; the
    // fence orders this thread's writes after it. (ThreadSanitizer cannot model fences, nor
    // see Qt's uninstrumented counts they pair with.)
#if !defined(__SANITIZE_THREAD__)
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
    const bool covered = direct && overlay && !overlay->bands.empty();
    QImage own;  // the texture's own image, when the frame has one
    bool ownAdopted = false;
    bool opaque = true;
    if (!direct || covered) {
        if (adoptable) {
            own = adoptedImage(source);
            ownAdopted = true;
        } else {
            own = spare.size() == size && spare.format() == frameFormat ? std::move(spare)
                                                                        : QImage(size, frameFormat);
            if (own.isNull()) return;
            opaque = convert(source.data, source.width, source.height, source.rowBytes, source.rgba,
                             own.bits(), own.bytesPerLine());
        }
    }
    if (adopted) {
        target = adoptedImage(source);
        target.setDevicePixelRatio(shown.devicePixelRatio());
    } else if (direct) {
        if (target.isNull()) {
            target = QImage(shown.size(), shown.format());
            if (target.isNull()) return;
            target.setDevicePixelRatio(shown.devicePixelRatio());
        }
        // Bring the rest up to date with the shown frame (nothing, for a texture over the
        // whole view), then write the frame in place: its one copy, when nothing is over it.
        copyRegion(shown, target, stale - QRegion(at));
        if (covered) {
            copyInto(own, target, at.topLeft());
            blend(target, *overlay);
        } else {
            opaque = convert(source.data, source.width, source.height, source.rowBytes, source.rgba,
                             target.scanLine(at.top()) + qsizetype(at.left()) * 4,
                             target.bytesPerLine());
        }
    }
    shown = QImage();
    {
        std::lock_guard lock(_mutex);
        auto it = _entries.find(id);
        if (it == _entries.end()) return;
        Entry& e = it->second;
        e.opaque = opaque;
        if (direct && !opaque) {
            // The hole assumed an opaque frame: what lies under it matters now. The frame
            // becomes the texture's own image and the next pass draws it as usual.
            if (own.isNull()) own = target.copy(at);
            own.setDevicePixelRatio(1);
            if (_back.isNull() && target.size() == _shown.size()) {
                _back = std::move(target);
                _backStale = QRegion(_shown.rect());
            }
            _direct.erase(id);
            direct = false;
        } else if (direct) {
            auto d = _direct.find(id);
            if (generation != _generation || d == _direct.end() || d->second.rect != at) {
                // A pass came in between: this frame would replace the one it made. The
                // texture is asked again, and the image serves the next write.
                if (!adopted && _back.isNull() && target.size() == _shown.size()) {
                    _back = std::move(target);
                    _backStale = QRegion(_shown.rect());
                }
                if (!own.isNull() && !ownAdopted) e.spare = std::move(own);
                e.fresh = false;
                requestLocked(id, e);
                return;
            }
            QImage before = std::exchange(_shown, std::move(target));
            if (adopted) {
                // The engine keeps no frame of its own beside a handed-over one.
                letGo[0] = std::move(before);
                letGo[1] = std::exchange(_back, QImage());
                _backStale = QRegion(_shown.rect());
            } else if (_shownAdopted) {
                letGo[0] = std::move(before);
                _backStale = QRegion(_shown.rect());
            } else {
                _back = std::move(before);
                _backStale = QRegion(at);
            }
            _shownAdopted = adopted;
            _adoptedInARow = adopted ? _adoptedInARow + 1 : 0;
            e.shownAt = at;
        }
        if (!own.isNull()) {
            QImage old = std::exchange(e.frame, std::move(own));
            if (e.frameAdopted)
                letGo[2] = std::move(old);
            else
                e.spare = std::move(old);
            e.frameAdopted = ownAdopted;
        } else {
            letGo[2] = std::exchange(e.frame, QImage());
            e.spare = QImage();
            e.frameAdopted = false;
        }
        if (!direct) e.shownAt = QRect();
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
