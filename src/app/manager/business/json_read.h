#pragma once

// Readers of backend JSON values: every wrong shape is a JsonReadError naming the key.

#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

namespace tavrel {

using Json = nlohmann::ordered_json;

// An answer that cannot be read as the bean it should be.
class JsonReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace json_read {

// The value under `key` of `object` (which must be an object), or null when missing.
const Json& field(const Json& object, const char* key);
// `value` must be an object; `what` names it in the error.
const Json& object(const Json& value, const char* what);

// Any JSON number, truncated toward zero; an error for other types and for numbers outside
// the 64-bit range. Missing or null gives nullopt.
std::optional<std::int64_t> optionalInt(const Json& object, const char* key);
std::optional<QString> optionalText(const Json& object, const char* key);
std::optional<bool> optionalBool(const Json& object, const char* key);

// The same, with a missing or null value an error.
std::int64_t requiredInt(const Json& object, const char* key);
QString requiredText(const Json& object, const char* key);
bool requiredBool(const Json& object, const char* key);

// A JSON value's own text: a string without quotes, anything else as JSON; cut at
// kJsonExcerptBytes, since the value comes from outside.
QString valueText(const Json& value);

}  // namespace json_read

// Writes an optional text as the text or null.
inline Json jsonOf(const std::optional<QString>& text) {
    return text ? Json(text->toStdString()) : Json(nullptr);
}
inline Json jsonOf(const std::optional<std::int64_t>& number) {
    return number ? Json(*number) : Json(nullptr);
}

}  // namespace tavrel
