/*
 * Encodes and decodes a tagged binary value format. Each value is a type byte followed by its
 * payload, with sizes in a 1-, 3- or 5-byte prefix and numbers little-endian. Doubles and numeric
 * lists are zero-padded to their element width, counted from the start of the buffer. Encoding
 * first measures the whole layout so the buffer is sized once (a large kept buffer when big), then
 * writes. Decoding goes through `Reader`, which checks each length against the bytes left before
 * allocating and keeps the first error with its offset. Method calls are a name then arguments;
 * reply envelopes are a flag byte 0 (then the value) or 1 (then code, message, details and an
 * optional stack trace).
 */
#include "engine/standard_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "engine/engine_log.h"
#include "engine/large_buffers.h"

namespace tavrel::engine {

namespace {

// Tags on the wire. The writer emits every tag here except `tLargeInt`, which the reader decodes
// exactly like `tString`; any other byte fails to decode.
enum Type : uint8_t {
    tNull = 0,
    tTrue = 1,
    tFalse = 2,
    tInt32 = 3,
    tInt64 = 4,
    tLargeInt = 5,
    tFloat64 = 6,
    tString = 7,
    tUint8List = 8,
    tInt32List = 9,
    tInt64List = 10,
    tFloat64List = 11,
    tList = 12,
    tMap = 13,
    tFloat32List = 14,
};

// Little-endian writes; the wire order does not depend on the host.
template <typename T>
void putLe(ByteBuffer& out, T v) {
    static_assert(std::is_trivially_copyable_v<T>);
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));
    // On a big-endian host the bytes go out reversed, so a `uint16_t` 0x0102 is written as 02 01
    // on either kind of host.
    if constexpr (std::endian::native == std::endian::big) {
        for (size_t i = 0; i < sizeof(T); ++i) out.push_back(raw[sizeof(T) - 1 - i]);
    } else {
        out.insert(out.end(), raw, raw + sizeof(T));
    }
}

// Prefix rule: under 254 is one byte; 254 is followed by a `uint16_t`; 255 is followed by a
// `uint32_t`. Example: 300 (0x012C) is written as 254, 0x2C, 0x01. When `sizeFits` rejects `n`,
// nothing is written and the caller gets false.
bool putSize(ByteBuffer& out, size_t n) {
    if (!StandardMessageCodec::sizeFits(n)) return false;
    if (n < 254) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n <= 0xFFFF) {
        out.push_back(254);
        putLe<uint16_t>(out, static_cast<uint16_t>(n));
    } else {
        out.push_back(255);
        putLe<uint32_t>(out, static_cast<uint32_t>(n));
    }
    return true;
}

// Zero bytes up to the next multiple of `alignment`, counted from the buffer's start. Example: at
// size 13 with alignment 8, three zeros are added; nothing is added when already aligned.
void align(ByteBuffer& out, size_t alignment) {
    size_t mod = out.size() % alignment;
    if (mod) out.insert(out.end(), alignment - mod, 0);
}

// The size prefix comes before the padding, so the padding depends on where the prefix ends. On
// little-endian hosts the elements are copied straight from memory.
template <typename T>
bool putArray(ByteBuffer& out, const std::vector<T>& v, size_t alignment) {
    if (!putSize(out, v.size())) return false;
    align(out, alignment);
    if constexpr (std::endian::native == std::endian::little) {
        const auto* p = reinterpret_cast<const uint8_t*>(v.data());
        out.insert(out.end(), p, p + v.size() * sizeof(T));
    } else {
        for (const T& e : v) putLe<T>(out, e);
    }
    return true;
}

// Raw bytes after the size prefix, with no terminator.
bool putString(ByteBuffer& out, const std::string& s) {
    if (!putSize(out, s.size())) return false;
    out.insert(out.end(), s.begin(), s.end());
    return true;
}

