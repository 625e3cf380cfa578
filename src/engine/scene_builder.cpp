#include "engine/scene_builder.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QTransform>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <sstream>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define TAVREL_SQUEEZE_AVX2 1
#endif

namespace tavrel::engine {

namespace {

// The mean of two premultiplied pixels per channel, rounded up (as the vector form), without
// a carry between the channels: what a smooth 2:1 scale samples, at a fraction of its cost.
inline std::uint32_t meanOf(std::uint32_t a, std::uint32_t b) {
    return (a | b) - (((a ^ b) & 0xFEFEFEFEu) >> 1);
}

// `s` over `d`, both premultiplied (the raster engine's source-over, channel pairs at once).
inline std::uint32_t over(std::uint32_t s, std::uint32_t d) {
    const std::uint32_t alpha = s >> 24;
    if (alpha == 255) return s;
    if (s == 0) return d;
    const std::uint32_t keep = 255 - alpha;
    std::uint32_t rb = (d & 0x00FF00FFu) * keep;
    rb = ((rb + ((rb >> 8) & 0x00FF00FFu) + 0x00800080u) >> 8) & 0x00FF00FFu;
    std::uint32_t ag = ((d >> 8) & 0x00FF00FFu) * keep;
    ag = (ag + ((ag >> 8) & 0x00FF00FFu) + 0x00800080u) & 0xFF00FF00u;
    return s + (rb | ag);
}

#if defined(__SSE2__) || defined(_M_X64)
// Four outputs at once: the pairwise means of eight source pixels (rounded up, per byte).
inline __m128i meansOf8(__m128i a, __m128i b) {
    const __m128i even = _mm_unpacklo_epi64(_mm_shuffle_epi32(a, _MM_SHUFFLE(2, 0, 2, 0)),
                                            _mm_shuffle_epi32(b, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_unpacklo_epi64(_mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 3, 1)),
                                           _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_avg_epu8(even, odd);
}

// d × (255 − alpha of s) ÷ 255 for two pixels unpacked to 16-bit channels.
inline __m128i keepOf(__m128i d16, __m128i s16) {
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s16, _MM_SHUFFLE(3, 3, 3, 3)),
                                              _MM_SHUFFLE(3, 3, 3, 3));
    const __m128i keep = _mm_sub_epi16(_mm_set1_epi16(255), alpha);
    const __m128i p = _mm_mullo_epi16(d16, keep);
    return _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(p, _mm_srli_epi16(p, 8)), _mm_set1_epi16(0x80)), 8);
}

// Four premultiplied pixels `s` over four of `d`.
inline __m128i over4(__m128i s, __m128i d) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = keepOf(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero));
    const __m128i hi = keepOf(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero));
    return _mm_add_epi8(s, _mm_packus_epi16(lo, hi));
}
#endif

#ifdef TAVREL_SQUEEZE_AVX2
// The same arithmetic as the four-pixel forms, eight outputs at once, for processors that
// have it (chosen at run time: the build targets plain x86-64).
__attribute__((target("avx2"))) inline __m256i keepOf8(__m256i d16, __m256i keep) {
    const __m256i p = _mm256_mullo_epi16(d16, keep);
    return _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(p, _mm256_srli_epi16(p, 8)), _mm256_set1_epi16(0x80)), 8);
}

