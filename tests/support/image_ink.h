#pragma once

#include <QColor>
#include <QImage>

namespace tavrel::test {

// How many pixels of the image hold ink (anything but a white background).
inline int inkPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) != qRgb(255, 255, 255);
    return n;
}

}  // namespace tavrel::test
