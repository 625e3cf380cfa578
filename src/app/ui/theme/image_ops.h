#pragma once

#include <QColor>
#include <QImage>

namespace tavrel {

// The picture's shape in one colour: every pixel takes `color`, times the pixel's alpha.
QImage tintSourceIn(const QImage& image, QColor color);
// The picture in grey by luminance (0.2126 R + 0.7152 G + 0.0722 B), alpha kept.
QImage greyscaleLuminance(const QImage& image);

}  // namespace tavrel
