/*
 * Checks the binary codec byte for byte against hand-built messages, then round-trips each one.
 * Every value is a type byte followed by its payload: the tables here fix null, true and false as
 * 0, 1 and 2, int32 and int64 as 3 and 4, a double as 6, text as 7 and bytes as 8. Typed lists are
 * 9, 10, 11 and 14, and lists and maps are 12 and 13. StandardMessageCodec writes and reads one
 * value. StandardMethodCodec builds method calls (a name, then the arguments) and reply envelopes
 * (a flag byte, then a value or an error) from the same value writer. Sizes take 1, 3 or 5 bytes,
 * and 8-byte data is padded to a multiple of 8 counted from the start of the buffer.
 */
#include "engine/standard_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/large_buffers.h"

using namespace tavrel::engine;

namespace {

// Takes ints so the tables can mix small numbers, hex and characters; each one is cast to uint8_t,
// so a value outside 0..255 wraps modulo 256.
ByteBuffer bytesOf(std::initializer_list<int> v) {
    ByteBuffer out;
    for (int b : v) out.push_back(static_cast<uint8_t>(b));
    return out;
}

// Appends the raw bytes of s with no size prefix; callers write the type and size bytes themselves
// in front of it.
void appendText(ByteBuffer& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
}

// Encodes v, then decodes the result. A decode failure is reported with its error text and yields
// the string "<failed>", so the caller's comparison fails instead of dereferencing an empty
// optional.
EncodableValue roundTrip(const EncodableValue& v) {
    auto bytes = StandardMessageCodec::encodeMessage(v);
    auto back = StandardMessageCodec::decodeMessage(bytes);
    EXPECT_TRUE(back.ok()) << back.error;
    return back.value.value_or(EncodableValue("<failed>"));
}

}  // namespace

TEST(StandardCodecGolden, LoadEngineCallWithCacheDir) {
    MethodCall call{"LoadEngine",
                    EncodableMap{{EncodableValue("cacheDir"), EncodableValue("C:\\pelm")}}};
    // Text type 7 and size 10 for the method name come first, then the arguments: map type 13 with
    // one entry, a key of type 7 and size 8, and a value of type 7 and size 7 for the seven
    // characters of C:\pelm.
    ByteBuffer expected{7, 10};
    appendText(expected, "LoadEngine");
    expected.insert(expected.end(), {13, 1, 7, 8});
    appendText(expected, "cacheDir");
    expected.insert(expected.end(), {7, 7});
    appendText(expected, "C:\\pelm");
    EXPECT_EQ(StandardMethodCodec::encodeMethodCall(call), expected);

    // Decoding the golden bytes gives back the same name and arguments, so both directions agree
    // on one layout.
    auto back = StandardMethodCodec::decodeMethodCall(expected);
    ASSERT_TRUE(back.ok()) << back.error;
    EXPECT_EQ(back.value->method, "LoadEngine");
    EXPECT_EQ(back.value->arguments, call.arguments);
}

TEST(StandardCodecGolden, EnvelopesAndFinishCall) {
    // A success envelope with no value is the flag 0 followed by a null value 0.
    EXPECT_EQ(StandardMethodCodec::encodeSuccessEnvelope(), bytesOf({0, 0}));

    // A call with empty arguments still writes its map: type 13, count 0.
    ByteBuffer finish{7, 16};
    appendText(finish, "LoadEngineFinish");
    finish.insert(finish.end(), {13, 0});
    EXPECT_EQ(StandardMethodCodec::encodeMethodCall({"LoadEngineFinish", EncodableMap{}}), finish);

    // Flag 1, code "bad", message "no", then the details as int32 42. The int32 type byte sits at
    // offset 10 and its four bytes follow at once, so a lone int32 takes no padding.
    ByteBuffer error{1, 7, 3};
    appendText(error, "bad");
    error.insert(error.end(), {7, 2});
    appendText(error, "no");
    error.insert(error.end(), {3, 42, 0, 0, 0});
    EXPECT_EQ(StandardMethodCodec::encodeErrorEnvelope("bad", "no", EncodableValue(42)), error);

    auto reply = StandardMethodCodec::decodeEnvelope(error);
    ASSERT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(reply.value->kind, MethodReply::Kind::error);
    EXPECT_EQ(reply.value->errorCode, "bad");
    EXPECT_EQ(reply.value->errorMessage, std::optional<std::string>("no"));
    EXPECT_EQ(reply.value->value, EncodableValue(42));

    // A null message is allowed and stays absent.
    auto noMessage =
        StandardMethodCodec::decodeEnvelope(StandardMethodCodec::encodeErrorEnvelope("x"));
    ASSERT_TRUE(noMessage.ok());
    EXPECT_FALSE(noMessage.value->errorMessage.has_value());

    // A reply with no bytes at all decodes as notImplemented, not as an error.
    auto empty = StandardMethodCodec::decodeEnvelope(nullptr, 0);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty.value->kind, MethodReply::Kind::notImplemented);
}

