#include "standins/kestrune/frame_filter.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace tavrel::kestrune {

namespace {

std::optional<double> finiteNumber(const std::string& text) {
    double v = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v);
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Source index of output position i (of n) for the picture coordinate t * scale + translate
// and the part `edge` of the source; -1 outside the picture.
int32_t sourceIndex(int i, int n, double scale, double translate, double edge) {
    const double t = (double(i) + 0.5) / double(n);
    const double p = t * scale + translate;
    if (p < 0.0 || p > 1.0) return -1;
    int32_t s = int32_t(p * edge * double(n));
    if (s >= n) s = n - 1;
    if (s < 0) s = 0;
    return s;
}

}  // namespace

std::optional<FilterUniforms> readUniforms(const std::map<std::string, std::string>& values,
                                           std::string& badKey) {
    FilterUniforms u;
    for (const auto& [key, text] : values) {
        double* slot = key == "scaleX"       ? &u.scaleX
                       : key == "scaleY"     ? &u.scaleY
                       : key == "edgeX"      ? &u.edgeX
                       : key == "translateX" ? &u.translateX
                       : key == "translateY" ? &u.translateY
                                             : nullptr;
        const auto v = finiteNumber(text);
        if (!slot || !v) {
            badKey = key;
            return std::nullopt;
        }
        *slot = *v;
    }
    return u;
}

FrameTables makeTables(int width, int height, const FilterUniforms& u, bool transpose) {
    FrameTables t;
    t.columns.resize(std::size_t(width));
    t.rows.resize(std::size_t(height));
    std::vector<int32_t> filtered(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        filtered[std::size_t(x)] = sourceIndex(x, width, u.scaleX, u.translateX, u.edgeX);
    for (int x = 0; x < width; ++x) {
        int from = x;
        if (transpose && width >= 2) {
            // Each half shows the whole picture squeezed to half its width.
            const int half = width / 2;
            const int inHalf = x < half ? x : x - half;
            const int halfWidth = x < half ? half : width - half;
            from = int((double(inHalf) + 0.5) * double(width) / double(halfWidth));
            if (from >= width) from = width - 1;
        }
        t.columns[std::size_t(x)] = filtered[std::size_t(from)];
        if (t.columns[std::size_t(x)] != x) t.identity = false;
    }
    for (int y = 0; y < height; ++y) {
        t.rows[std::size_t(y)] = sourceIndex(y, height, u.scaleY, u.translateY, 1.0);
        if (t.rows[std::size_t(y)] != y) t.identity = false;
    }
    return t;
}

void applyTables(const FrameTables& t, const uint8_t* src, uint8_t* dst, int width, int height) {
    const std::size_t rowBytes = std::size_t(width) * 4;
    for (int y = 0; y < height; ++y) {
        uint8_t* out = dst + std::size_t(y) * rowBytes;
        const int32_t sy = t.rows[std::size_t(y)];
        if (sy < 0) {
            for (int x = 0; x < width; ++x) {
                std::memset(out + x * 4, 0, 3);
                out[x * 4 + 3] = 0xFF;
            }
            continue;
        }
        const uint8_t* in = src + std::size_t(sy) * rowBytes;
        for (int x = 0; x < width; ++x) {
            const int32_t sx = t.columns[std::size_t(x)];
            uint8_t* p = out + x * 4;
            if (sx < 0) {
                p[0] = p[1] = p[2] = 0;
            } else {
                std::memcpy(p, in + std::size_t(sx) * 4, 3);
            }
            p[3] = 0xFF;
        }
    }
}

}  // namespace tavrel::kestrune
