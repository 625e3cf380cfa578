/*
 * Reads and checks the arguments of a conversion call from the channel's map, and trims or returns
 * the picture bytes the call carries. Each reader falls back to a default when its key is absent.
 * It throws ArgumentError naming the key when the value is of another kind. Integers travel as
 * decimal texts and pass through parseDecimal. GetSideArgument is reused by WantsWholeCall,
 * CopyConversionArguments and TakeConversionArguments, so a call whose sides will be refused never
 * carries its picture further. GiveBackPicture belongs after a conversion has finished reading the
 * map's bytes.
 */
#include "plugins/depth_lift/transpose.h"

#include <cctype>
#include <limits>

#include "engine/large_buffers.h"

namespace tavrel::depth_lift {

// Reports the fault instead of throwing; out is written only on success, so a failed parse leaves
// the caller's value as it was.
DecimalFault parseDecimal(const std::string& text, int64_t& out) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    // Only one sign is taken: for "+-5" the second sign is not a digit, so the result is noDigits.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        return DecimalFault::noDigits;
    // Accumulate as a negative number so the smallest value fits.
    int64_t v = 0;
    const int64_t minV = std::numeric_limits<int64_t>::min();
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        int d = text[i] - '0';
        // Overflow test before the step: v * 10 - d must stay at or above minV, which for an
        // integer v means v >= (minV + d) / 10 with truncation toward zero. With v =
        // -922337203685477580, d = 8 passes and gives minV, while d = 9 fails.
        if (v < (minV + d) / 10) return DecimalFault::outOfRange;
        v = v * 10 - d;
    }
    if (!negative) {
        // Only "-9223372036854775808" may reach minV; the same digits without the minus have no
        // positive counterpart, so they are out of range.
        if (v == minV) return DecimalFault::outOfRange;
        v = -v;
    }
    out = v;
    return DecimalFault::none;
}

// The value must be a text, not a number kind: "  42px" gives 42, a missing key gives
// defaultValue, and an integer value throws "not a text".
int64_t GetIntArgument(const engine::EncodableMap& map, const char* key, int64_t defaultValue) {
    const engine::EncodableValue* v = map.find(key);
    if (!v) return defaultValue;
    const std::string* s = v->getIf<std::string>();
    if (!s) throw ArgumentError(key, "not a text");
    int64_t out = 0;
    switch (parseDecimal(*s, out)) {
    case DecimalFault::none:
        return out;
    case DecimalFault::noDigits:
        throw ArgumentError(key, "no decimal number");
    case DecimalFault::outOfRange:
        throw ArgumentError(key, "out of range");
    }
    return out;
}

std::vector<uint8_t> GetDataArgument(const engine::EncodableMap& map) {
    const engine::EncodableValue* v = map.find("data");
    if (!v) return {};
    const auto* bytes = v->getIf<std::vector<uint8_t>>();
    if (!bytes) throw ArgumentError("data", "not a byte list");
    return *bytes;
}

const std::vector<uint8_t>& DataArgumentOf(const engine::EncodableMap& map) {
    static const std::vector<uint8_t> none;
    const engine::EncodableValue* v = map.find("data");
    if (!v) return none;
    const auto* bytes = v->getIf<std::vector<uint8_t>>();
    if (!bytes) throw ArgumentError("data", "not a byte list");
    return *bytes;
}

std::string GetSavePathArgument(const engine::EncodableMap& map) {
    const engine::EncodableValue* v = map.find("transpose_save_path");
    if (!v) return {};
    const std::string* s = v->getIf<std::string>();
    if (!s) throw ArgumentError("transpose_save_path", "not a text");
    return *s;
}

bool GetTransposeTo3dArgument(const engine::EncodableMap& map) {
    const engine::EncodableValue* v = map.find("transpose_to_3d");
    if (!v) return false;
    const bool* b = v->getIf<bool>();
    if (!b) throw ArgumentError("transpose_to_3d", "not a bool");
    return *b;
}

// An absent side reads as 1, so a call without width and height passes this check as a 1 x 1
// picture.
int64_t GetSideArgument(const engine::EncodableMap& map, const char* key) {
    int64_t v = GetIntArgument(map, key, 1);
    if (v < 1 || v > kMaxSide) throw ArgumentError(key, "outside 1 to 16384");
    return v;
}

bool WantsWholeCall(const engine::MethodCall& outline) {
    // Any other method, or arguments that are not a map, is always taken whole; only a conversion
    // whose width or height throws is not.
    if (outline.method != "Create" && outline.method != "CreateTranspose2File") return true;
    const auto* map = outline.arguments.getIf<engine::EncodableMap>();
    if (!map) return true;
    try {
        GetSideArgument(*map, "width");
        GetSideArgument(*map, "height");
        return true;
    } catch (const ArgumentError&) {
        return false;
    }
}

engine::EncodableMap CopyConversionArguments(const engine::EncodableMap& map) {
    try {
        GetSideArgument(map, "width");
        GetSideArgument(map, "height");
        return map;
    } catch (const ArgumentError&) {
        // The conversion reports the same fault from the copy; only the picture stays behind.
        engine::EncodableMap copy;
        // Every entry keyed by the text "data" is left out, whatever kind it holds; entries with
        // keys of other kinds are copied.
        for (const auto& [key, value] : map) {
            const std::string* name = key.getIf<std::string>();
            if (!name || *name != "data") copy.append(key, value);
        }
        return copy;
    }
}

engine::EncodableMap TakeConversionArguments(engine::EncodableMap map) {
    try {
        GetSideArgument(map, "width");
        GetSideArgument(map, "height");
    } catch (const ArgumentError&) {
        // Repeated until erase reports nothing removed, so every entry under "data" goes, not just
        // the first.
        while (map.erase(engine::EncodableValue("data"))) {
        }
    }
    return map;
}

// Does nothing when the key is absent or holds another kind; the "data" entry itself stays in the
// map.
void GiveBackPicture(engine::EncodableMap& map) {
    const engine::EncodableValue* v = map.find("data");
    const auto* bytes = v ? v->getIf<std::vector<uint8_t>>() : nullptr;
    // The map's lookup is read-only; the map itself is ours to change.
    if (bytes)
        engine::large_buffers::giveBack(std::move(*const_cast<std::vector<uint8_t>*>(bytes)));
}

}  // namespace tavrel::depth_lift
