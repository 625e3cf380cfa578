/*
 * Reads typed values out of nlohmann ordered_json without throwing. The free functions check one
 * value's kind and range. JsonReader::member finds an object's member, treating null as absent
 * under Nulls::areMissing. The private read template combines that lookup with a per-type
 * converter into a JsonRead holding value, fault and the member as found. Each public reader
 * supplies only its converter: read decides `missing` in one place, and each converter decides
 * wrongKind or outOfRange.
 */
#include "utils/json_reader.h"

#include <cmath>

namespace tavrel {

using Json = nlohmann::ordered_json;

std::optional<std::int64_t> jsonInteger(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        // Unsigned values above INT64_MAX, such as 9223372036854775808, are refused rather than
        // wrapped.
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // A float is truncated toward zero first: -2.7 gives -2, 1e19 gives nullopt, and NaN fails
        // both comparisons, so it is refused.
        const double d = std::trunc(value.get<double>());
        // [-2^63, 2^63): both bounds are exact doubles, so the cast below is defined.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<QString> jsonText(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    // fromStdString reads the string's bytes as UTF-8.
    return QString::fromStdString(value.get_ref<const std::string&>());
}

std::optional<std::uint64_t> jsonNatural(const Json& value, std::uint64_t max) {
    // Only the unsigned kind passes, so a negative integer or any float, even 3.0, is refused.
    if (!value.is_number_unsigned()) return std::nullopt;
    const auto u = value.get<std::uint64_t>();
    if (u > max) return std::nullopt;
    return u;
}

const Json* JsonReader::member(const char* key) const {
    if (!_value.is_object()) return nullptr;
    const auto it = _value.find(key);
    if (it == _value.end()) return nullptr;
    // Under Nulls::areValues a null member is returned, and every converter then reports it as
    // wrongKind.
    if (it->is_null() && _nulls == Nulls::areMissing) return nullptr;
    return &*it;
}

// `convert` gives the value, or a fault for a member that is there.
template <class T, class F>
JsonRead<T> JsonReader::read(const char* key, F convert) const {
    JsonRead<T> r;
    // found is set before conversion, so a wrongKind or outOfRange result still carries the member
    // for the caller's error text. value stays empty on any fault.
    r.found = member(key);
    if (!r.found) {
        r.fault = JsonFault::missing;
        return r;
    }
    r.fault = convert(*r.found, r.value);
    return r;
}

JsonRead<std::int64_t> JsonReader::number(const char* key) const {
    return read<std::int64_t>(key, [](const Json& v, std::optional<std::int64_t>& out) {
        // Accepts every number kind: 3.9 reads as 3.
        if (!v.is_number()) return JsonFault::wrongKind;
        out = jsonInteger(v);
        return out ? JsonFault::none : JsonFault::outOfRange;
    });
}

JsonRead<std::int64_t> JsonReader::integer(const char* key) const {
    return read<std::int64_t>(key, [](const Json& v, std::optional<std::int64_t>& out) {
        // is_number_integer holds for signed and unsigned values alike, so an unsigned 2^63 here
        // is outOfRange while 1.0 is wrongKind.
        if (!v.is_number_integer()) return JsonFault::wrongKind;
        out = jsonInteger(v);
        return out ? JsonFault::none : JsonFault::outOfRange;
    });
}

JsonRead<std::uint64_t> JsonReader::natural(const char* key, std::uint64_t max) const {
    return read<std::uint64_t>(key, [max](const Json& v, std::optional<std::uint64_t>& out) {
        // A negative integer is wrongKind here, not outOfRange. Only a value above max is
        // outOfRange.
        if (!v.is_number_unsigned()) return JsonFault::wrongKind;
        out = jsonNatural(v, max);
        return out ? JsonFault::none : JsonFault::outOfRange;
    });
}

JsonRead<QString> JsonReader::text(const char* key) const {
    return read<QString>(key, [](const Json& v, std::optional<QString>& out) {
        out = jsonText(v);
        return out ? JsonFault::none : JsonFault::wrongKind;
    });
}

JsonRead<bool> JsonReader::flag(const char* key) const {
    return read<bool>(key, [](const Json& v, std::optional<bool>& out) {
        // Only true and false pass; the numbers 0 and 1 are wrongKind.
        if (!v.is_boolean()) return JsonFault::wrongKind;
        out = v.get<bool>();
        return JsonFault::none;
    });
}

JsonRead<const Json*> JsonReader::array(const char* key) const {
    return read<const Json*>(key, [](const Json& v, std::optional<const Json*>& out) {
        if (!v.is_array()) return JsonFault::wrongKind;
        // The pointer refers into the reader's JSON and is valid only while that value lives.
        out = &v;
        return JsonFault::none;
    });
}

JsonRead<const Json*> JsonReader::object(const char* key) const {
    return read<const Json*>(key, [](const Json& v, std::optional<const Json*>& out) {
        if (!v.is_object()) return JsonFault::wrongKind;
        out = &v;
        return JsonFault::none;
    });
}

}  // namespace tavrel
