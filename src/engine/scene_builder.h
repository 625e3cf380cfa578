#pragma once

#include <QGraphicsEffect>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_export.h"

namespace tavrel::engine {

enum class LayerKind { root, offset, clipRect, zRoot };

// The engine's object for one layer of a frame. Handed back as the old layer of the next
// frame, the same object is reused, so the engine keeps its state across frames.
class TAVREL_ENGINE_API EngineLayer {
public:
    LayerKind kind() const { return _kind; }
    uint64_t id() const { return _id; }
    // How many frames in a row this object has been used.
    int frames() const { return _frames; }

    bool enableZ() const { return _enableZ; }
    bool translateRightEye() const { return _translateRightEye; }
    double width() const { return _width; }
    double height() const { return _height; }
    QPointF offset() const { return _offset; }
    QRectF clip() const { return _clip; }
    const std::vector<std::shared_ptr<EngineLayer>>& children() const { return _children; }

private:
    friend class SceneBuilder;
    LayerKind _kind = LayerKind::root;
    uint64_t _id = 0;
    int _frames = 0;
    uint64_t _builtBy = 0;
    bool _enableZ = false;
    bool _translateRightEye = false;
    double _width = 0, _height = 0;
    QPointF _offset;
    QRectF _clip;
    std::vector<std::shared_ptr<EngineLayer>> _children;
};

using EngineLayerHandle = std::shared_ptr<EngineLayer>;

// Builds one frame's layer tree. Each push opens a layer holding everything added until
// the matching pop. UI thread only.
class TAVREL_ENGINE_API SceneBuilder {
public:
    SceneBuilder();
    virtual ~SceneBuilder() = default;

    virtual EngineLayerHandle pushOffset(double dx, double dy,
                                         const EngineLayerHandle& oldLayer = nullptr);
    virtual EngineLayerHandle pushClipRect(const QRectF& rect,
                                           const EngineLayerHandle& oldLayer = nullptr);
    virtual EngineLayerHandle pushZRoot(bool enableZ, bool translateRightEye, double width,
                                        double height, const EngineLayerHandle& oldLayer);
    // False when no layer is open.
    virtual bool pop();

    int depth() const { return int(_stack.size()) - 1; }
    // The innermost open stereo layer, or null.
    const EngineLayer* currentZRoot() const;
    // The finished tree; layers still open are closed.
    EngineLayerHandle build();

    // The builder of the frame being composed on this thread, or null outside a pass.
    static SceneBuilder* active();

    class TAVREL_ENGINE_API ActiveScope {
    public:
        explicit ActiveScope(SceneBuilder* builder);
        ~ActiveScope();

    private:
        SceneBuilder* _previous;
    };

private:
    EngineLayerHandle open(LayerKind kind, const EngineLayerHandle& oldLayer);
    uint64_t _serial;
    std::vector<EngineLayerHandle> _stack;
};

// The native form of the stereo layer operation: fills `outLayer` with the pushed layer.
// False (and nothing pushed) for a missing builder or out slot.
TAVREL_ENGINE_API bool pushZRoot(SceneBuilder* builder, EngineLayerHandle* outLayer, bool enableZ,
                                 bool translateRightEye, double width, double height,
                                 const EngineLayerHandle* oldLayer);

// A builder that also writes every operation down, for tests.
class TAVREL_ENGINE_API RecordingSceneBuilder : public SceneBuilder {
public:
    EngineLayerHandle pushOffset(double dx, double dy,
                                 const EngineLayerHandle& oldLayer = nullptr) override;
    EngineLayerHandle pushClipRect(const QRectF& rect,
                                   const EngineLayerHandle& oldLayer = nullptr) override;
    EngineLayerHandle pushZRoot(bool enableZ, bool translateRightEye, double width, double height,
                                const EngineLayerHandle& oldLayer) override;
    bool pop() override;

    const std::vector<std::string>& operations() const { return _ops; }

private:
    std::vector<std::string> _ops;
};

// The graphics effect of a widget that is a layer of the scene. In a frame's compose pass
// it lets the subclass push its layers, draws the widget's content as the innermost open
// stereo layer asks (with stereo on: squeezed into the left and the right half of its
// rectangle; otherwise as is) and pops what was pushed. Only frames build the scene: an
// ordinary paint (on screen) pushes nothing and draws the content the way the last frame
// did. Geometry, and so input, stays full size.
class TAVREL_ENGINE_API SceneLayerEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    using QGraphicsEffect::QGraphicsEffect;

    // Bytes of the pictures kept from frame to frame (a band of rows where the frame can take
    // the content band by band, a full-size picture only where it cannot).
    qsizetype keptPictureBytes() const {
        return _content.sizeInBytes() + _half.sizeInBytes() + _band.sizeInBytes() +
               _halfBand.sizeInBytes();
    }

protected:
    // Pushes this layer's engine layers and returns how many were pushed.
    virtual int addToScene(SceneBuilder& builder) = 0;
    // Whether a paint outside a frame draws the content side by side. By default it is drawn
    // the way the last frame did; a layer that knows its own switch answers with it, so the
    // screen follows a flip at once rather than after the next frame.
    virtual bool sideBySideOutsideFrames() const { return _sideBySide; }
    void draw(QPainter* painter) override;

private:
    // The content at full size in a buffer kept between frames.
    QImage& renderContent(QPainter* painter);
    // The content squeezed into the left and the right half of `bounds`. Written straight
    // into the frame, the pass leaves `content` transparent.
    void drawSideBySide(QPainter* painter, QImage& content, const QRect& bounds);
    bool drawSideBySideInBands(QPainter* painter, const QRect& bounds);
    // The content as is, drawn band by band through the same small picture.
    bool drawInBands(QPainter* painter, const QRect& bounds);
    static constexpr int kBandRows = 64;

    bool _sideBySide = false;    // as decided in the last frame
    bool _contentClear = false;  // `_content` is wholly transparent (no fill needed)
    QImage _content, _half, _band, _halfBand;
};

}  // namespace tavrel::engine