// A cursor over bytes it does not own; every value it produces copies its bytes out, so results
// outlive `data`.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : _data(data), _size(size) {}
    // Byte lists longer than this are read past and decode as empty lists.
    void skipByteListsLongerThan(size_t n) { _largestByteList = n; }

    bool done() const { return _pos == _size; }
    size_t position() const { return _pos; }
    const std::string& error() const { return _error; }

    // Only the first failure is kept, so `error()` names the earliest problem even after callers
    // unwind through further checks.
    bool fail(std::string why) {
        if (_error.empty()) _error = why + " at offset " + std::to_string(_pos);
        return false;
    }

    bool byte(uint8_t& b) {
        if (_pos >= _size) return fail("message ends early");
        b = _data[_pos++];
        return true;
    }

    template <typename T>
    bool le(T& v) {
        // Compares against the bytes remaining rather than `_pos + sizeof(T)`. This cannot wrap,
        // since `_pos` only advances after such a check and so never passes `_size`.
        if (_size - _pos < sizeof(T)) return fail("message ends early");
        uint8_t raw[sizeof(T)];
        std::memcpy(raw, _data + _pos, sizeof(T));
        if constexpr (std::endian::native == std::endian::big) {
            for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(raw[i], raw[sizeof(T) - 1 - i]);
        }
        std::memcpy(&v, raw, sizeof(T));
        _pos += sizeof(T);
        return true;
    }

    // Mirror of `putSize`. A longer form than needed is still accepted: 254 followed by 5, 0
    // decodes to 5.
    bool size(size_t& n) {
        uint8_t b = 0;
        if (!byte(b)) return false;
        if (b < 254) {
            n = b;
        } else if (b == 254) {
            uint16_t v = 0;
            if (!le(v)) return false;
            n = v;
        } else {
            uint32_t v = 0;
            if (!le(v)) return false;
            n = v;
        }
        return true;
    }

    // Counts from the start of `data`, matching the writer's padding from the start of its buffer.
    // An envelope's flag byte is therefore part of both.
    bool align(size_t alignment) {
        size_t mod = _pos % alignment;
        if (!mod) return true;
        size_t pad = alignment - mod;
        if (_size - _pos < pad) return fail("message ends inside padding");
        _pos += pad;
        return true;
    }

    // Checks that `count` elements of `width` bytes remain before anything is allocated.
    bool has(size_t count, size_t width) {
        // Division instead of `count * width` avoids overflow. Example: with 10 bytes left and
        // width 8, a count of 1 passes and 2 fails.
        if (count > (_size - _pos) / width) return fail("size runs past the end of the message");
        return true;
    }

    bool bytes(size_t n, const uint8_t*& p) {
        if (!has(n, 1)) return false;
        p = _data + _pos;
        _pos += n;
        return true;
    }

    template <typename T>
    bool array(std::vector<T>& out, size_t alignment) {
        size_t n = 0;
        // The size, padding and length checks all come before `resize`, so a bogus count fails
        // without allocating.
        if (!size(n) || !align(alignment) || !has(n, sizeof(T))) return false;
        out.resize(n);
        if (n) std::memcpy(out.data(), _data + _pos, n * sizeof(T));
        if constexpr (std::endian::native == std::endian::big) {
            for (T& e : out) {
                uint8_t raw[sizeof(T)];
                std::memcpy(raw, &e, sizeof(T));
                for (size_t i = 0; i < sizeof(T) / 2; ++i)
                    std::swap(raw[i], raw[sizeof(T) - 1 - i]);
                std::memcpy(&e, raw, sizeof(T));
            }
        }
        _pos += n * sizeof(T);
        return true;
    }

    // `depth` grows by one for each list or map level entered; a value nested past `maxDepth`
    // fails before its type byte is read.
    bool value(EncodableValue& out, int depth = 0) {
        if (depth > StandardMessageCodec::maxDepth) return fail("values nested too deeply");
        uint8_t type = 0;
        if (!byte(type)) return false;
        switch (type) {
        case tNull:
            out = EncodableValue();
            return true;
        case tTrue:
            out = EncodableValue(true);
            return true;
        case tFalse:
            out = EncodableValue(false);
            return true;
        case tInt32: {
            int32_t v = 0;
            if (!le(v)) return false;
            out = EncodableValue(v);
            return true;
        }
        case tInt64: {
            int64_t v = 0;
            if (!le(v)) return false;
            out = EncodableValue(v);
            return true;
        }
        case tFloat64: {
            double v = 0;
            // The padding comes before the eight bytes, as the writer lays it out.
            if (!align(8) || !le(v)) return false;
            out = EncodableValue(v);
            return true;
        }
        case tLargeInt:
        case tString: {
            size_t n = 0;
            const uint8_t* p = nullptr;
            if (!size(n) || !bytes(n, p)) return false;
            out = EncodableValue(std::string(reinterpret_cast<const char*>(p), n));
            return true;
        }
        case tUint8List: {
            size_t n = 0;
            const uint8_t* p = nullptr;
            if (!size(n) || !bytes(n, p)) return false;
            // `bytes()` has already moved past the list, so decoding continues with the next
            // value. The default limit is `SIZE_MAX`, so no list is skipped unless a caller sets
            // one.
            if (n > _largestByteList) {
                out = EncodableValue(std::vector<uint8_t>{});
                return true;
            }
            // A picture: into a kept buffer, whose pages are in place already.
            std::vector<uint8_t> v;
            // Smaller lists go into a fresh vector; either way `assign` copies the bytes in.
            if (n >= large_buffers::minCapacity) v = large_buffers::take(n);
            v.assign(p, p + n);
            out = EncodableValue(std::move(v));
            return true;
        }
        case tInt32List: {
            std::vector<int32_t> v;
            if (!array(v, 4)) return false;
            out = EncodableValue(std::move(v));
            return true;
        }
        case tInt64List: {
            std::vector<int64_t> v;
            if (!array(v, 8)) return false;
            out = EncodableValue(std::move(v));
            return true;
        }
        case tFloat64List: {
            std::vector<double> v;
            if (!array(v, 8)) return false;
            out = EncodableValue(std::move(v));
            return true;
        }
        case tFloat32List: {
            std::vector<float> v;
            if (!array(v, 4)) return false;
            out = EncodableValue(std::move(v));
            return true;
        }
        case tList: {
            size_t n = 0;
            // Every element takes at least one byte.
            if (!size(n) || !has(n, 1)) return false;
            EncodableList list;
            // Reserving is bounded: `has` has already limited `n` to the bytes left.
            list.reserve(n);
            for (size_t i = 0; i < n; ++i) {
                EncodableValue e;
                if (!value(e, depth + 1)) return false;
                list.push_back(std::move(e));
            }
            out = EncodableValue(std::move(list));
            return true;
        }
        case tMap: {
            size_t n = 0;
            // Each entry is a key and a value, one byte at least each, hence the width of 2.
            if (!size(n) || !has(n, 2)) return false;
            EncodableMap map;
            map.reserve(n);
            for (size_t i = 0; i < n; ++i) {
                EncodableValue k, v;
                if (!value(k, depth + 1) || !value(v, depth + 1)) return false;
                map.append(std::move(k), std::move(v));
            }
            out = EncodableValue(std::move(map));
            return true;
        }
        default:
            // Steps back so the reported offset points at the unknown type byte itself.
            --_pos;
            return fail("unknown type byte " + std::to_string(type));
        }
    }

