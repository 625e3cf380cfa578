#pragma once

// What the output does to each rendered frame on the CPU: the video filter (the picture
// placed by scale, translate and edge per axis; outside it black) and the 2D-to-3D
// transposition (the picture squeezed 2:1 into both halves). Both reduce to one source
// index per output column and per output row, so a frame costs one gather.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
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

// Writes `dst` (RGBA, width × height, packed) from `src` (4 bytes a pixel, packed, the
// fourth byte ignored) through the tables; alpha is 0xFF everywhere.
void applyTables(const FrameTables& tables, const uint8_t* src, uint8_t* dst, int width,
                 int height);

}  // namespace tavrel::kestrune
