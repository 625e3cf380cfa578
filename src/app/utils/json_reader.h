#pragma once

// The typed reading of JSON values parsed by the bounded outside parse (outside_json.h): one
// set of checks for every reader of outside answers, the catalogue and the app's own records.
// Nothing here throws or words an error: a read gives the value or says what was wrong, and
// each reader words that for its own log lines and results.

#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace tavrel {

// Why a member could not be read as asked.
enum class JsonFault {
    none,
    missing,     // absent (or null, where null counts as absent)
    wrongKind,   // present, of another kind
    outOfRange,  // a number of the right kind outside the range asked for
};

template <class T>
struct JsonRead {
    std::optional<T> value;
    JsonFault fault = JsonFault::none;
    // The member as found (nullptr when absent): what an error text shows.
    const nlohmann::ordered_json* found = nullptr;

    bool ok() const { return value.has_value(); }
};

// Any JSON number as an integer: integers exactly, other numbers with the fraction dropped;
// nullopt for other kinds and for numbers outside the signed 64-bit range.
std::optional<std::int64_t> jsonInteger(const nlohmann::ordered_json& value);

// The members of one JSON object, read by type. A value that is not an object has no
// members: every read of it is `missing`.
class JsonReader {
public:
    using Json = nlohmann::ordered_json;
    // Whether a member whose value is null counts as absent (outside answers) or as a value of
    // the wrong kind (the app's own records, which never write null).
    enum class Nulls { areMissing, areValues };

    explicit JsonReader(const Json& value, Nulls nulls = Nulls::areMissing)
        : _value(value), _nulls(nulls) {}

    bool isObject() const { return _value.is_object(); }
    const Json& value() const { return _value; }

    // The member, nullptr when it is absent (or null, where null counts as absent).
    const Json* member(const char* key) const;
    bool has(const char* key) const { return member(key) != nullptr; }

    // Any number, truncated toward zero, within the signed 64-bit range.
    JsonRead<std::int64_t> number(const char* key) const;
    // An integer written as one (no fraction, no exponent) within the signed 64-bit range.
    JsonRead<std::int64_t> integer(const char* key) const;
    // A non-negative integer written as one, at most `max`.
    JsonRead<std::uint64_t> natural(const char* key, std::uint64_t max = UINT64_MAX) const;
    JsonRead<QString> text(const char* key) const;
    JsonRead<bool> flag(const char* key) const;
    // A member that is an array or an object, as found.
    JsonRead<const Json*> array(const char* key) const;
    JsonRead<const Json*> object(const char* key) const;

private:
    template <class T, class F>
    JsonRead<T> read(const char* key, F convert) const;

    const Json& _value;
    Nulls _nulls;
};

// The same checks on a value itself (an element of an array, say).
std::optional<QString> jsonText(const nlohmann::ordered_json& value);
std::optional<std::uint64_t> jsonNatural(const nlohmann::ordered_json& value,
                                         std::uint64_t max = UINT64_MAX);

}  // namespace tavrel
