#pragma once

#include <QImage>

namespace tavrel {

// A separable Gaussian blur with clamped edges (pixels beyond the border repeat it). Large
// sigmas are blurred at a reduced scale and smoothly scaled back, which keeps the work of a
// window-sized picture within a frame.
QImage gaussianBlur(const QImage& image, double sigma);
// The exact form at full scale (reference for tests and small pictures).
QImage gaussianBlurExact(const QImage& image, double sigma);

}  // namespace tavrel
