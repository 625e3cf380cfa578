#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavrel {

// A growable byte writer; multi-byte values go out little-endian. Growth is explicit so
// a large append costs one reallocation to exactly the size it needs.
class OutputBuffer {
public:
    static constexpr std::size_t kInitialCapacity = 8192;

    OutputBuffer();

    void writeByte(std::uint32_t value);
    void writeUint16(std::uint32_t value);
    void writeUint32(std::uint32_t value);
    void writeBytes(std::span<const std::uint8_t> bytes);

    // The bytes written so far; valid until the next write that grows the storage.
    std::span<const std::uint8_t> getBytes() const { return {_buffer.data(), _length}; }

    std::size_t length() const { return _length; }
    std::size_t capacity() const { return _buffer.size(); }

private:
    // Grows the storage by `amount`, or by the default step (twice the capacity, 8,192
    // from nothing) when no amount is given.
    void _expandBuffer(std::size_t amount = 0);

    std::size_t _length = 0;
    std::vector<std::uint8_t> _buffer;
};

}  // namespace tavrel
