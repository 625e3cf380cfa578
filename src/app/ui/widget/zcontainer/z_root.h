#pragma once

// A part of the screen that is one stereo layer of the engine's scene. The child fills the
// widget and is clipped hard at its bounds. In every frame the layer effect pushes the
// stereo layer with the process-wide switch, the right-eye flag and the widget's size, and
// while the innermost stereo layer is on, the content is drawn squeezed into the left and
// the right half. Geometry, and so input, keeps the full size.
#include <QPointer>
#include <QWidget>
#include <cstdint>

#include "engine/scene_builder.h"

namespace tavrel {

// The compositing layer of one ZRoot. It keeps the engine layer of its last frame and hands
// it back as the old layer of the next one.
class ZRootLayer : public engine::SceneLayerEffect {
    Q_OBJECT
public:
    explicit ZRootLayer(QWidget* owner);

    bool enableZ() const { return _enableZ; }
    bool translateRightEye() const { return _translateRightEye; }
    QSizeF size() const { return _size; }
    // Each writes the value and asks for a repaint of the owner only when it changes.
    void setEnableZ(bool value);
    void setTranslateRightEye(bool value);
    // Layout's size: written into the layer, no repaint of its own.
    void setSize(QSizeF size) { _size = size; }

    const engine::EngineLayerHandle& engineLayer() const { return _engineLayer; }
    // This frame's part: without content the held engine layer is let go and nothing is
    // pushed; else the stereo layer goes into `builder` with the held one as its old layer.
    // Returns how many layers were pushed. A missing builder is an error: logged, nothing
    // pushed, the held layer kept for the next frame.
    int pushInto(engine::SceneBuilder* builder);
    // How many repaints the switch and flag setters asked for.
    int repaintRequests() const { return _repaintRequests; }

protected:
    int addToScene(engine::SceneBuilder& builder) override;
    bool sideBySideOutsideFrames() const override { return _enableZ; }

private:
    bool hasContent() const;
    QWidget* _owner;
    bool _enableZ = false;
    bool _translateRightEye = true;
    QSizeF _size;
    engine::EngineLayerHandle _engineLayer;
    int _repaintRequests = 0;
};

class ZRoot : public QWidget {
    Q_OBJECT
public:
    explicit ZRoot(QWidget* child = nullptr, QWidget* parent = nullptr);
    ~ZRoot() override;

    QWidget* child() const { return _child; }
    // Takes the child (and owns it); null leaves the layer without content.
    void setChild(QWidget* child);
    ZRootLayer* layer() const { return _layer; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onSwitch();
    QPointer<QWidget> _child;
    ZRootLayer* _layer;
    std::uint64_t _listener;
};

}  // namespace tavrel
