/*
 * Serialises one icon image as an ICO file into an OutputBuffer: a 62-byte header, then the colour
 * rows, then the mask rows, in that order. The header's data offset of 22 and its size fields
 * assume this order. Header sizes and written rows both come from icoBitmapByteCount, so the two
 * always agree.
 */
#include "utils/win32_ext/ico_writer.h"

#include <algorithm>
#include <vector>

namespace tavrel {

namespace {

std::uint32_t alignedRow(const platform::BitmapInfo& b) {
    // The row width is rounded up to a multiple of 4, so 6 bytes become 8 and 128 stays 128; a
    // non-positive width gives 0.
    if (b.bmWidthBytes <= 0) return 0;
    return (static_cast<std::uint32_t>(b.bmWidthBytes) + 3u) & ~3u;
}

std::uint32_t rows(const platform::BitmapInfo& b) {
    return b.bmHeight > 0 ? static_cast<std::uint32_t>(b.bmHeight) : 0u;
}

void writeRows(OutputBuffer& out, const platform::BitmapInfo& b,
               std::span<const std::uint8_t> bits) {
    // The buffer is zero-filled at exactly the declared size and then appended in a single write.
    std::vector<std::uint8_t> image(icoBitmapByteCount(b));
    writeIcoBitmapRowsTo(image, b, bits);
    out.writeBytes(image);
}

}  // namespace

std::uint32_t icoBitmapByteCount(const platform::BitmapInfo& bitmap) {
    return alignedRow(bitmap) * rows(bitmap);
}

// Source rows are bmWidthBytes apart and top-down; the file wants them 4-aligned and
// bottom-up. Each destination byte is written once: the row's bytes, then its padding.
void writeIcoBitmapRowsTo(std::span<std::uint8_t> dst, const platform::BitmapInfo& b,
                          std::span<const std::uint8_t> bits) {
    const std::uint32_t dstRow = alignedRow(b);
    const std::uint32_t n = rows(b);
    if (dstRow == 0 || n == 0 || dst.size() < static_cast<std::size_t>(dstRow) * n) return;
    const std::size_t srcRow = static_cast<std::size_t>(b.bmWidthBytes);
    for (std::uint32_t y = 0; y < n; ++y) {
        const std::size_t srcOff = static_cast<std::size_t>(y) * srcRow;
        // Copies the shortest of the source row, the bytes left in bits and the padded row. A row
        // past the end of bits copies nothing and stays all zero.
        const std::size_t take = srcOff < bits.size()
                                     ? std::min({srcRow, bits.size() - srcOff, std::size_t{dstRow}})
                                     : 0;
        // Source row y lands at n-1-y, so the first source row ends up last.
        std::uint8_t* row = dst.data() + static_cast<std::size_t>(n - 1 - y) * dstRow;
        if (take) std::copy_n(bits.data() + srcOff, take, row);
        std::fill(row + take, row + dstRow, std::uint8_t{0});
    }
}

void writeIcoHeader(OutputBuffer& out, const platform::BitmapInfo& color,
                    const platform::BitmapInfo& mask) {
    const std::uint32_t colorCount = icoBitmapByteCount(color);
    const std::uint32_t maskCount = icoBitmapByteCount(mask);

    // ICONDIR
    out.writeUint16(0);
    // Type 1 marks an icon, and the next field says one image follows.
    out.writeUint16(1);
    out.writeUint16(1);
    // ICONDIRENTRY
    out.writeByte(static_cast<std::uint32_t>(mask.bmWidth));
    // Only the low 8 bits are stored, so a size of 256 becomes 0. The entry's sizes come from the
    // mask, while the info header's come from the colour bitmap.
    out.writeByte(static_cast<std::uint32_t>(mask.bmHeight));
    out.writeByte(0);
    out.writeByte(0);
    out.writeUint16(color.bmPlanes);
    out.writeUint16(color.bmBitsPixel);
    // The size counts the 40-byte info header plus both bitmaps. The data starts at 22, right
    // after the 6-byte directory and the 16-byte entry.
    out.writeUint32(colorCount + maskCount + 40);
    out.writeUint32(22);
    // BITMAPINFOHEADER: a positive height means bottom-up rows; twice the icon's height
    // covers the colour and the mask rows together.
    out.writeUint32(40);
    out.writeUint32(static_cast<std::uint32_t>(color.bmWidth));
    out.writeUint32(static_cast<std::uint32_t>(2 * color.bmHeight));
    out.writeUint16(color.bmPlanes);
    out.writeUint16(color.bmBitsPixel);
    // No compression, then the image byte count; the resolution and palette fields stay zero.
    out.writeUint32(0);
    out.writeUint32(colorCount + maskCount);
    out.writeUint32(0);
    out.writeUint32(0);
    out.writeUint32(0);
    out.writeUint32(0);
}

void writeIcoBitmapRows(OutputBuffer& out, const platform::BitmapInfo& bitmap,
                        std::span<const std::uint8_t> bits) {
    writeRows(out, bitmap, bits);
}

void writeIcoFile(OutputBuffer& out, const platform::BitmapInfo& color,
                  std::span<const std::uint8_t> colorBits, const platform::BitmapInfo& mask,
                  std::span<const std::uint8_t> maskBits) {
    writeIcoHeader(out, color, mask);
    writeIcoBitmapRows(out, color, colorBits);
    writeIcoBitmapRows(out, mask, maskBits);
}

}  // namespace tavrel
