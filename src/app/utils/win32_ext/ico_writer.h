#pragma once

#include <cstdint>
#include <span>

#include "platform/seam/icons_gdi.h"
#include "utils/struct/output_buffer.h"

namespace tavrel {

// Bytes one bitmap takes in an ICO image: its row width raised to a multiple of 4, times
// its rows. 0 for a bitmap without rows.
std::uint32_t icoBitmapByteCount(const platform::BitmapInfo& bitmap);

// Writes a single-image ICO file: directory, one entry, a BITMAPINFOHEADER, the colour
// rows and the mask rows. `colorBits` and `maskBits` hold the rows as GetBitmapBits gives
// them (top-down, bmWidthBytes each; missing rows count as zero). Rows are written
// bottom-up with the 4-byte row alignment the header declares, so standard readers decode
// the file.
void writeIcoFile(OutputBuffer& out, const platform::BitmapInfo& color,
                  std::span<const std::uint8_t> colorBits, const platform::BitmapInfo& mask,
                  std::span<const std::uint8_t> maskBits);

// The two steps of writeIcoFile: directory, entry and info header; then one bitmap's rows.
void writeIcoHeader(OutputBuffer& out, const platform::BitmapInfo& color,
                    const platform::BitmapInfo& mask);
void writeIcoBitmapRows(OutputBuffer& out, const platform::BitmapInfo& bitmap,
                        std::span<const std::uint8_t> bits);
// One bitmap's rows written into `dst`, which holds icoBitmapByteCount(bitmap) bytes.
void writeIcoBitmapRowsTo(std::span<std::uint8_t> dst, const platform::BitmapInfo& bitmap,
                          std::span<const std::uint8_t> bits);
// The size of writeIcoHeader's output.
inline constexpr std::uint32_t kIcoHeaderBytes = 6 + 16 + 40;

}  // namespace tavrel