TEST(StandardCodecGolden, ScalarsAreLittleEndian) {
    struct Case {
        EncodableValue value;
        ByteBuffer bytes;
    } cases[] = {
        {EncodableValue(), bytesOf({0})},
        {EncodableValue(true), bytesOf({1})},
        {EncodableValue(false), bytesOf({2})},
        {EncodableValue(int32_t{-2}), bytesOf({3, 0xFE, 0xFF, 0xFF, 0xFF})},
        {EncodableValue(int64_t{0x0102030405060708}), bytesOf({4, 8, 7, 6, 5, 4, 3, 2, 1})},
        {EncodableValue(1.0), bytesOf({6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
        {EncodableValue(std::vector<uint8_t>{1, 2}), bytesOf({8, 2, 1, 2})},
        {EncodableValue("é"), bytesOf({7, 2, 0xC3, 0xA9})},
    };
    // Worked rows: -2 as int32 is FE FF FF FF, low byte first. The double's type byte at offset 0
    // is followed by seven zero bytes, so its 8 bytes start at offset 8. "é" is two UTF-8 bytes,
    // so the size byte counts bytes, not characters.
    for (const auto& c : cases) {
        EXPECT_EQ(StandardMessageCodec::encodeMessage(c.value), c.bytes);
        EXPECT_EQ(roundTrip(c.value), c.value);
    }
}

TEST(StandardCodecGolden, IntegerReadersAcceptBothWidths) {
    // integer() picks the narrowest width: 5 fits in 32 bits and becomes int32, while 2^40 does
    // not and becomes int64.
    EXPECT_EQ(EncodableValue::integer(5), EncodableValue(int32_t{5}));
    EXPECT_EQ(EncodableValue::integer(int64_t{1} << 40), EncodableValue(int64_t{1} << 40));
    // asInt64 reads either integer width but gives nothing for text, even text made of digits.
    EXPECT_EQ(EncodableValue(int32_t{7}).asInt64(), 7);
    EXPECT_EQ(EncodableValue(int64_t{7}).asInt64(), 7);
    EXPECT_FALSE(EncodableValue("7").asInt64().has_value());
}

TEST(StandardCodecGolden, LargeIntegerDecodesToItsText) {
    // Type 5 carries a decimal number as sized text; the decoder hands it back as a plain string
    // value without parsing it.
    ByteBuffer b{5, 20};
    appendText(b, "12345678901234567890");
    auto v = StandardMessageCodec::decodeMessage(b);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(*v.value, EncodableValue("12345678901234567890"));
}

// A size below 254 takes one byte; 254 announces a 2-byte little-endian size and 255 a 4-byte one.
// So 253 fits in one byte, 254 already needs 254,254,0, 65535 is the largest 3-byte form, and
// 65536 is 255 followed by 00 00 01 00.
TEST(StandardCodecSizes, PrefixWidthAtBoundaries) {
    struct Case {
        size_t length;
        ByteBuffer prefix;
    } cases[] = {
        {253, bytesOf({8, 253})},
        {254, bytesOf({8, 254, 254, 0})},
        {65535, bytesOf({8, 254, 0xFF, 0xFF})},
        {65536, bytesOf({8, 255, 0, 0, 1, 0})},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> payload(c.length, 0xAB);
        auto bytes = StandardMessageCodec::encodeMessage(EncodableValue(payload));
        // The total length shows that no padding sits between a byte list's size and its data.
        ASSERT_EQ(bytes.size(), c.prefix.size() + c.length) << c.length;
        EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), bytes.begin())) << c.length;
        EXPECT_EQ(roundTrip(EncodableValue(payload)), EncodableValue(payload)) << c.length;
    }
}

