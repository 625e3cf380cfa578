/*
 * Blurs premultiplied ARGB images with a separable Gaussian whose weights are held in 16-bit fixed
 * point. The exact path runs one horizontal pass twice; each pass writes its output transposed, so
 * the second pass covers the original columns and leaves the image upright. The fast path shrinks
 * the picture by a factor derived from sigma, blurs with a proportionally smaller sigma and scales
 * back up. Both paths keep the input's device pixel ratio.
 */
#include "ui/widget/dialog/gaussian_blur.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavrel {

namespace {

std::vector<int> kernelOf(double sigma) {
    // Taps reach three sigmas each side, at least one: sigma 1.2 gives radius 4 and 9 weights.
    const int radius = std::max(1, int(std::ceil(3 * sigma)));
    std::vector<double> w(2 * radius + 1);
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        w[i + radius] = std::exp(-(i * i) / (2 * sigma * sigma));
        sum += w[i + radius];
    }
    // Fixed point, 16 bits; the rounding error goes into the centre so the sum is exact.
    std::vector<int> k(w.size());
    int total = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        k[i] = int(std::lround(w[i] / sum * 65536));
        total += k[i];
    }
    // After this correction the weights sum to exactly 65536, so a flat area keeps its exact
    // colour.
    k[radius] += 65536 - total;
    return k;
}

// One pass along rows of `src` (premultiplied ARGB), written transposed into `dst`, so the
// second pass runs along rows again.
void passTransposed(const QImage& src, QImage& dst, const std::vector<int>& k) {
    const int w = src.width(), h = src.height();
    const int radius = int(k.size() / 2);
    std::vector<quint32> line(size_t(w + 2 * radius));
    for (int y = 0; y < h; ++y) {
        const auto* in = reinterpret_cast<const quint32*>(src.constScanLine(y));
        // Edge pixels are repeated radius times on each side, so the kernel never reads outside
        // the row.
        for (int i = 0; i < radius; ++i) line[size_t(i)] = in[0];
        std::copy(in, in + w, line.begin() + radius);
        for (int i = 0; i < radius; ++i) line[size_t(w) + size_t(radius) + size_t(i)] = in[w - 1];
        for (int x = 0; x < w; ++x) {
            quint32 a = 0, r = 0, g = 0, b = 0;
            const quint32* s = line.data() + x;
            for (size_t i = 0; i < k.size(); ++i) {
                const quint32 c = s[i];
                const quint32 kw = quint32(k[i]);
                // Each channel is at most 255 and the weights sum to 65536, so every sum fits in
                // 32 bits.
                a += (c >> 24) * kw;
                r += ((c >> 16) & 0xFF) * kw;
                g += ((c >> 8) & 0xFF) * kw;
                b += (c & 0xFF) * kw;
            }
            // Output row x, column y: dst must be h wide and w tall, as gaussianBlurExact
            // allocates it.
            auto* out = reinterpret_cast<quint32*>(dst.scanLine(x));
            // Adding half of 65536 before the shift rounds to the nearest value instead of
            // truncating.
            out[y] = (((a + 32768) >> 16) << 24) | (((r + 32768) >> 16) << 16) |
                     (((g + 32768) >> 16) << 8) | ((b + 32768) >> 16);
        }
    }
}

}  // namespace

QImage gaussianBlurExact(const QImage& image, double sigma) {
    // A null image or a sigma that is zero, negative or NaN returns the input unchanged.
    if (image.isNull() || !(sigma > 0)) return image;
    QImage src = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const auto k = kernelOf(sigma);
    QImage mid(src.height(), src.width(), QImage::Format_ARGB32_Premultiplied);
    passTransposed(src, mid, k);
    QImage out(src.width(), src.height(), QImage::Format_ARGB32_Premultiplied);
    passTransposed(mid, out, k);
    out.setDevicePixelRatio(image.devicePixelRatio());
    return out;
}

QImage gaussianBlur(const QImage& image, double sigma) {
    if (image.isNull() || !(sigma > 0)) return image;
    // Blurring at 1/s of the size with sigma/s is close to the full one for sigma/s >= 2.
    const int scale = std::clamp(int(sigma / 2.5), 1, 8);
    if (scale == 1) return gaussianBlurExact(image, sigma);
    // Ceiling division keeps every source pixel covered: width 100 at scale 6 gives 17.
    const QSize small((image.width() + scale - 1) / scale, (image.height() + scale - 1) / scale);
    QImage reduced = image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                         .scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage blurred = gaussianBlurExact(reduced, sigma / scale);
    QImage out = blurred.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    out.setDevicePixelRatio(image.devicePixelRatio());
    return out;
}

}  // namespace tavrel
