#pragma once

// What the output does to each rendered frame on the CPU: the video filter (the picture
// placed by scale, translate and edge per axis; outside it black) and the 2D-to-3D
// transposition (the picture squeezed 2:1 into both halves). Both reduce to one source
// index per output column and per output row, so a frame costs one gather.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::kestrune {

struct FilterUniforms {
    double scaleX = 1, scaleY = 1, edgeX = 1, translateX = 0, translateY = 0;
    bool operator==(const FilterUniforms&) const = default;
};

// Reads the filter attributes: every value a finite number text; an empty map is the
// identity. nullopt and the offending key in `badKey` otherwise.
std::optional<FilterUniforms> readUniforms(const std::map<std::string, std::string>& values,
                                           std::string& badKey);

struct FrameTables {
    std::vector<int32_t> columns;  // source column per output column, -1: black
    std::vector<int32_t> rows;     // source row per output row, -1: black
    bool identity = true;          // every index its own: the frame is used as rendered
};

FrameTables makeTables(int width, int height, const FilterUniforms& uniforms, bool transpose);

// A few threads that share a frame's rows: the caller takes the first part and each worker
// one more, and run() returns once every part is done. One pool per render thread.
class RowPool {
public:
    // `workers` threads beside the caller (0: everything on the caller).
    explicit RowPool(int workers);
    ~RowPool();
    RowPool(const RowPool&) = delete;
    RowPool& operator=(const RowPool&) = delete;

    // The workers for a render thread on this machine: up to three, fewer on fewer cores.
    static int defaultWorkers();

    // Calls work(begin, end) on contiguous parts covering [0, rows), each row once.
    void run(int rows, const std::function<void(int begin, int end)>& work);

private:
    void workerLoop(int part);

    std::vector<std::thread> _threads;
    std::mutex _lock;
    std::condition_variable _wake, _done;
    const std::function<void(int, int)>* _work = nullptr;
    int _rows = 0;
    int _parts = 1;
    int _pending = 0;
    std::uint64_t _generation = 0;
    bool _stopping = false;
};

// Writes `dst` (RGBA, width × height, packed) from `src` (4 bytes a pixel, packed, the
// fourth byte ignored) through the tables; alpha is 0xFF everywhere. Rows are shared out on
// `pool` when one is given.
void applyTables(const FrameTables& tables, const uint8_t* src, uint8_t* dst, int width, int height,
                 RowPool* pool = nullptr);

// Sets the fourth byte of every pixel (RGBA, packed) to 0xFF: the frame rendered straight in.
void makeOpaque(uint8_t* pixels, int width, int height, RowPool* pool = nullptr);

}  // namespace tavrel::kestrune
