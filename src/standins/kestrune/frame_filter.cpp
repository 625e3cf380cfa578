/*
 * Builds per-column and per-row source index tables from filter and transposition settings, then
 * fills packed 4-byte frames by gathering through them. readUniforms parses the settings,
 * makeTables builds the tables, and applyTables runs applyRows over the rows; makeOpaque only sets
 * alpha. RowPool shares one callback with its workers through mutex-guarded fields: run publishes
 * it with a new generation, each worker does its slice, and run returns once `_pending` reaches
 * zero.
 */
#include "standins/kestrune/frame_filter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tavrel::kestrune {

namespace {

std::optional<double> finiteNumber(const std::string& text) {
    double v = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v);
    // Rejects empty text, text with trailing characters, and values that parse but are infinite or
    // NaN.
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Source index of output position i (of n) for the picture coordinate t * scale + translate
// and the part `edge` of the source; -1 outside the picture.
int32_t sourceIndex(int i, int n, double scale, double translate, double edge) {
    // Samples at pixel centres: with n = 4, scale 1, translate 0 and edge 1, i = 0 gives t = 0.125
    // and s = int(0.5) = 0, and i = 3 gives 3, so the mapping is the identity.
    const double t = (double(i) + 0.5) / double(n);
    const double p = t * scale + translate;
    if (p < 0.0 || p > 1.0) return -1;
    // Clamped because p = 1.0 with edge 1 would give s = n.
    int32_t s = int32_t(p * edge * double(n));
    if (s >= n) s = n - 1;
    if (s < 0) s = 0;
    return s;
}

}  // namespace

// The rows [first, last) of applyTables.
void applyRows(const FrameTables& t, const uint8_t* src, uint8_t* dst, int width, int first,
               int last);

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
        // An unknown key or non-finite text fails the whole read; fields that are not named keep
        // their defaults.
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
            // For width 5, half = 2: x = 0 and 1 take columns 1 and 3, and the right half (width
            // 3) maps x = 2, 3 and 4 to columns 0, 2 and 4.
            from = int((double(inHalf) + 0.5) * double(width) / double(halfWidth));
            if (from >= width) from = width - 1;
        }
        t.columns[std::size_t(x)] = filtered[std::size_t(from)];
        if (t.columns[std::size_t(x)] != x) t.identity = false;
    }
    for (int y = 0; y < height; ++y) {
        // Rows have no edge uniform, so their edge is fixed at 1.0.
        t.rows[std::size_t(y)] = sourceIndex(y, height, u.scaleY, u.translateY, 1.0);
        if (t.rows[std::size_t(y)] != y) t.identity = false;
    }
    return t;
}

RowPool::RowPool(int workers) {
    // A negative count means no workers; the caller is always part 0.
    _parts = 1 + std::max(0, workers);
    for (int part = 1; part < _parts; ++part)
        _threads.emplace_back([this, part] { workerLoop(part); });
}

RowPool::~RowPool() {
    {
        std::lock_guard g(_lock);
        _stopping = true;
    }
    _wake.notify_all();
    for (auto& t : _threads) t.join();
}

int RowPool::defaultWorkers() {
    const int cores = int(std::thread::hardware_concurrency());
    // A report of 0 cores clamps to 0 workers; 8 cores give 3.
    return std::clamp(cores - 1, 0, 3);
}

namespace {
// Part `part` of `parts` over `rows`: the first rows % parts parts take one row more.
std::pair<int, int> partOf(int rows, int parts, int part) {
    const int base = rows / parts;
    const int extra = rows % parts;
    // With rows = 10 and parts = 4: [0,3), [3,6), [6,8), [8,10).
    const int begin = part * base + std::min(part, extra);
    return {begin, begin + base + (part < extra ? 1 : 0)};
}
}  // namespace

void RowPool::run(int rows, const std::function<void(int, int)>& work) {
    if (rows <= 0) return;
    // With fewer rows than parts, the caller does all the rows and no worker wakes.
    if (_parts == 1 || rows < _parts) {
        work(0, rows);
        return;
    }
    {
        std::lock_guard g(_lock);
        _work = &work;
        _rows = rows;
        _pending = _parts - 1;
        // The new generation is what wakes the workers; `_pending` counts only the threads, since
        // the caller does its part inline.
        ++_generation;
    }
    _wake.notify_all();
    const auto [begin, end] = partOf(rows, _parts, 0);
    work(begin, end);
    std::unique_lock l(_lock);
    _done.wait(l, [this] { return _pending == 0; });
    // Cleared only after every worker has finished, so no worker reaches the caller's callback
    // after run returns.
    _work = nullptr;
}

void RowPool::workerLoop(int part) {
    std::uint64_t seen = 0;
    for (;;) {
        const std::function<void(int, int)>* work = nullptr;
        int rows = 0;
        {
            std::unique_lock l(_lock);
            // `seen` keeps a worker from running the same generation twice; stopping takes
            // precedence over new work.
            _wake.wait(l, [&] { return _stopping || _generation != seen; });
            if (_stopping) return;
            seen = _generation;
            work = _work;
            rows = _rows;
        }
        const auto [begin, end] = partOf(rows, _parts, part);
        if (begin < end) (*work)(begin, end);
        {
            std::lock_guard g(_lock);
            --_pending;
        }
        _done.notify_one();
    }
}

void applyTables(const FrameTables& t, const uint8_t* src, uint8_t* dst, int width, int height,
                 RowPool* pool) {
    auto rows = [&](int first, int last) { applyRows(t, src, dst, width, first, last); };
    // The reference captures stay valid because run blocks until every part is done.
    if (pool)
        pool->run(height, rows);
    else
        rows(0, height);
}

void makeOpaque(uint8_t* pixels, int width, int height, RowPool* pool) {
    const std::size_t rowBytes = std::size_t(width) * 4;
    auto rows = [&](int first, int last) {
        uint8_t* end = pixels + std::size_t(last) * rowBytes;
        // Starts at byte 3 of row `first` and touches only the alpha bytes.
        for (uint8_t* p = pixels + std::size_t(first) * rowBytes + 3; p < end; p += 4) *p = 0xFF;
    };
    if (pool)
        pool->run(height, rows);
    else
        rows(0, height);
}

void applyRows(const FrameTables& t, const uint8_t* src, uint8_t* dst, int width, int first,
               int last) {
    const std::size_t rowBytes = std::size_t(width) * 4;
    for (int y = first; y < last; ++y) {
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
                // Only the colour bytes are copied; the source's fourth byte is never read.
                std::memcpy(p, in + std::size_t(sx) * 4, 3);
            }
            p[3] = 0xFF;
        }
    }
}

}  // namespace tavrel::kestrune
