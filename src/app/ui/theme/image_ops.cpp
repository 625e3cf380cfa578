/*
 * Two pixel transforms, each working on a converted copy of the input. tintSourceIn paints one
 * colour through the picture's alpha by composition; greyscaleLuminance replaces each pixel's
 * colour with its luminance grey.
 */
#include "ui/theme/image_ops.h"

#include <QPainter>
#include <cmath>

namespace tavrel {

QImage tintSourceIn(const QImage& image, QColor color) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), color);
    return out;
}

QImage greyscaleLuminance(const QImage& image) {
    // Unpremultiplied ARGB32 lets the channels be read directly. For example, pure green (0,255,0)
    // gives lround(182.376), which is 182.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb c = line[x];
            const int l = std::clamp(
                int(std::lround(0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c))), 0,
                255);
            line[x] = qRgba(l, l, l, qAlpha(c));
        }
    }
    return out;
}

}  // namespace tavrel
