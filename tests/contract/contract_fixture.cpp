/*
 * Encodes the raw little-endian bytes that rows give to Machine: UTF-16 text with an optional
 * two-byte NUL at the end, and 32- and 64-bit integers, lowest byte first (u"A" becomes 41 00 00
 * 00).
 */
#include "contract/contract_fixture.h"

namespace tavrel::contract {

Bytes utf16Bytes(const std::u16string& text, bool withNul) {
    Bytes out;
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    if (withNul) out.insert(out.end(), {0, 0});
    return out;
}

Bytes dwordBytes(std::uint32_t v) {
    Bytes out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}

Bytes qwordBytes(std::uint64_t v) {
    Bytes out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}

}  // namespace tavrel::contract
