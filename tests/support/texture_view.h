#pragma once

#include <QPainter>
#include <QWidget>
#include <cstdint>

#include "engine/engine_textures.h"

namespace tavrel::test {

// Paints one texture over the whole widget, as the video screen does, and counts its paints.
class TextureView : public QWidget {
public:
    TextureView(QWidget* parent, engine::EngineTextures* textures, int64_t id)
        : QWidget(parent), _t(textures), _id(id) {}
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter p(this);
        _t->paintTexture(p, _id, QRectF(rect()));
    }

private:
    engine::EngineTextures* _t;
    int64_t _id;
};

}  // namespace tavrel::test
