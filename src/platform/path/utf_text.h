#pragma once

// UTF-8 and UTF-16, one codec for the whole tree, in three forms:
// - replacing: what cannot be converted becomes U+FFFD (text shown or logged);
// - strict: nothing comes back when the input is not valid (what Windows' conversions with
//   the error flags refuse);
// - lossless: bytes that are not UTF-8 travel as lone surrogates U+DC80..U+DCFF and come back
//   as the same bytes (Linux file names and command lines, which are bytes, not text).

#include <optional>
#include <string>
#include <string_view>

namespace tavrel::platform::utf {

std::string toUtf8(std::u16string_view text);
std::u16string fromUtf8(std::string_view bytes);

std::optional<std::string> toUtf8Strict(std::u16string_view text);
std::optional<std::u16string> fromUtf8Strict(std::string_view bytes);

std::u16string fromBytesLossless(std::string_view bytes);
std::string toBytesLossless(std::u16string_view text);

}  // namespace tavrel::platform::utf
