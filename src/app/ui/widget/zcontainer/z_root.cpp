#include "ui/widget/zcontainer/z_root.h"

#include <QResizeEvent>

#include "engine/engine.h"
#include "ui/widget/zcontainer/z_container_manager.h"
#include "utils/log/xlog.h"

namespace tavrel {

ZRootLayer::ZRootLayer(QWidget* owner) : engine::SceneLayerEffect(owner), _owner(owner) {}

void ZRootLayer::setEnableZ(bool value) {
    if (value == _enableZ) return;
    _enableZ = value;
    ++_repaintRequests;
    _owner->update();
    // The engine's frame follows too, also when no other change (a video frame, while
    // paused none comes) would ask for one: a repaint over a texture written straight into
    // the shown frame is not told apart from the texture's own.
    if (auto* engine = engine::currentEngine()) engine->forceRedraw();
}

void ZRootLayer::setTranslateRightEye(bool value) {
    if (value == _translateRightEye) return;
    _translateRightEye = value;
    ++_repaintRequests;
    _owner->update();
}

bool ZRootLayer::hasContent() const {
    auto* root = qobject_cast<ZRoot*>(_owner);
    return root && root->child();
}

int ZRootLayer::addToScene(engine::SceneBuilder& builder) { return pushInto(&builder); }

int ZRootLayer::pushInto(engine::SceneBuilder* builder) {
    if (!hasContent()) {
        // Nothing to compose: the engine's object is let go, the next push starts afresh.
        _engineLayer.reset();
        return 0;
    }
    engine::EngineLayerHandle fresh;
    const engine::EngineLayerHandle old = _engineLayer;
    if (!engine::pushZRoot(builder, &fresh, _enableZ, _translateRightEye, _size.width(),
                           _size.height(), old ? &old : nullptr)) {
        TdLog::e(QStringLiteral("ZRoot"), QStringLiteral("pushZRoot refused: no scene builder"));
        return 0;
    }
    _engineLayer = fresh;
    return 1;
}

ZRoot::ZRoot(QWidget* child, QWidget* parent) : QWidget(parent), _layer(new ZRootLayer(this)) {
    auto& manager = ZContainerManager::getInstance();
    _layer->setEnableZ(manager.enableZ());
    _layer->setTranslateRightEye(manager.translateRightEye());
    setGraphicsEffect(_layer);
    _listener = manager.addListener([this] { onSwitch(); });
    setChild(child);
}

ZRoot::~ZRoot() { ZContainerManager::getInstance().removeListener(_listener); }

void ZRoot::setChild(QWidget* child) {
    if (_child == child) return;
    if (_child) {
        _child->hide();
        _child->deleteLater();
    }
    _child = child;
    if (child) {
        child->setParent(this);
        child->setGeometry(rect());
        child->show();
    }
    update();
}

void ZRoot::resizeEvent(QResizeEvent* event) {
    _layer->setSize(QSizeF(event->size()));
    if (_child) _child->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void ZRoot::onSwitch() {
    // Only this widget repaints: the subtree inside is neither rebuilt nor re-laid out.
    auto& manager = ZContainerManager::getInstance();
    _layer->setEnableZ(manager.enableZ());
    _layer->setTranslateRightEye(manager.translateRightEye());
}

}  // namespace tavrel