__attribute__((target("avx2"))) int squeezeRowAvx2(std::uint32_t* src, int half,
                                                   std::uint32_t* left, std::uint32_t* right) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i opaque = _mm256_set1_epi32(int(0xFF000000u));
    const __m256i full = _mm256_set1_epi16(255);
    int x = 0;
    for (; x + 8 <= half; x += 8) {
        auto* s = reinterpret_cast<__m256i*>(src + 2 * x);
        const __m256i a = _mm256_loadu_si256(s);
        const __m256i b = _mm256_loadu_si256(s + 1);
        if (_mm256_testz_si256(_mm256_or_si256(a, b), _mm256_or_si256(a, b))) continue;
        _mm256_storeu_si256(s, zero);
        _mm256_storeu_si256(s + 1, zero);
        // Even and odd source pixels, back in order after the in-lane shuffles.
        const __m256i even = _mm256_permute4x64_epi64(
            _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b),
                                                  _MM_SHUFFLE(2, 0, 2, 0))),
            _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i odd = _mm256_permute4x64_epi64(
            _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b),
                                                  _MM_SHUFFLE(3, 1, 3, 1))),
            _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i m = _mm256_avg_epu8(even, odd);
        auto* l = reinterpret_cast<__m256i*>(left + x);
        auto* r = reinterpret_cast<__m256i*>(right + x);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(m, opaque), opaque)) == -1) {
            _mm256_storeu_si256(l, m);
            _mm256_storeu_si256(r, m);
            continue;
        }
        // One "keep" (255 − alpha) for both halves.
        const __m256i mlo = _mm256_unpacklo_epi8(m, zero), mhi = _mm256_unpackhi_epi8(m, zero);
        const __m256i klo =
            _mm256_sub_epi16(full, _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(mlo, 0xFF), 0xFF));
        const __m256i khi =
            _mm256_sub_epi16(full, _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(mhi, 0xFF), 0xFF));
        for (__m256i* d : {l, r}) {
            const __m256i v = _mm256_loadu_si256(d);
            const __m256i lo = keepOf8(_mm256_unpacklo_epi8(v, zero), klo);
            const __m256i hi = keepOf8(_mm256_unpackhi_epi8(v, zero), khi);
            _mm256_storeu_si256(d, _mm256_add_epi8(m, _mm256_packus_epi16(lo, hi)));
        }
    }
    _mm256_zeroupper();
    return x;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

// One row of the content squeezed to half its width and laid over the same place of both
// halves: each output pixel the mean of the two it covers. What was read is cleared behind
// it while its lines are still in the cache, so the next frame draws into a transparent
// picture without filling the whole of it first. Stretches of transparent content (most of
// an overlay) are only read.
void squeezeRowInto(std::uint32_t* src, int half, std::uint32_t* left, std::uint32_t* right,
                    bool wide = true) {
    int x = 0;
#ifdef TAVREL_SQUEEZE_AVX2
    if (wide && kHasAvx2) x = squeezeRowAvx2(src, half, left, right);
#else
    (void)wide;
#endif
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
    for (; x + 4 <= half; x += 4) {
        auto* s = reinterpret_cast<__m128i*>(src + 2 * x);
        const __m128i a = _mm_loadu_si128(s);
        const __m128i b = _mm_loadu_si128(s + 1);
        // Eight transparent source pixels give four transparent means: nothing to lay over.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_or_si128(a, b), zero)) == 0xFFFF) continue;
        _mm_storeu_si128(s, zero);
        _mm_storeu_si128(s + 1, zero);
        const __m128i m = meansOf8(a, b);
        auto* l = reinterpret_cast<__m128i*>(left + x);
        auto* r = reinterpret_cast<__m128i*>(right + x);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(m, opaque), opaque)) == 0xFFFF) {
            _mm_storeu_si128(l, m);
            _mm_storeu_si128(r, m);
            continue;
        }
        _mm_storeu_si128(l, over4(m, _mm_loadu_si128(l)));
        _mm_storeu_si128(r, over4(m, _mm_loadu_si128(r)));
    }
#endif
    constexpr int kRun = 8;  // outputs, from 16 source pixels
    while (x < half) {
        if (x + kRun <= half) {
            std::uint32_t any = 0;
            for (int i = 0; i < 2 * kRun; ++i) any |= src[2 * x + i];
            if (any == 0) {
                x += kRun;
                continue;
            }
        }
        const int end = std::min(half, x + kRun);
        for (; x < end; ++x) {
            const std::uint32_t m = meanOf(src[2 * x], src[2 * x + 1]);
            src[2 * x] = src[2 * x + 1] = 0;
            if (m == 0) continue;
            left[x] = over(m, left[x]);
            right[x] = over(m, right[x]);
        }
    }
}