private:
    const uint8_t* _data;
    size_t _size;
    size_t _pos = 0;
    size_t _largestByteList = SIZE_MAX;
    std::string _error;
};

// Each full decode ends here; bytes left over after the last value make the whole message fail.
bool expectEnd(Reader& r) {
    if (!r.done()) return r.fail("trailing bytes");
    return true;
}

}  // namespace

namespace {

void logRefused() {
    engineLog("StandardCodec", "a value was not encoded: a size does not fit in 32 bits");
}

// Lays values out exactly as `measure` counts them. The only refusals come from `putSize`, and a
// refusal can leave a partly written value in `out`.
bool write(ByteBuffer& out, const EncodableValue& value) {
    return std::visit(
        [&out](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out.push_back(tNull);
            } else if constexpr (std::is_same_v<T, bool>) {
                out.push_back(v ? tTrue : tFalse);
            } else if constexpr (std::is_same_v<T, int32_t>) {
                out.push_back(tInt32);
                putLe(out, v);
            } else if constexpr (std::is_same_v<T, int64_t>) {
                out.push_back(tInt64);
                putLe(out, v);
            } else if constexpr (std::is_same_v<T, double>) {
                out.push_back(tFloat64);
                align(out, 8);
                putLe(out, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                out.push_back(tString);
                return putString(out, v);
            } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
                out.push_back(tUint8List);
                if (!putSize(out, v.size())) return false;
                out.insert(out.end(), v.begin(), v.end());
            } else if constexpr (std::is_same_v<T, std::vector<int32_t>>) {
                out.push_back(tInt32List);
                return putArray(out, v, 4);
            } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
                out.push_back(tInt64List);
                return putArray(out, v, 8);
            } else if constexpr (std::is_same_v<T, std::vector<double>>) {
                out.push_back(tFloat64List);
                return putArray(out, v, 8);
            } else if constexpr (std::is_same_v<T, std::vector<float>>) {
                out.push_back(tFloat32List);
                return putArray(out, v, 4);
            } else if constexpr (std::is_same_v<T, EncodableList>) {
                out.push_back(tList);
                if (!putSize(out, v.size())) return false;
                for (const auto& e : v) {
                    if (!write(out, e)) return false;
                }
            } else if constexpr (std::is_same_v<T, EncodableMap>) {
                out.push_back(tMap);
                if (!putSize(out, v.size())) return false;
                for (const auto& [k, e] : v) {
                    if (!write(out, k) || !write(out, e)) return false;
                }
            }
            return true;
        },
        value.variant());
}

