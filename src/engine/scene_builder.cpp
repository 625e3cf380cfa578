#include "engine/scene_builder.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <atomic>
#include <cstdint>
#include <sstream>

namespace tavrel::engine {

namespace {

// The content squeezed to half its width: each output pixel the mean of the two it covers
// (per channel, premultiplied), which is what a smooth 2:1 scale samples, at a fraction of
// its cost. Null when the picture is not of an even width in a 32-bit format.
QImage halveWidth(const QImage& source) {
    const QImage::Format f = source.format();
    if (source.width() % 2 != 0 ||
        (f != QImage::Format_ARGB32_Premultiplied && f != QImage::Format_RGB32))
        return {};
    const int w = source.width() / 2, h = source.height();
    QImage out(w, h, f);
    if (out.isNull()) return {};
    out.setDevicePixelRatio(source.devicePixelRatio());
    for (int y = 0; y < h; ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(source.constScanLine(y));
        auto* dst = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const std::uint32_t a = in[2 * x], b = in[2 * x + 1];
            // Per byte: (a + b) / 2 rounded down, without a carry between the channels.
            dst[x] = (a & b) + (((a ^ b) & 0xFEFEFEFEu) >> 1);
        }
    }
    return out;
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
    if (_sideBySide) {
        QPoint offset;
        QPixmap content = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        if (!content.isNull()) {
            QSizeF size = QSizeF(content.size()) / content.devicePixelRatio();
            QRectF left(QPointF(offset), QSizeF(size.width() / 2, size.height()));
            QRectF right = left.translated(size.width() / 2, 0);
            const QImage half = halveWidth(content.toImage());
            if (!half.isNull()) {
                // Squeezed once, then placed twice without scaling.
                painter->drawImage(left.topLeft(), half);
                painter->drawImage(right.topLeft(), half);
            } else {
                painter->save();
                painter->setRenderHint(QPainter::SmoothPixmapTransform);
                painter->drawPixmap(left, content, QRectF(content.rect()));
                painter->drawPixmap(right, content, QRectF(content.rect()));
                painter->restore();
            }
        }
    } else if (builder) {
        // A frame renders the view through QWidget::render, where drawSource places a
        // widget that is not at its parent's origin at twice its offset; the source pixmap
        // comes with the right one.
        QPoint offset;
        QPixmap content = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        if (!content.isNull()) painter->drawPixmap(offset, content);
    } else {
        drawSource(painter);
    }
    for (int i = 0; i < pushed; ++i) builder->pop();
}

}  // namespace tavrel::engine