TEST(StandardCodecAlignment, EightByteValuesAlignFromMessageStart) {
    // A string of 0..7 bytes shifts the double behind it to every possible offset.
    for (size_t n = 0; n < 8; ++n) {
        EncodableList list{EncodableValue(std::string(n, 'x')), EncodableValue(2.5)};
        auto bytes = StandardMessageCodec::encodeMessage(EncodableValue(list));
        size_t typeAt = 2 + 2 + n;  // list type + count, string type + size + text
        ASSERT_EQ(bytes[typeAt], 6) << n;
        size_t valueAt = bytes.size() - 8;
        EXPECT_EQ(valueAt % 8, 0u) << n;
        // Worked case: with n = 0 the double's type sits at offset 4, so 3 zero bytes follow and
        // its data starts at 8. With n = 3 the type sits at 7 and needs no padding. With n = 4 it
        // sits at 8 and needs 7 zero bytes, so the data starts at 16.
        EXPECT_EQ(valueAt - typeAt - 1, (8 - (typeAt + 1) % 8) % 8) << n;
        for (size_t i = typeAt + 1; i < valueAt; ++i) EXPECT_EQ(bytes[i], 0) << n;
        EXPECT_EQ(roundTrip(EncodableValue(list)), EncodableValue(list)) << n;
    }
}

TEST(StandardCodecAlignment, EveryListKind) {
    // Type byte at offset 0, one-byte count at 1: 4-byte lists pad 2, 8-byte lists pad 6.
    struct Case {
        EncodableValue value;
        uint8_t type;
        size_t pad;
        size_t elementBytes;
    } cases[] = {
        {EncodableValue(std::vector<int32_t>{1, -1}), 9, 2, 8},
        {EncodableValue(std::vector<int64_t>{1, -1}), 10, 6, 16},
        {EncodableValue(std::vector<double>{0.5, -3}), 11, 6, 16},
        {EncodableValue(std::vector<float>{0.5f, 2}), 14, 2, 8},
        {EncodableValue(std::vector<int32_t>{}), 9, 2, 0},
    };
    for (const auto& c : cases) {
        auto bytes = StandardMessageCodec::encodeMessage(c.value);
        // The empty int32 list still gets its 2 padding bytes, so an empty typed list is 4 bytes
        // long, not 2.
        ASSERT_EQ(bytes.size(), 2 + c.pad + c.elementBytes) << int(c.type);
        EXPECT_EQ(bytes[0], c.type);
        EXPECT_EQ(roundTrip(c.value), c.value) << int(c.type);
    }
    auto ints = StandardMessageCodec::encodeMessage(EncodableValue(std::vector<int32_t>{1}));
    // One int32 in a list: type 9, count 1, two pad bytes, then 1 as four little-endian bytes.
    EXPECT_EQ(ints, bytesOf({9, 1, 0, 0, 1, 0, 0, 0}));
}