// Example: 253 takes 1 byte, 254 and 65535 take 3, and 65536 takes 5.
size_t sizePrefixBytes(size_t n) { return n < 254 ? 1 : n <= 0xFFFF ? 3 : 5; }

// Example: `paddingAt(13, 8)` is 3; `paddingAt(16, 8)` is 0.
size_t paddingAt(size_t pos, size_t alignment) {
    size_t mod = pos % alignment;
    return mod ? alignment - mod : 0;
}

// Padding is taken at the position after the prefix, as `putArray` writes it.
template <typename T>
bool measureArray(size_t& pos, const std::vector<T>& v, size_t alignment) {
    if (!StandardMessageCodec::sizeFits(v.size())) return false;
    pos += sizePrefixBytes(v.size());
    pos += paddingAt(pos, alignment) + v.size() * sizeof(T);
    return true;
}

// Moves `pos` past `value` as write() would lay it out from there (the padding depends on
// where a value starts); false when a size does not fit the format. A picture's call is
// tens of megabytes: sized first, its buffer is allocated once and filled once, instead
// of growing (and copying everything written so far) when a key follows the picture.
bool measure(size_t& pos, const EncodableValue& value) {
    return std::visit(
        [&pos](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            pos += 1;  // the type byte
            if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, bool>) {
                return true;
            } else if constexpr (std::is_same_v<T, int32_t>) {
                pos += 4;
            } else if constexpr (std::is_same_v<T, int64_t>) {
                pos += 8;
            } else if constexpr (std::is_same_v<T, double>) {
                // Example: a double whose type byte is at offset 4 has `pos` at 5 here, so 3
                // padding bytes plus 8 bytes of value bring `pos` to 16.
                pos += paddingAt(pos, 8) + 8;
            } else if constexpr (std::is_same_v<T, std::string> ||
                                 std::is_same_v<T, std::vector<uint8_t>>) {
                if (!StandardMessageCodec::sizeFits(v.size())) return false;
                pos += sizePrefixBytes(v.size()) + v.size();
            } else if constexpr (std::is_same_v<T, std::vector<int32_t>> ||
                                 std::is_same_v<T, std::vector<float>>) {
                return measureArray(pos, v, 4);
            } else if constexpr (std::is_same_v<T, std::vector<int64_t>> ||
                                 std::is_same_v<T, std::vector<double>>) {
                return measureArray(pos, v, 8);
            } else if constexpr (std::is_same_v<T, EncodableList>) {
                if (!StandardMessageCodec::sizeFits(v.size())) return false;
                pos += sizePrefixBytes(v.size());
                for (const auto& e : v) {
                    if (!measure(pos, e)) return false;
                }
            } else if constexpr (std::is_same_v<T, EncodableMap>) {
                if (!StandardMessageCodec::sizeFits(v.size())) return false;
                pos += sizePrefixBytes(v.size());
                for (const auto& [k, e] : v) {
                    if (!measure(pos, k) || !measure(pos, e)) return false;
                }
            }
            return true;
        },
        value.variant());
}