// The device rectangle the painter's drawing of `logical` covers when its pixels can be
// written straight into the image it paints on: a detached 32-bit image of ratio 1, a whole
// pixel translation, full opacity, source-over, and the rectangle wholly inside the image and
// the painter's clip. Null when the painter must draw.
QRect directTarget(QPainter* painter, const QRect& logical, QImage** image) {
    QPaintDevice* device = painter->device();
    if (!device || device->devType() != QInternal::Image) return {};
    auto* target = static_cast<QImage*>(device);
    const QImage::Format f = target->format();
    if ((f != QImage::Format_ARGB32_Premultiplied && f != QImage::Format_RGB32) ||
        !target->isDetached() || target->devicePixelRatio() != 1.0)
        return {};
    const QTransform t = painter->deviceTransform();
    if (t.type() > QTransform::TxTranslate || t.dx() != std::floor(t.dx()) ||
        t.dy() != std::floor(t.dy()))
        return {};
    if (painter->opacity() != 1.0 ||
        painter->compositionMode() != QPainter::CompositionMode_SourceOver)
        return {};
    const QRect area = logical.translated(int(t.dx()), int(t.dy()));
    if (!target->rect().contains(area)) return {};
    if (painter->hasClipping() && !(QRegion(area) - t.map(painter->clipRegion())).isEmpty())
        return {};
    // The pass's own clip (the part of the widget its parents show), in device pixels.
    if (QPaintEngine* engine = painter->paintEngine()) {
        const QRegion system = engine->systemClip();
        if (!system.isEmpty() && !(QRegion(area) - system).isEmpty()) return {};
    }
    *image = target;
    return area;
}

std::atomic<uint64_t> nextSerial{1};
std::atomic<uint64_t> nextLayerId{1};
thread_local SceneBuilder* activeBuilder = nullptr;

std::string layerName(const EngineLayerHandle& l) {
    if (!l) return "none";
    std::string name = "#";  // built up, not with operator+: g++ 12 -O3 warns falsely on that
    name += std::to_string(l->id());
    return name;
}

}  // namespace

SceneBuilder::SceneBuilder() : _serial(nextSerial++) {
    auto root = std::make_shared<EngineLayer>();
    root->_id = nextLayerId++;
    root->_builtBy = _serial;
    _stack.push_back(root);
}

EngineLayerHandle SceneBuilder::open(LayerKind kind, const EngineLayerHandle& oldLayer) {
    EngineLayerHandle layer;
    // An old layer of the same kind that this frame has not used yet is reused.
    if (oldLayer && oldLayer->_kind == kind && oldLayer->_builtBy != _serial) {
        layer = oldLayer;
        layer->_children.clear();
        ++layer->_frames;
    } else {
        layer = std::make_shared<EngineLayer>();
        layer->_kind = kind;
        layer->_id = nextLayerId++;
        layer->_frames = 1;
    }
    layer->_builtBy = _serial;
    _stack.back()->_children.push_back(layer);
    _stack.push_back(layer);
    return layer;
}

EngineLayerHandle SceneBuilder::pushOffset(double dx, double dy,
                                           const EngineLayerHandle& oldLayer) {
    auto l = open(LayerKind::offset, oldLayer);
    l->_offset = QPointF(dx, dy);
    return l;
}

EngineLayerHandle SceneBuilder::pushClipRect(const QRectF& rect,
                                             const EngineLayerHandle& oldLayer) {
    auto l = open(LayerKind::clipRect, oldLayer);
    l->_clip = rect;
    return l;
}

EngineLayerHandle SceneBuilder::pushZRoot(bool enableZ, bool translateRightEye, double width,
                                          double height, const EngineLayerHandle& oldLayer) {
    auto l = open(LayerKind::zRoot, oldLayer);
    l->_enableZ = enableZ;
    l->_translateRightEye = translateRightEye;
    l->_width = width;
    l->_height = height;
    return l;
}

