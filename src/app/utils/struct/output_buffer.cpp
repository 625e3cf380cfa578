/*
 * A growable byte writer that stores multi-byte values little-endian. Every write appends at
 * _length into a zero-filled vector whose size is the capacity, and grows that vector first when
 * the new bytes would not fit.
 */
#include "utils/struct/output_buffer.h"

#include <algorithm>

namespace tavrel {

OutputBuffer::OutputBuffer() : _buffer(kInitialCapacity) {}

void OutputBuffer::_expandBuffer(std::size_t amount) {
    // With no amount given, the storage doubles: 8,192 becomes 16,384.
    if (amount == 0) amount = _buffer.empty() ? kInitialCapacity : _buffer.size() * 2;
    std::vector<std::uint8_t> grown(_buffer.size() + amount);
    std::copy(_buffer.begin(), _buffer.end(), grown.begin());
    _buffer.swap(grown);
}

void OutputBuffer::writeByte(std::uint32_t value) {
    if (_length == _buffer.size()) _expandBuffer();
    // Only the low 8 bits are kept, so writing 0x1234 stores 0x34.
    _buffer[_length++] = static_cast<std::uint8_t>(value & 0xFF);
}

void OutputBuffer::writeUint16(std::uint32_t value) {
    writeByte(value);
    writeByte(value >> 8);
}

void OutputBuffer::writeUint32(std::uint32_t value) {
    writeByte(value);
    writeByte(value >> 8);
    writeByte(value >> 16);
    writeByte(value >> 24);
}

void OutputBuffer::writeBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    // Grows by exactly the shortfall: with 8,000 bytes used of 8,192, appending 500 grows the
    // storage by 308 to 8,500.
    if (_length + bytes.size() > _buffer.size())
        _expandBuffer(_length + bytes.size() - _buffer.size());
    std::copy(bytes.begin(), bytes.end(), _buffer.begin() + static_cast<std::ptrdiff_t>(_length));
    _length += bytes.size();
}

}  // namespace tavrel
