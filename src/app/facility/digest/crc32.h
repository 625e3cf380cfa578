#pragma once

// CRC-32 as ZIP archives use it (reflected polynomial 0xEDB88320), computed piecewise.

#include <cstddef>
#include <cstdint>

namespace tavrel {

class Crc32 {
public:
    void update(const void* data, std::size_t size);
    std::uint32_t value() const { return ~_state; }

    static std::uint32_t of(const void* data, std::size_t size) {
        Crc32 c;
        c.update(data, size);
        return c.value();
    }

private:
    std::uint32_t _state = 0xFFFFFFFFu;
};

}  // namespace tavrel