bool SceneBuilder::pop() {
    if (_stack.size() <= 1) return false;
    _stack.pop_back();
    return true;
}

const EngineLayer* SceneBuilder::currentZRoot() const {
    for (auto it = _stack.rbegin(); it != _stack.rend(); ++it) {
        if ((*it)->_kind == LayerKind::zRoot) return it->get();
    }
    return nullptr;
}

EngineLayerHandle SceneBuilder::build() {
    _stack.resize(1);
    return _stack.front();
}

SceneBuilder* SceneBuilder::active() { return activeBuilder; }

SceneBuilder::ActiveScope::ActiveScope(SceneBuilder* builder) : _previous(activeBuilder) {
    activeBuilder = builder;
}
SceneBuilder::ActiveScope::~ActiveScope() { activeBuilder = _previous; }

bool pushZRoot(SceneBuilder* builder, EngineLayerHandle* outLayer, bool enableZ,
               bool translateRightEye, double width, double height,
               const EngineLayerHandle* oldLayer) {
    if (!builder || !outLayer) return false;
    *outLayer = builder->pushZRoot(enableZ, translateRightEye, width, height,
                                   oldLayer ? *oldLayer : nullptr);
    return true;
}

EngineLayerHandle RecordingSceneBuilder::pushOffset(double dx, double dy,
                                                    const EngineLayerHandle& oldLayer) {
    auto l = SceneBuilder::pushOffset(dx, dy, oldLayer);
    std::ostringstream s;
    s << "pushOffset(" << dx << "," << dy << ",old=" << layerName(oldLayer) << ")->"
      << layerName(l);
    _ops.push_back(s.str());
    return l;
}

EngineLayerHandle RecordingSceneBuilder::pushClipRect(const QRectF& r,
                                                      const EngineLayerHandle& oldLayer) {
    auto l = SceneBuilder::pushClipRect(r, oldLayer);
    std::ostringstream s;
    s << "pushClipRect(" << r.x() << "," << r.y() << "," << r.width() << "," << r.height()
      << ",old=" << layerName(oldLayer) << ")->" << layerName(l);
    _ops.push_back(s.str());
    return l;
}

EngineLayerHandle RecordingSceneBuilder::pushZRoot(bool enableZ, bool translateRightEye,
                                                   double width, double height,
                                                   const EngineLayerHandle& oldLayer) {
    auto l = SceneBuilder::pushZRoot(enableZ, translateRightEye, width, height, oldLayer);
    std::ostringstream s;
    s << "pushZRoot(" << enableZ << "," << translateRightEye << "," << width << "," << height
      << ",old=" << layerName(oldLayer) << ")->" << layerName(l);
    _ops.push_back(s.str());
    return l;
}

bool RecordingSceneBuilder::pop() {
    bool ok = SceneBuilder::pop();
    _ops.push_back(ok ? "pop" : "pop(nothing open)");
    return ok;
}

QImage& SceneLayerEffect::renderContent(QPainter* painter) {
    // Into a buffer kept from frame to frame: no new picture of the full size per frame.
    const QRect bounds = sourceBoundingRect(Qt::LogicalCoordinates).toAlignedRect();
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    const QSize size = (QSizeF(bounds.size()) * dpr).toSize();
    if (_content.size() != size) {
        _content = QImage(size, QImage::Format_ARGB32_Premultiplied);
        _contentClear = false;
    }
    if (_content.isNull()) return _content;
    _content.setDevicePixelRatio(dpr);
    // The squeeze into the frame leaves the picture transparent; anything else fills it.
    if (!_contentClear) _content.fill(Qt::transparent);
    _contentClear = false;
    // As the effect's own source picture is made: the widget and its children, without the
    // window background, at the picture's origin (inside this draw the widget paints without
    // its effect).
    auto* widget = qobject_cast<QWidget*>(parent());
    if (widget && widget->graphicsEffect() == this) {
        widget->render(&_content, -bounds.topLeft(), QRegion(), QWidget::DrawChildren);
    } else {
        QPoint offset;
        const QPixmap source =
            sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        QPainter p(&_content);
        p.drawPixmap(offset - bounds.topLeft(), source);
    }
    return _content;
}

