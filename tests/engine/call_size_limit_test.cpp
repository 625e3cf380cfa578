// A handler may bound the calls it takes by their length: a longer call is refused after
// only its method name was read, so a payload too large to be used is never decoded.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "engine/standard_codec.h"
#include "support/qt_test_util.h"

using namespace tavrel::engine;
using tavrel::test::spinUntil;

namespace {

// The bound function gives Create 4096 bytes and every other method 64. A call longer than its
// method's bound must be answered with an error without the handler running.
TEST(CallSizeLimit, OnlyTheNameIsReadBeforeALongCallIsRefused) {
    Messenger messenger;
    MethodChannel platformSide(messenger.platformEnd(), "pictures");
    std::vector<std::string> handled;
    platformSide.setMethodCallHandler(
        [&](const MethodCall& call, std::unique_ptr<MethodResult> r) {
            handled.push_back(call.method);
            r->success();
        },
        [](const std::string& method) -> size_t { return method == "Create" ? 4096 : 64; });

    // An argument-less call yields the encoded name; dropping its last byte below keeps the name
    // as the prefix of the garbage message.
    const ByteBuffer name = StandardMethodCodec::encodeMethodCall("Create", EncodableValue());
    ASSERT_FALSE(name.empty());
    // A 3000-byte argument plus the call's header stays under Create's 4096-byte bound, so this
    // call reaches the handler.
    const ByteBuffer fits =
        StandardMethodCodec::encodeMethodCall("Create", EncodableValue(std::vector<uint8_t>(3000)));
    // The name, then bytes that are no value at all: decoding them would fail.
    ByteBuffer garbage(name.begin(), name.end() - 1);
    // The 0xEE filler brings the message to 5000 bytes, above Create's 4096, so refusal must
    // happen before the filler is decoded.
    garbage.resize(5000, 0xEE);
    // A well-formed call, but 100 bytes of argument alone exceed the 64-byte bound every method
    // but Create gets.
    ByteBuffer otherGarbage =
        StandardMethodCodec::encodeMethodCall("Dispose", EncodableValue(std::vector<uint8_t>(100)));

    struct Case {
        const char* what;
        ByteBuffer message;
        bool handled;
        std::optional<std::string> errorCode;  // nullopt: answered by the handler
    } cases[] = {
        {"a call within its method's bound", fits, true, std::nullopt},
        {"a longer call of that method", garbage, false, "invalid_argument"},
        {"another method's lower bound", otherGarbage, false, "invalid_argument"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        handled.clear();
        std::optional<ByteBuffer> reply;
        messenger.appEnd()->send("pictures", c.message, [&](const ByteBuffer& r) { reply = r; });
        // The reply comes through the messenger asynchronously, so events are pumped for up to
        // 2000 ms.
        ASSERT_TRUE(spinUntil([&] { return reply.has_value(); }, 2000));
        const auto answer = StandardMethodCodec::decodeEnvelope(*reply);
        ASSERT_TRUE(answer.ok()) << answer.error;
        EXPECT_EQ(handled.size(), c.handled ? 1u : 0u);
        if (c.errorCode) {
            EXPECT_EQ(answer.value->kind, MethodReply::Kind::error);
            EXPECT_EQ(answer.value->errorCode, *c.errorCode);
            // The refusal message must state the call's whole length, for example "5000 bytes" for
            // the garbage case.
            EXPECT_NE(answer.value->errorMessage.value_or("").find(
                          std::to_string(c.message.size()) + " bytes"),
                      std::string::npos);
        } else {
            EXPECT_EQ(answer.value->kind, MethodReply::Kind::success);
        }
    }
}

TEST(CallSizeLimit, TheNameIsReadAloneOrRefused) {
    const ByteBuffer call =
        StandardMethodCodec::encodeMethodCall("Create", EncodableValue(std::vector<uint8_t>(10)));
    // decodeMethodName reads only the leading method name and leaves the arguments untouched.
    const auto name = StandardMethodCodec::decodeMethodName(call.data(), call.size());
    ASSERT_TRUE(name.ok());
    EXPECT_EQ(*name.value, "Create");
    // Cut inside the arguments: the name still reads.
    EXPECT_TRUE(StandardMethodCodec::decodeMethodName(call.data(), 8).ok());
    const ByteBuffer notText = StandardMessageCodec::encodeMessage(EncodableValue(int32_t(5)));
    // An empty buffer, a message whose first value is an integer rather than text, and a short
    // two-byte buffer must all be refused.
    for (const ByteBuffer& bad : {ByteBuffer{}, notText, ByteBuffer{7, 200}}) {
        EXPECT_FALSE(StandardMethodCodec::decodeMethodName(bad.data(), bad.size()).ok());
    }
}

}  // namespace
