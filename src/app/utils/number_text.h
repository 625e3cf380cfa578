#pragma once

// Numbers as the system's own texts write them (log maps, values sent to the video output).
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tavrel {

// The text form of a double as the system's own numbers print: the shortest digits that read
// back as the same value, in positional notation from 1e-6 up to below 1e21 and in exponent
// notation outside it; a whole number keeps ".0" so that it still reads as a double.
template <class Float>
inline void appendFloat(std::string& out, Float value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-Infinity" : "Infinity";
        return;
    }
    if (value == 0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }

    // Shortest round-trip digits and the decimal exponent, from the scientific form.
    char buffer[64];
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view sci(buffer, std::size_t(r.ptr - buffer));
    const bool negative = sci.front() == '-';
    const std::size_t e = sci.find('e');
    char digitBuffer[64];
    std::size_t count = 0;
    for (char c : sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0)))
        if (c != '.') digitBuffer[count++] = c;
    const std::string_view digits(digitBuffer, count);
    int exponent = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);

    const int k = int(count);
    const int n = exponent + 1;  // position of the decimal point after the first n digits
    if (negative) out += '-';
    if (k <= n && n <= 21) {
        out += digits;
        out.append(std::size_t(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, std::size_t(n));
        out += '.';
        out += digits.substr(std::size_t(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(std::size_t(-n), '0');
        out += digits;
    } else {
        out += digits.substr(0, 1);
        if (k > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += n - 1 < 0 ? '-' : '+';
        char power[16];
        out.append(
            power,
            std::size_t(std::to_chars(power, power + sizeof power, std::abs(n - 1)).ptr - power));
    }
}

// The text of a double alone.
inline std::string doubleText(double value) {
    std::string out;
    appendFloat(out, value);
    return out;
}

}  // namespace tavrel