bool SceneLayerEffect::drawSideBySideInBands(QPainter* painter, const QRect& bounds) {
    auto* widget = qobject_cast<QWidget*>(parent());
    if (!widget || widget->graphicsEffect() != this) return false;
    if (painter->device() && painter->device()->devicePixelRatio() != 1.0) return false;
    const int width = bounds.width(), height = bounds.height();
    const int half = width / 2;
    QImage* image = nullptr;
    const QRect whole(bounds.topLeft(), QSize(2 * half, height));
    const QRect area = directTarget(painter, whole, &image);
    const int bandRows = std::min(height, kBandRows);
    if (_band.size() != QSize(width, bandRows)) {
        _band = QImage(width, bandRows, QImage::Format_ARGB32_Premultiplied);
        if (_band.isNull()) return false;
        _band.fill(Qt::transparent);
    }
    const bool odd = width % 2 != 0;
    if (!image || area.isEmpty()) {
        // A frame that cannot be written (a pass clipped to what changed, a painter of its
        // own): each band squeezed into a half band and drawn into both halves by the
        // painter, which keeps its clip. The same pixels as the whole squeezed picture.
        if (_halfBand.size() != QSize(half, bandRows)) {
            _halfBand = QImage(half, bandRows, QImage::Format_ARGB32_Premultiplied);
            if (_halfBand.isNull()) return false;
        }
        for (int y0 = 0; y0 < height; y0 += bandRows) {
            const int rows = std::min(bandRows, height - y0);
            const QRect source(bounds.left(), bounds.top() + y0, width, rows);
            widget->render(&_band, QPoint(), QRegion(source), QWidget::DrawChildren);
            for (int y = 0; y < rows; ++y) {
                const auto* src = reinterpret_cast<const std::uint32_t*>(_band.constScanLine(y));
                auto* dst = reinterpret_cast<std::uint32_t*>(_halfBand.scanLine(y));
                for (int x = 0; x < half; ++x) dst[x] = meanOf(src[2 * x], src[2 * x + 1]);
            }
            std::memset(_band.bits(), 0, size_t(_band.bytesPerLine()) * size_t(rows));
            const QRectF part(0, 0, half, rows);
            painter->drawImage(QPointF(bounds.left(), bounds.top() + y0), _halfBand, part);
            painter->drawImage(QPointF(bounds.left() + half, bounds.top() + y0), _halfBand, part);
        }
        return true;
    }
    for (int y0 = 0; y0 < height; y0 += bandRows) {
        const int rows = std::min(bandRows, height - y0);
        const QRect source(bounds.left(), bounds.top() + y0, width, rows);
        widget->render(&_band, QPoint(), QRegion(source), QWidget::DrawChildren);
        for (int y = 0; y < rows; ++y) {
            auto* src = reinterpret_cast<std::uint32_t*>(_band.scanLine(y));
            auto* row = reinterpret_cast<std::uint32_t*>(image->scanLine(area.top() + y0 + y));
            squeezeRowInto(src, half, row + area.left(), row + area.left() + half);
            if (odd) src[2 * half] = 0;
        }
    }
    return true;
}

bool SceneLayerEffect::drawInBands(QPainter* painter, const QRect& bounds) {
    auto* widget = qobject_cast<QWidget*>(parent());
    if (!widget || widget->graphicsEffect() != this) return false;
    if (painter->device() && painter->device()->devicePixelRatio() != 1.0) return false;
    const int width = bounds.width(), height = bounds.height();
    if (width <= 0 || height <= 0) return true;
    const int bandRows = std::min(height, kBandRows);
    if (_band.size() != QSize(width, bandRows)) {
        _band = QImage(width, bandRows, QImage::Format_ARGB32_Premultiplied);
        if (_band.isNull()) return false;
        _band.fill(Qt::transparent);
    }
    // Each band drawn over the frame as the whole picture would have been (the same
    // source-over per pixel), then cleared for the next: the squeeze's bands are kept clear too.
    for (int y0 = 0; y0 < height; y0 += bandRows) {
        const int rows = std::min(bandRows, height - y0);
        const QRect source(bounds.left(), bounds.top() + y0, width, rows);
        widget->render(&_band, QPoint(), QRegion(source), QWidget::DrawChildren);
        painter->drawImage(QPointF(bounds.left(), bounds.top() + y0), _band,
                           QRectF(0, 0, width, rows));
        std::memset(_band.bits(), 0, size_t(_band.bytesPerLine()) * size_t(rows));
    }
    return true;
}