TEST(StandardCodecStructure, NestedMapsKeepInsertionOrder) {
    EncodableMap rect{{EncodableValue("left"), EncodableValue(0)},
                      {EncodableValue("top"), EncodableValue(0)},
                      {EncodableValue("width"), EncodableValue(int64_t{640})},
                      {EncodableValue("height"), EncodableValue(int64_t{360})}};
    EncodableMap resize{
        {EncodableValue("handle"), EncodableValue(int64_t{9})},
        {EncodableValue("id"), EncodableValue(int64_t{1})},
        {EncodableValue("rect"), EncodableValue(rect)},
        {EncodableValue(3), EncodableValue(EncodableList{EncodableValue(), EncodableValue(1.5)})}};
    // EncodableMap keeps the order its entries were added in, and the encoder writes them in that
    // order. Keys may be any kind of value, such as the int 3 here.
    auto bytes = StandardMessageCodec::encodeMessage(EncodableValue(resize));
    auto back = roundTrip(EncodableValue(resize));
    ASSERT_TRUE(back.is<EncodableMap>());
    std::vector<EncodableValue> keys;
    // Walks the decoded map in its stored order, to show that decoding keeps the wire order.
    for (const auto& [k, v] : *back.getIf<EncodableMap>()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<EncodableValue>{EncodableValue("handle"), EncodableValue("id"),
                                                 EncodableValue("rect"), EncodableValue(3)}));
    EXPECT_EQ(back, EncodableValue(resize));
    // "left" is the first key of the inner map on the wire.
    ByteBuffer needle{13, 4, 7, 4};
    appendText(needle, "left");
    // The needle is map type 13 with 4 entries, then the first key as text of size 4, found inside
    // the outer map's bytes.
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()), bytes.end());

    // Value equality of maps ignores order; the wire does not.
    EncodableMap swapped{{EncodableValue("b"), EncodableValue(2)},
                         {EncodableValue("a"), EncodableValue(1)}};
    EncodableMap ordered{{EncodableValue("a"), EncodableValue(1)},
                         {EncodableValue("b"), EncodableValue(2)}};
    EXPECT_EQ(EncodableValue(swapped), EncodableValue(ordered));
    EXPECT_NE(StandardMessageCodec::encodeMessage(swapped),
              StandardMessageCodec::encodeMessage(ordered));
}

