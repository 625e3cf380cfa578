#include "manager/business/json_read.h"

#include <cmath>

#include "utils/outside_json.h"

namespace tavrel::json_read {

namespace {

QString typeName(const Json& v) { return QString::fromUtf8(v.type_name()); }

[[noreturn]] void wrongType(const char* key, const char* expected, const Json& v) {
    throw JsonReadError((QStringLiteral("\"") + QString::fromUtf8(key) +
                         QStringLiteral("\": expected ") + QString::fromUtf8(expected) +
                         QStringLiteral(", got ") + typeName(v))
                            .toStdString());
}

[[noreturn]] void missing(const char* key) {
    throw JsonReadError(
        (QStringLiteral("\"") + QString::fromUtf8(key) + QStringLiteral("\" is required"))
            .toStdString());
}

}  // namespace

const Json& field(const Json& obj, const char* key) {
    static const Json null;
    if (!obj.is_object()) {
        throw JsonReadError((QStringLiteral("expected an object holding \"") +
                             QString::fromUtf8(key) + QStringLiteral("\", got ") + typeName(obj))
                                .toStdString());
    }
    const auto it = obj.find(key);
    return it == obj.end() ? null : *it;
}

const Json& object(const Json& value, const char* what) {
    if (!value.is_object()) {
        throw JsonReadError((QString::fromUtf8(what) +
                             QStringLiteral(": expected an object, got ") + typeName(value))
                                .toStdString());
    }
    return value;
}

std::optional<std::int64_t> optionalInt(const Json& obj, const char* key) {
    const Json& v = field(obj, key);
    if (v.is_null()) return std::nullopt;
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) wrongType(key, "a 64-bit integer", v);
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = std::trunc(v.get<double>());
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
            wrongType(key, "a 64-bit integer", v);
        return static_cast<std::int64_t>(d);
    }
    wrongType(key, "a number", v);
}

std::optional<QString> optionalText(const Json& obj, const char* key) {
    const Json& v = field(obj, key);
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) wrongType(key, "a text", v);
    return QString::fromStdString(v.get<std::string>());
}

std::optional<bool> optionalBool(const Json& obj, const char* key) {
    const Json& v = field(obj, key);
    if (v.is_null()) return std::nullopt;
    if (!v.is_boolean()) wrongType(key, "a boolean", v);
    return v.get<bool>();
}

std::int64_t requiredInt(const Json& obj, const char* key) {
    const auto v = optionalInt(obj, key);
    if (!v) missing(key);
    return *v;
}

QString requiredText(const Json& obj, const char* key) {
    auto v = optionalText(obj, key);
    if (!v) missing(key);
    return *v;
}

bool requiredBool(const Json& obj, const char* key) {
    const auto v = optionalBool(obj, key);
    if (!v) missing(key);
    return *v;
}

QString valueText(const Json& value) { return jsonValueText(value); }

}  // namespace tavrel::json_read