void SceneLayerEffect::drawSideBySide(QPainter* painter, QImage& content, const QRect& bounds) {
    const int half = content.width() / 2;
    QImage* image = nullptr;
    const QRect whole(bounds.topLeft(), QSize(2 * half, content.height()));
    const QRect area = directTarget(painter, whole, &image);
    if (image && !area.isEmpty()) {
        // One pass from the content into both halves of the frame, clearing the content.
        const bool odd = content.width() % 2 != 0;
        for (int y = 0; y < content.height(); ++y) {
            auto* src = reinterpret_cast<std::uint32_t*>(content.scanLine(y));
            auto* row = reinterpret_cast<std::uint32_t*>(image->scanLine(area.top() + y));
            squeezeRowInto(src, half, row + area.left(), row + area.left() + half);
            if (odd) src[2 * half] = 0;  // the last column has no pair and is not drawn
        }
        _contentClear = true;
        return;
    }
    // Anything else the painter draws: the squeezed picture (kept as well) placed twice.
    if (_half.size() != QSize(half, content.height()))
        _half = QImage(half, content.height(), QImage::Format_ARGB32_Premultiplied);
    if (_half.isNull()) return;
    _half.setDevicePixelRatio(content.devicePixelRatio());
    _half.fill(Qt::transparent);
    for (int y = 0; y < content.height(); ++y) {
        const auto* src = reinterpret_cast<const std::uint32_t*>(content.constScanLine(y));
        auto* dst = reinterpret_cast<std::uint32_t*>(_half.scanLine(y));
        for (int x = 0; x < half; ++x) dst[x] = meanOf(src[2 * x], src[2 * x + 1]);
    }
    painter->drawImage(QPointF(bounds.topLeft()), _half);
    painter->drawImage(QPointF(bounds.left() + half / content.devicePixelRatio(), bounds.top()),
                       _half);
}

void SceneLayerEffect::draw(QPainter* painter) {
    // The engine's layers belong to frames: pushing them from any other paint would
    // change the layers the engine keeps (children cleared, frame counts raised).
    SceneBuilder* builder = SceneBuilder::active();
    int pushed = 0;
    if (builder) {
        pushed = addToScene(*builder);
        const EngineLayer* z = builder->currentZRoot();
        _sideBySide = z && z->enableZ();
    }
    const bool sideBySide = builder ? _sideBySide : sideBySideOutsideFrames();
    if (builder || sideBySide) {
        const QRect bounds = sourceBoundingRect(Qt::LogicalCoordinates).toAlignedRect();
        // Drawn as is, the content needs no picture of its own: the widget paints straight
        // into the frame, as on screen. Side by side, bands of rows do where the frame can be
        // written. A full-size picture is kept only where it serves (8 MB at 1080p each).
        if (sideBySide ? drawSideBySideInBands(painter, bounds) : drawInBands(painter, bounds)) {
            _content = QImage();
            for (int i = 0; i < pushed; ++i) builder->pop();
            return;
        }
        QImage& content = renderContent(painter);
        if (!content.isNull()) {
            if (sideBySide)
                drawSideBySide(painter, content, bounds);
            else
                painter->drawImage(QPointF(bounds.topLeft()), content);
        }
    } else {
        drawSource(painter);
    }
    for (int i = 0; i < pushed; ++i) builder->pop();
}

}  // namespace tavrel::engine