// Writes the values one after the other into a fresh buffer (after `out`'s bytes), sized
// once for all of them (a large one kept from an earlier message when one fits); empty
// when one is refused.
ByteBuffer encodeAll(std::initializer_list<const EncodableValue*> values, ByteBuffer out = {}) {
    // Measuring starts at `out`'s current size so that padding is counted at the offsets `write`
    // will see, including a leading envelope byte.
    size_t end = out.size();
    for (const EncodableValue* v : values) {
        if (!measure(end, *v)) {
            logRefused();
            return {};
        }
    }
    // The existing bytes are copied into the large buffer, which is then swapped in, so `out`
    // keeps its prefix either way.
    if (end >= large_buffers::minCapacity) {
        ByteBuffer sized = large_buffers::take(end);
        sized.insert(sized.end(), out.begin(), out.end());
        out.swap(sized);
    } else {
        out.reserve(end);
    }
    for (const EncodableValue* v : values) {
        if (!write(out, *v)) return {};  // not reached: measured above
    }
    return out;
}

}  // namespace

// Appends to the caller's buffer. Measuring from `out.size()` gives the padding this value will
// actually get there, and a refusal leaves `out` untouched.
bool StandardMessageCodec::writeValue(ByteBuffer& out, const EncodableValue& value) {
    size_t end = out.size();
    if (!measure(end, value)) {
        logRefused();
        return false;
    }
    // Geometric growth still, for a caller that appends many small values one by one.
    if (out.capacity() < end) out.reserve(std::max(end, out.capacity() * 2));
    const size_t before = out.size();
    if (write(out, value)) return true;
    out.resize(before);  // not reached: measure() refuses what write() refuses
    logRefused();
    return false;
}

ByteBuffer StandardMessageCodec::encodeMessage(const EncodableValue& value) {
    return encodeAll({&value});
}

Decoded<EncodableValue> StandardMessageCodec::decodeMessage(const uint8_t* data, size_t size) {
    // An empty message is no error: it decodes as a null value.
    if (size == 0) return {EncodableValue(), {}};
    Reader r(data, size);
    EncodableValue v;
    if (!r.value(v) || !expectEnd(r)) return Decoded<EncodableValue>::failure(r.error());
    return {std::move(v), {}};
}

ByteBuffer StandardMethodCodec::encodeMethodCall(const std::string& method,
                                                 const EncodableValue& arguments) {
    // Wrapping the name makes it go out with the `tString` tag, which `decodeMethodName` checks as
    // the first byte.
    EncodableValue name(method);
    return encodeAll({&name, &arguments});
}

// The name must be a string and the arguments must follow; bytes after the arguments fail. An
// empty message fails as "message ends early".
Decoded<MethodCall> StandardMethodCodec::decodeMethodCall(const uint8_t* data, size_t size) {
    Reader r(data, size);
    EncodableValue name, args;
    if (!r.value(name)) return Decoded<MethodCall>::failure(r.error());
    if (!name.is<std::string>()) return Decoded<MethodCall>::failure("method name is not a string");
    if (!r.value(args) || !expectEnd(r)) return Decoded<MethodCall>::failure(r.error());
    return {MethodCall{*name.getIf<std::string>(), std::move(args)}, {}};
}

