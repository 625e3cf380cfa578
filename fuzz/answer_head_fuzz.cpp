// The reader of an answer's head, fed the input's lines (each up to and with its "\n") as the
// transport hands them over: it never crashes, never holds more than its bounds, and a head
// it calls complete has a status of three digits and lengths that can be trusted.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "facility/net/answer_head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Small bounds, so that the fuzzer reaches them.
    tavrel::net::AnswerHeadReader reader(512, 8);
    const char* at = reinterpret_cast<const char*>(data);
    const char* end = at + size;
    bool refused = false;
    while (at < end) {
        const void* nl = std::memchr(at, '\n', std::size_t(end - at));
        const char* stop = nl ? static_cast<const char*>(nl) + 1 : end;
        const auto step = reader.feed(at, std::size_t(stop - at));
        at = stop;
        using Step = tavrel::net::AnswerHeadReader::Step;
        if (refused && step != Step::refused) std::abort();  // refused for good
        if (step == Step::refused) {
            refused = true;
            if (reader.refusal().isEmpty()) std::abort();
            continue;
        }
        if (step != Step::complete) continue;
        const tavrel::net::AnswerHead& head = reader.head();
        if (head.status < 100 || head.status > 599 || head.status == 101) std::abort();
        if (head.headers.size() > 8) std::abort();
        if (head.contentLength && (*head.contentLength < 0 || head.chunked)) std::abort();
        qsizetype bytes = 0;
        for (const auto& [name, value] : head.headers) {
            if (name.isEmpty()) std::abort();
            bytes += name.size() + value.size();
        }
        if (bytes > 512) std::abort();
    }
    return 0;
}
