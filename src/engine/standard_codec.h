#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/encodable_value.h"
#include "engine/engine_export.h"

namespace tavrel::engine {

using ByteBuffer = std::vector<uint8_t>;

// The outcome of decoding outside bytes: a value, or the reason the bytes were refused.
template <typename T>
struct Decoded {
    std::optional<T> value;
    std::string error;

    bool ok() const { return value.has_value(); }
    static Decoded failure(std::string why) { return Decoded{std::nullopt, std::move(why)}; }
};

struct MethodCall {
    std::string method;
    EncodableValue arguments;
};

// A decoded reply to a method call.
struct MethodReply {
    enum class Kind { success, error, notImplemented };
    Kind kind = Kind::notImplemented;
    EncodableValue value;  // success value, or the error's details
    std::string errorCode;
    std::optional<std::string> errorMessage;
    // An error envelope may carry a fourth element after the details: a stack trace (text)
    // or null.
    std::optional<std::string> errorStacktrace;
};

// The standard binary message format: one type byte per value, sizes in 1, 3 or 5 bytes,
// numbers little-endian, 4- and 8-byte elements aligned from the start of the message.
// Sizes travel in at most 32 bits: a value with a longer string, list or map is refused
// (logged), never truncated. The encoders then return an empty buffer.
class TAVREL_ENGINE_API StandardMessageCodec {
public:
    static ByteBuffer encodeMessage(const EncodableValue& value);
    // Appends one value to `out`; alignment counts from the start of `out`. False (and
    // `out` as it was) when a size does not fit the format. The encoders size their buffer
    // before writing: it is allocated once, at the message's size.
    static bool writeValue(ByteBuffer& out, const EncodableValue& value);

    // The largest size (bytes of a string, elements of a list or map) the format carries.
    static constexpr size_t maxSize = 0xFFFFFFFFu;
    static constexpr bool sizeFits(size_t n) { return n <= maxSize; }

    // An empty message decodes to null. Trailing bytes are refused.
    static Decoded<EncodableValue> decodeMessage(const uint8_t* data, size_t size);
    static Decoded<EncodableValue> decodeMessage(const ByteBuffer& bytes) {
        return decodeMessage(bytes.data(), bytes.size());
    }

    // Deeper nesting than this is refused, so hostile bytes cannot exhaust the stack.
    static constexpr int maxDepth = 256;
};

// Method calls and their envelopes on top of the message format.
class TAVREL_ENGINE_API StandardMethodCodec {
public:
    // The arguments are read in place (a call's picture is not copied on the way).
    static ByteBuffer encodeMethodCall(const std::string& method, const EncodableValue& arguments);
    static ByteBuffer encodeMethodCall(const MethodCall& call) {
        return encodeMethodCall(call.method, call.arguments);
    }
    static Decoded<MethodCall> decodeMethodCall(const uint8_t* data, size_t size);
    // The call with every byte list longer than `largestByteList` bytes decoded as an empty
    // list, nothing of it copied: a call's small arguments, read before its picture is.
    static Decoded<MethodCall> decodeMethodCallOutline(const uint8_t* data, size_t size,
                                                       size_t largestByteList);
    // Only the method's name, the call's first value: nothing of its arguments is read.
    static Decoded<std::string> decodeMethodName(const uint8_t* data, size_t size);
    static Decoded<MethodCall> decodeMethodCall(const ByteBuffer& b) {
        return decodeMethodCall(b.data(), b.size());
    }

    static ByteBuffer encodeSuccessEnvelope(const EncodableValue& value = EncodableValue());
    static ByteBuffer encodeErrorEnvelope(const std::string& code,
                                          const std::optional<std::string>& message = std::nullopt,
                                          const EncodableValue& details = EncodableValue());
    // An empty reply means the other side does not implement the method.
    static Decoded<MethodReply> decodeEnvelope(const uint8_t* data, size_t size);
    static Decoded<MethodReply> decodeEnvelope(const ByteBuffer& b) {
        return decodeEnvelope(b.data(), b.size());
    }
};

}  // namespace tavrel::engine
