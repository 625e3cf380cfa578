// The parse of a JSON body as it arrives in pieces: the first byte chooses how the rest is cut
// into pieces (and whether the body ends whole or cut short), and the result must be the
// parse of the whole text at once: the same value or the same reason, a cut body refused as
// such, and a NUL byte never taken for the end of a document.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "utils/outside_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t shape = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Pieces of 1 to 16 bytes, or of 1 to 4096, by the low bits; cut short by bit 7.
    const std::size_t unit = (shape & 0x40) ? 4096 : 16;
    const bool cutShort = (shape & 0x80) != 0;
    const std::size_t cutAt = cutShort ? text.size() / 2 : text.size();

    tavrel::ArrivingBytes body;
    std::thread producer([&] {
        std::size_t at = 0;
        std::uint32_t seed = shape;
        while (at < cutAt) {
            seed = seed * 1103515245u + 12345u;
            const std::size_t n = std::min<std::size_t>(1 + (seed >> 16) % unit, cutAt - at);
            body.append(QByteArray(text.data() + at, qsizetype(n)));
            at += n;
        }
        body.end(!cutShort);
    });
    const auto arrived = tavrel::parseOutsideOrderedJson(body);
    producer.join();
    const auto whole = tavrel::parseOutsideOrderedJson(text);

    if (arrived.ok() != arrived.error.isEmpty()) std::abort();
    if (cutShort) {
        // Whatever the start was, a body cut short is refused as cut.
        if (arrived.ok() || !arrived.error.startsWith(QStringLiteral("the body was cut short")))
            std::abort();
        return 0;
    }
    if (arrived.ok() != whole.ok()) std::abort();
    if (arrived.ok() && *arrived.value != *whole.value) std::abort();
    if (!arrived.ok() && arrived.error != whole.error) std::abort();
    if (arrived.ok() && std::memchr(text.data(), 0, text.size())) std::abort();
    return 0;
}