// Each row is cut short, oversized or malformed at one point, and the decoder must fail and say
// why. {8, 254, 1} announces a 2-byte size but has only one byte. {10, 200, ...} claims 200
// int64s, needing 1600 bytes in an 8-byte message. {12, 255, FF FF FF 7F} claims 2^31-1 items.
// {13, 1, 0} gives a key with no value.
TEST(StandardCodecHostile, RefusedWithReason) {
    struct Case {
        const char* name;
        ByteBuffer bytes;
    } cases[] = {
        {"truncated int32", bytesOf({3, 1, 2})},
        {"truncated int64", bytesOf({4, 1, 2, 3, 4, 5, 6, 7})},
        {"unknown type", bytesOf({15})},
        {"trailing bytes", bytesOf({0, 0})},
        {"string longer than message", bytesOf({7, 5, 'a'})},
        {"three-byte size cut", bytesOf({8, 254, 1})},
        {"five-byte size huge", bytesOf({8, 255, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"int64 list count past end", bytesOf({10, 200, 0, 0, 0, 0, 0, 0})},
        {"padding cut", bytesOf({6, 0, 0})},
        {"list count past end", bytesOf({12, 255, 0xFF, 0xFF, 0xFF, 0x7F})},
        {"map missing value", bytesOf({13, 1, 0})},
        {"float32 list cut", bytesOf({14, 2, 0, 0, 1, 2, 3, 4})},
    };
    for (const auto& c : cases) {
        auto v = StandardMessageCodec::decodeMessage(c.bytes);
        EXPECT_FALSE(v.ok()) << c.name;
        EXPECT_FALSE(v.error.empty()) << c.name;
    }
    // Every odd byte is a count of 1 and every even byte is list type 12. The last byte is 0,
    // which makes the innermost list empty. That gives about 50,000 nested lists that are
    // otherwise well formed, so the refusal has to come from the depth itself.
    ByteBuffer deep(100000, 12);  // lists of one list each, far beyond any real message
    deep.back() = 0;
    for (size_t i = 1; i + 1 < deep.size(); i += 2) deep[i] = 1;
    EXPECT_FALSE(StandardMessageCodec::decodeMessage(deep).ok());
}

TEST(StandardCodecHostile, MethodCallsAndEnvelopes) {
    // A call is a text name followed by exactly one value for the arguments. Each case breaks one
    // of those rules: an int32 as the name, a missing argument value, or a stray byte after it.
    EXPECT_FALSE(
        StandardMethodCodec::decodeMethodCall(bytesOf({3, 1, 0, 0, 0, 0})).ok());  // name not text
    EXPECT_FALSE(StandardMethodCodec::decodeMethodCall(bytesOf({7, 1, 'a'})).ok());  // no arguments
    EXPECT_FALSE(
        StandardMethodCodec::decodeMethodCall(bytesOf({7, 1, 'a', 0, 0})).ok());  // trailing
    EXPECT_FALSE(StandardMethodCodec::decodeMethodCall(nullptr, 0).ok());
    // Envelope flags are only 0 and 1. A success needs exactly one value after the flag, and an
    // error needs a text code and a message that is text or null; the last case has an empty code
    // and the message true.
    EXPECT_FALSE(StandardMethodCodec::decodeEnvelope(bytesOf({2, 0})).ok());     // bad flag
    EXPECT_FALSE(StandardMethodCodec::decodeEnvelope(bytesOf({0})).ok());        // no value
    EXPECT_FALSE(StandardMethodCodec::decodeEnvelope(bytesOf({0, 0, 0})).ok());  // trailing
    EXPECT_FALSE(StandardMethodCodec::decodeEnvelope(bytesOf({1, 3, 1, 0, 0, 0, 0, 0}))
                     .ok());  // code not text
    EXPECT_FALSE(
        StandardMethodCodec::decodeEnvelope(bytesOf({1, 7, 0, 1, 0})).ok());  // message bool
}

TEST(StandardCodecGolden, DoubleInsideEnvelopesAlignsFromTheEnvelopeStart) {
    // 1.5 is 0x3FF8000000000000.
    const ByteBuffer onePointFive = bytesOf({0, 0, 0, 0, 0, 0, 0xF8, 0x3F});
    // Flag, type, then padding up to offset 8.
    ByteBuffer success = bytesOf({0, 6, 0, 0, 0, 0, 0, 0});
    success.insert(success.end(), onePointFive.begin(), onePointFive.end());
    EXPECT_EQ(StandardMethodCodec::encodeSuccessEnvelope(EncodableValue(1.5)), success);
    // Flag, code "x", null message, type at offset 5, padding up to offset 8.
    ByteBuffer error = bytesOf({1, 7, 1, 'x', 0, 6, 0, 0});
    error.insert(error.end(), onePointFive.begin(), onePointFive.end());
    EXPECT_EQ(StandardMethodCodec::encodeErrorEnvelope("x", std::nullopt, EncodableValue(1.5)),
              error);

    // Decoding both shows that the decoder measures padding the same way, from the envelope's
    // first byte and not from where the value starts.
    for (const auto* bytes : {&success, &error}) {
        auto reply = StandardMethodCodec::decodeEnvelope(*bytes);
        ASSERT_TRUE(reply.ok()) << reply.error;
        EXPECT_EQ(reply.value->value, EncodableValue(1.5));
    }
}

TEST(StandardCodecGolden, ErrorEnvelopeWithStacktrace) {
    ByteBuffer base{1, 7, 1, 'c', 7, 1, 'm', 3, 9, 0, 0, 0};  // code, message, details 9
    struct Case {
        const char* name;
        ByteBuffer tail;
        bool ok;
        std::optional<std::string> stacktrace;
    } cases[] = {
        {"three elements", {}, true, std::nullopt},
        {"null stack trace", {0}, true, std::nullopt},
        {"text stack trace", {7, 2, 'a', 't'}, true, "at"},
        {"stack trace not text", {3, 1, 0, 0, 0}, false, std::nullopt},
        {"a fifth element", {0, 0}, false, std::nullopt},
    };
    // After code, message and details, an error may carry a fourth element, a stack trace that is
    // null or text. Anything else there, or a fifth element, gets the reply refused, and a null
    // stack trace decodes as absent, the same as none at all.
    for (const auto& c : cases) {
        ByteBuffer bytes = base;
        bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
        auto reply = StandardMethodCodec::decodeEnvelope(bytes);
        ASSERT_EQ(reply.ok(), c.ok) << c.name << ": " << reply.error;
        if (!c.ok) continue;
        EXPECT_EQ(reply.value->kind, MethodReply::Kind::error) << c.name;
        EXPECT_EQ(reply.value->errorCode, "c") << c.name;
        EXPECT_EQ(reply.value->errorMessage, std::optional<std::string>("m")) << c.name;
        EXPECT_EQ(reply.value->value, EncodableValue(9)) << c.name;
        EXPECT_EQ(reply.value->errorStacktrace, c.stacktrace) << c.name;
    }
}

// The same size prefixes as for byte lists, but here they count elements: 254 items take 254,254,0
// and 65536 items take 255,0,0,1,0.
TEST(StandardCodecGolden, ListsAndMapsAtSizePrefixBoundaries) {
    struct Case {
        size_t count;
        ByteBuffer prefix;  // after the type byte
    } cases[] = {
        {254, bytesOf({254, 254, 0})},
        {65536, bytesOf({255, 0, 0, 1, 0})},
    };
    for (const auto& c : cases) {
        // A list of `true`s and a map of int32 keys to `false`.
        EncodableList list(c.count, EncodableValue(true));
        ByteBuffer listBytes{12};
        listBytes.insert(listBytes.end(), c.prefix.begin(), c.prefix.end());
        // Each true is the single byte 1, so the list body is count bytes of 1.
        listBytes.insert(listBytes.end(), c.count, 1);
        EXPECT_EQ(StandardMessageCodec::encodeMessage(EncodableValue(list)), listBytes) << c.count;
        EXPECT_EQ(roundTrip(EncodableValue(list)), EncodableValue(list)) << c.count;

        EncodableMap map;
        ByteBuffer mapBytes{13};
        mapBytes.insert(mapBytes.end(), c.prefix.begin(), c.prefix.end());
        for (size_t i = 0; i < c.count; ++i) {
            map.append(EncodableValue(int32_t(i)), EncodableValue(false));
            // Key i is written as little-endian int32, and i stays below 65536, so its top byte is
            // 0; the value false is the byte 2.
            mapBytes.insert(mapBytes.end(),
                            {3, uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), 0, 2});
        }
        EXPECT_EQ(StandardMessageCodec::encodeMessage(EncodableValue(map)), mapBytes) << c.count;
        // Map equality ignores order (and is quadratic); the bytes say more, faster.
        auto back = StandardMessageCodec::decodeMessage(mapBytes);
        ASSERT_TRUE(back.ok()) << back.error;
        ASSERT_TRUE(back.value->is<EncodableMap>());
        EXPECT_EQ(back.value->getIf<EncodableMap>()->size(), c.count);
        // Re-encoding the decoded map and matching the bytes checks count, order and content in
        // one linear pass.
        EXPECT_EQ(StandardMessageCodec::encodeMessage(*back.value), mapBytes) << c.count;
    }
}

TEST(StandardCodecSizes, SizesBeyondThirtyTwoBitsAreRefused) {
    // A value that large cannot be built in a test; the encoder's one check is this.
    struct Case {
        uint64_t size;
        bool fits;
    } cases[] = {{0, true}, {0xFFFFFFFFull, true}, {0x100000000ull, false}, {~0ull, false}};
    for (const auto& c : cases) {
        // Where size_t is 32 bits, rows above its range cannot be passed at all, so they are
        // skipped.
        if constexpr (sizeof(size_t) < sizeof(uint64_t)) {
            if (c.size > std::numeric_limits<size_t>::max()) continue;
        }
        // A size fits when the 4-byte form can hold it: 0xFFFFFFFF is the largest accepted and
        // 2^32 is the first refused.
        EXPECT_EQ(StandardMessageCodec::sizeFits(size_t(c.size)), c.fits) << c.size;
    }
}

TEST(StandardCodecSizes, EveryEncoderAllocatesOnceAtTheMessageSize) {
    // The encoders size their buffer before writing; a wrong size shows as a capacity
    // other than the size (the buffer grew, or was sized too large). Each kind is put
    // behind a string of 0..7 bytes, so its padding is sized at every offset, and at the
    // widths of the size prefix.
    std::vector<EncodableValue> kinds{
        EncodableValue(),
        EncodableValue(true),
        EncodableValue(int32_t(-3)),
        EncodableValue(int64_t(1) << 40),
        EncodableValue(0.25),
        EncodableValue(std::string(253, 's')),
        EncodableValue(std::string(254, 's')),
        EncodableValue(std::vector<uint8_t>(65535, 1)),
        EncodableValue(std::vector<uint8_t>(65536, 2)),
        EncodableValue(std::vector<int32_t>{1, 2, 3}),
        EncodableValue(std::vector<int64_t>{4, 5}),
        EncodableValue(std::vector<double>{0.5}),
        EncodableValue(std::vector<float>(300, 1.5f)),
        EncodableValue(EncodableList{EncodableValue(1.5), EncodableValue(std::vector<int64_t>{})}),
        EncodableValue(EncodableMap{{EncodableValue(0.5), EncodableValue(std::vector<double>{2})},
                                    {EncodableValue("k"), EncodableValue(EncodableList{})}}),
    };
    for (size_t shift = 0; shift < 8; ++shift) {
        for (size_t k = 0; k < kinds.size(); ++k) {
            SCOPED_TRACE("shift " + std::to_string(shift) + ", kind " + std::to_string(k));
            const EncodableValue value(
                EncodableList{EncodableValue(std::string(shift, 'p')), kinds[k]});
            // One value is encoded four ways: as a message, as a call's arguments behind a name of
            // shift bytes, and as the value of a success envelope and of an error envelope. This
            // checks the size worked out by each path.
            const std::vector<ByteBuffer> encodings{
                StandardMessageCodec::encodeMessage(value),
                StandardMethodCodec::encodeMethodCall(std::string(shift, 'm'), kinds[k]),
                StandardMethodCodec::encodeSuccessEnvelope(value),
                StandardMethodCodec::encodeErrorEnvelope("code", std::string(shift, 'e'), value),
            };
            for (const ByteBuffer& bytes : encodings) {
                ASSERT_FALSE(bytes.empty());
                // A capacity equal to the size means the buffer was reserved once, at exactly the
                // message size.
                EXPECT_EQ(bytes.capacity(), bytes.size());
            }
            EXPECT_EQ(roundTrip(value), value);
        }
    }
}

TEST(StandardCodecSizes, APictureCallWithAKeyBehindItIsWrittenOnce) {
    // The shape of a conversion call: a 4K picture with a key after it. No buffer is kept
    // from earlier messages, so the one allocation shows in the capacity.
    large_buffers::release();
    // 3840 × 2160 × 4 is 33,177,600 bytes, far past 65535, so its size takes the 5-byte form.
    std::vector<uint8_t> picture(size_t(3840) * 2160 * 4);
    // The pattern changes along the buffer, so data written at a wrong offset would not match.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 7 + (i >> 12));
    EncodableMap args;
    args.append(EncodableValue("handle"), EncodableValue("9"));
    args.append(EncodableValue("data"), EncodableValue(picture));
    args.append(EncodableValue("transpose_save_path"), EncodableValue("/tmp/out.jpg"));
    const ByteBuffer bytes =
        StandardMethodCodec::encodeMethodCall("CreateTranspose2File", EncodableValue(args));
    EXPECT_EQ(bytes.capacity(), bytes.size());
    // The picture's bytes sit whole after its 5-byte size, right behind the "data" key.
    const std::string key = "data";
    const auto at = std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
    ASSERT_NE(at, bytes.end());
    // start is the byte after "data", plus 1 for the byte list's type and 5 for its size, so start
    // - 6 is that type byte.
    const size_t start = size_t(at - bytes.begin()) + key.size() + 1 + 5;
    ASSERT_LE(start + picture.size(), bytes.size());
    EXPECT_EQ(bytes[start - 6], 8);  // the byte list's type
    EXPECT_TRUE(std::equal(picture.begin(), picture.end(), bytes.begin() + ptrdiff_t(start)));
    auto call = StandardMethodCodec::decodeMethodCall(bytes);
    ASSERT_TRUE(call.ok()) << call.error;
    EXPECT_EQ(call.value->method, "CreateTranspose2File");
    // Uses EXPECT_TRUE and not EXPECT_EQ, so a failure does not print the whole 33 MB argument
    // map.
    EXPECT_TRUE(call.value->arguments == EncodableValue(args));
}
