/*
 * Converts between UTF-8 bytes and UTF-16 text through two internal routines, encode and decode,
 * each steered by a policy for input that cannot be converted: replace it with U+FFFD, refuse the
 * whole text, or carry the bytes through as lone surrogates. decode walks the bytes with decodeOne
 * and writes each code point with appendUtf16. encode joins surrogate pairs itself and writes with
 * appendUtf8. Each of the six public functions fixes one policy. Bytes given to fromBytesLossless
 * come back unchanged from toBytesLossless.
 */
#include "platform/path/utf_text.h"

#include <cstdint>

namespace tavrel::platform::utf {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One UTF-8 sequence at `i`: its length and code point, or 0 with `bad` set to the number of
// bytes that form the broken start (at least 1), so a caller replaces them as one.
std::size_t decodeOne(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char b = p[i];
    bad = 1;
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    std::size_t len = 0;
    char32_t min = 0;
    // The lead byte fixes the length and the smallest code point that length may carry: 110xxxxx
    // means two bytes from U+0080, 1110xxxx three from U+0800, 11110xxx four from U+10000; a stray
    // continuation byte or 0xF8..0xFF falls to the broken case with bad = 1.
    if ((b & 0xE0) == 0xC0) {
        len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A missing or non-continuation byte at offset k sets bad = k, which covers the lead and the
    // k-1 good continuation bytes, so E2 82 41 gives one broken start of two bytes and then 'A'.
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= s.size() || (p[i + k] & 0xC0) != 0x80) {
            bad = k;
            return 0;
        }
        cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms (C0 80 decodes to 0, below the minimum 0x80), values past U+10FFFF and
    // encoded surrogates are refused as one whole sequence.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        bad = len;
        return 0;
    }
    return len;
}

// Example: U+1F600 less 0x10000 is 0xF600; its high ten bits 0x3D give D83D and its low ten bits
// 0x200 give DE00.
void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// How encode treats a surrogate that has no partner.
enum class Lone { replace, refuse, keepByte };

// UTF-16 to UTF-8; a lone surrogate is replaced, refused, or (U+DC80..U+DCFF only) written as
// the byte it carries.
std::optional<std::string> encode(std::u16string_view text, Lone lone) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // Only a high surrogate directly followed by a low one joins into a code point; every
        // other surrogate is lone.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (lone == Lone::refuse) return std::nullopt;
            // decode's keepBytes writes 0xDC00 plus a byte of at least 0x80 (bytes below that
            // always decode as ASCII), so only this range maps back to a byte; other lone
            // surrogates still become U+FFFD.
            if (lone == Lone::keepByte && c >= 0xDC80 && c <= 0xDCFF) {
                out += static_cast<char>(c - 0xDC00);
                continue;
            }
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

enum class Broken { replace, refuse, keepBytes };

std::optional<std::u16string> decode(std::string_view bytes, Broken broken) {
    std::u16string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t cp = 0;
        std::size_t bad = 1;
        const std::size_t len = decodeOne(bytes, i, cp, bad);
        if (len) {
            appendUtf16(out, cp);
            i += len;
            continue;
        }
        switch (broken) {
        case Broken::refuse:
            return std::nullopt;
        case Broken::replace:
            out += static_cast<char16_t>(kReplacement);
            // Skipping `bad` bytes lets one U+FFFD stand for the whole broken start instead of one
            // per byte.
            i += bad;
            break;
        case Broken::keepBytes:
            // Byte by byte, so every byte comes back exactly.
            out += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[i]));
            ++i;
            break;
        }
    }
    return out;
}

}  // namespace

// encode and decode return nullopt only under their refuse policies, so the dereferences in the
// replacing and lossless forms always find a value.
std::string toUtf8(std::u16string_view text) { return *encode(text, Lone::replace); }
std::u16string fromUtf8(std::string_view bytes) { return *decode(bytes, Broken::replace); }

std::optional<std::string> toUtf8Strict(std::u16string_view text) {
    return encode(text, Lone::refuse);
}
std::optional<std::u16string> fromUtf8Strict(std::string_view bytes) {
    return decode(bytes, Broken::refuse);
}

std::u16string fromBytesLossless(std::string_view bytes) {
    return *decode(bytes, Broken::keepBytes);
}
std::string toBytesLossless(std::u16string_view text) { return *encode(text, Lone::keepByte); }

}  // namespace tavrel::platform::utf