// Same checks as `decodeMethodCall`. The only difference: byte lists longer than `largestByteList`
// come out as empty lists, read past without copying.
Decoded<MethodCall> StandardMethodCodec::decodeMethodCallOutline(const uint8_t* data, size_t size,
                                                                 size_t largestByteList) {
    Reader r(data, size);
    r.skipByteListsLongerThan(largestByteList);
    EncodableValue name, args;
    if (!r.value(name)) return Decoded<MethodCall>::failure(r.error());
    if (!name.is<std::string>()) return Decoded<MethodCall>::failure("method name is not a string");
    if (!r.value(args) || !expectEnd(r)) return Decoded<MethodCall>::failure(r.error());
    return {MethodCall{*name.getIf<std::string>(), std::move(args)}, {}};
}

// Decodes only the name; whatever follows it is not read or checked.
Decoded<std::string> StandardMethodCodec::decodeMethodName(const uint8_t* data, size_t size) {
    Reader r(data, size);
    EncodableValue name;
    // A string is the first value of a call: its bytes come before any of the arguments.
    if (size == 0 || data[0] != tString)
        return Decoded<std::string>::failure("method name is not a string");
    if (!r.value(name)) return Decoded<std::string>::failure(r.error());
    // The tag check above makes a successful read a string, so `getIf` is not null here.
    return {*name.getIf<std::string>(), {}};
}

ByteBuffer StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& value) {
    // The buffer starts with the flag byte 0 for success. Padding for the value is counted with
    // that byte included, as `decodeEnvelope` reads it.
    return encodeAll({&value}, ByteBuffer{0});
}

ByteBuffer StandardMethodCodec::encodeErrorEnvelope(const std::string& code,
                                                    const std::optional<std::string>& message,
                                                    const EncodableValue& details) {
    EncodableValue codeValue(code);
    EncodableValue messageValue = message ? EncodableValue(*message) : EncodableValue();
    // Flag byte 1, then the code, the message (null when absent) and the details, in the order
    // `decodeEnvelope` reads them.
    return encodeAll({&codeValue, &messageValue, &details}, ByteBuffer{1});
}

Decoded<MethodReply> StandardMethodCodec::decodeEnvelope(const uint8_t* data, size_t size) {
    MethodReply reply;
    // An empty reply is no error: a default-constructed reply comes back.
    if (size == 0) return {reply, {}};
    Reader r(data, size);
    uint8_t flag = 0;
    if (!r.byte(flag)) return Decoded<MethodReply>::failure(r.error());
    if (flag == 0) {
        reply.kind = MethodReply::Kind::success;
        if (!r.value(reply.value) || !expectEnd(r)) return Decoded<MethodReply>::failure(r.error());
        return {std::move(reply), {}};
    }
    if (flag != 1)
        return Decoded<MethodReply>::failure("unknown envelope byte " + std::to_string(flag));
    reply.kind = MethodReply::Kind::error;
    EncodableValue code, message, stacktrace;
    if (!r.value(code) || !r.value(message) || !r.value(reply.value))
        return Decoded<MethodReply>::failure(r.error());
    // Senders that add a stack trace put it after the details.
    if (!r.done() && !r.value(stacktrace)) return Decoded<MethodReply>::failure(r.error());
    if (!expectEnd(r)) return Decoded<MethodReply>::failure(r.error());
    // Types are checked only after the structure has been read to the end, so a truncated or
    // overlong reply reports that first. A present stack trace must be a string or null.
    if (!stacktrace.isNull() && !stacktrace.is<std::string>()) {
        return Decoded<MethodReply>::failure("error stack trace is not a string");
    }
    if (!code.is<std::string>()) return Decoded<MethodReply>::failure("error code is not a string");
    if (!message.isNull() && !message.is<std::string>()) {
        return Decoded<MethodReply>::failure("error message is not a string");
    }
    // `code` was checked to be a string above, so `getIf` is not null here; a null message or
    // stack trace leaves its field unset.
    reply.errorCode = *code.getIf<std::string>();
    if (const auto* m = message.getIf<std::string>()) reply.errorMessage = *m;
    if (const auto* t = stacktrace.getIf<std::string>()) reply.errorStacktrace = *t;
    return {std::move(reply), {}};
}

}  // namespace tavrel::engine
