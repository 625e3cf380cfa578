/*
 * Decodes any bytes three ways with the standard codec: as a message, as a method call and as a
 * reply envelope. Whatever decodes must encode again to the same bytes on a second round trip. A
 * refused message must carry a reason.
 */
#include <cstdlib>

#include "engine/standard_codec.h"

using namespace tavrel::engine;

namespace {

// Whatever decodes must encode to bytes that decode to the same encoding again.
void checkStable(const EncodableValue& value) {
    // The input may be a non-canonical encoding of the value, so the input bytes are not compared;
    // only two encodings made by the codec itself are.
    ByteBuffer once = StandardMessageCodec::encodeMessage(value);
    auto again = StandardMessageCodec::decodeMessage(once);
    if (!again.ok()) std::abort();
    // The second encoding must match the first byte for byte.
    if (StandardMessageCodec::encodeMessage(*again.value) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto message = StandardMessageCodec::decodeMessage(data, size);
    if (message.ok()) {
        checkStable(*message.value);
    } else if (message.error.empty()) {
        std::abort();
    }

    // Only a call that decodes is checked. A refused call is not tested for a reason.
    auto call = StandardMethodCodec::decodeMethodCall(data, size);
    if (call.ok()) {
        ByteBuffer once = StandardMethodCodec::encodeMethodCall(*call.value);
        auto again = StandardMethodCodec::decodeMethodCall(once);
        if (!again.ok() || StandardMethodCodec::encodeMethodCall(*again.value) != once)
            std::abort();
    }

    auto reply = StandardMethodCodec::decodeEnvelope(data, size);
    // Only a success reply holds a value to check; other kinds are decoded and then left alone.
    if (reply.ok() && reply.value->kind == MethodReply::Kind::success)
        checkStable(reply.value->value);
    return 0;
}
