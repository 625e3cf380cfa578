/*
 * Reads typed fields of backend JSON objects and turns every wrong shape into a JsonReadError
 * whose text names the key. Each public reader first checks, through field, that the container is
 * an object. It then asks a JsonReader for the key and passes the resulting JsonRead to take,
 * which yields the value, yields nullopt for a missing key, or throws a worded error. The required
 * readers wrap the optional ones and throw a missing-key error when they get nullopt.
 */
#include "manager/business/json_read.h"

#include "utils/json_reader.h"
#include "utils/outside_json.h"

namespace tavrel::json_read {

namespace {

QString typeName(const Json& v) { return QString::fromUtf8(v.type_name()); }

// Builds a message such as "count": expected a number, got string, using nlohmann's type name of
// the value found; it never returns.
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
    // One shared null value, so a missing key can be returned by reference without a dangling
    // temporary.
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

namespace {

// The read's value, or its fault worded for a backend answer.
template <class T>
std::optional<T> take(const char* key, const char* expected, JsonRead<T> read) {
    switch (read.fault) {
    case JsonFault::none:
        return std::move(read.value);
    case JsonFault::missing:
        return std::nullopt;
    case JsonFault::wrongKind:
        // wrongType never returns, so neither this case nor the next falls through.
        wrongType(key, expected, *read.found);
    case JsonFault::outOfRange:
        wrongType(key, "a 64-bit integer", *read.found);
    }
    return std::nullopt;
}

// Checks that `obj` is an object (field's error otherwise) before reading from it.
JsonReader readerOf(const Json& obj, const char* key) {
    (void)field(obj, key);
    return JsonReader(obj);
}

}  // namespace

std::optional<std::int64_t> optionalInt(const Json& obj, const char* key) {
    return take(key, "a number", readerOf(obj, key).number(key));
}

std::optional<QString> optionalText(const Json& obj, const char* key) {
    return take(key, "a text", readerOf(obj, key).text(key));
}

std::optional<bool> optionalBool(const Json& obj, const char* key) {
    return take(key, "a boolean", readerOf(obj, key).flag(key));
}

std::int64_t requiredInt(const Json& obj, const char* key) {
    const auto v = optionalInt(obj, key);
    // missing throws, so *v below is reached only with a value.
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
