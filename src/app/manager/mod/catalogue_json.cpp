#include "manager/mod/catalogue_json.h"

#include <cmath>

namespace tavrel::catalogue {

namespace {
using Json = nlohmann::ordered_json;

const char* kindName(Json::value_t t) {
    switch (t) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::object:
        return "object";
    case Json::value_t::array:
        return "array";
    case Json::value_t::string:
        return "text";
    case Json::value_t::boolean:
        return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return "number";
    case Json::value_t::binary:
        return "binary";
    case Json::value_t::discarded:
        return "discarded";
    }
    return "value";
}

bool isKind(const Json& v, Json::value_t kind) {
    if (kind == Json::value_t::number_integer) return v.is_number();
    return v.type() == kind;
}

std::string wrongKind(const Json& v, Json::value_t expected) {
    return std::string("wrong kind (expected ") + kindName(expected) + ", got " +
           kindName(v.type()) + ")";
}
}  // namespace

std::optional<std::int64_t> integerOf(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        // [-2^63, 2^63): both bounds are exact doubles, so the cast below is defined.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

ObjectReader::ObjectReader(const Json& value, std::string path)
    : _value(value), _path(std::move(path)) {
    if (!_value.is_object())
        throw ReadError((_path.empty() ? std::string("document") : _path) + ": " +
                        wrongKind(_value, Json::value_t::object));
}

std::string ObjectReader::memberPath(const char* key) const {
    return _path.empty() ? std::string(key) : _path + "." + key;
}

std::string ObjectReader::elementPath(const char* key, std::size_t index) const {
    return memberPath(key) + "[" + std::to_string(index) + "]";
}

void ObjectReader::fail(const char* key, const std::string& reason) const {
    const std::string where = _path.empty() ? std::string() : _path + ": ";
    throw ReadError(where + "\"" + key + "\" " + reason);
}

const Json* ObjectReader::member(const char* key, bool required, Json::value_t kind) const {
    const auto it = _value.find(key);
    if (it == _value.end() || it->is_null()) {
        if (required) fail(key, "missing");
        return nullptr;
    }
    if (!isKind(*it, kind)) fail(key, wrongKind(*it, kind));
    return &*it;
}

std::int64_t ObjectReader::requiredInt(const char* key) const {
    return *optionalIntImpl(key, true);
}

std::optional<std::int64_t> ObjectReader::optionalInt(const char* key) const {
    return optionalIntImpl(key, false);
}

std::optional<std::int64_t> ObjectReader::optionalIntImpl(const char* key, bool required) const {
    const Json* v = member(key, required, Json::value_t::number_integer);
    if (!v) return std::nullopt;
    const auto n = integerOf(*v);
    if (!n) fail(key, "wrong kind (number outside the 64-bit integer range)");
    return n;
}

QString ObjectReader::requiredText(const char* key) const { return *optionalTextImpl(key, true); }

std::optional<QString> ObjectReader::optionalText(const char* key) const {
    return optionalTextImpl(key, false);
}

std::optional<QString> ObjectReader::optionalTextImpl(const char* key, bool required) const {
    const Json* v = member(key, required, Json::value_t::string);
    if (!v) return std::nullopt;
    return QString::fromStdString(v->get_ref<const std::string&>());
}

std::optional<bool> ObjectReader::optionalBool(const char* key) const {
    const Json* v = member(key, false, Json::value_t::boolean);
    if (!v) return std::nullopt;
    return v->get<bool>();
}

std::vector<std::int64_t> ObjectReader::requiredIntArray(const char* key) const {
    const Json* array = member(key, true, Json::value_t::array);
    std::vector<std::int64_t> out;
    out.reserve(array->size());
    for (std::size_t i = 0; i < array->size(); ++i) {
        const Json& e = (*array)[i];
        const auto n = e.is_number() ? integerOf(e) : std::nullopt;
        if (!n) {
            const std::string reason = e.is_number()
                                           ? "wrong kind (number outside the 64-bit integer range)"
                                           : wrongKind(e, Json::value_t::number_integer);
            fail(key, "[" + std::to_string(i) + "] " + reason);
        }
        out.push_back(*n);
    }
    return out;
}

}  // namespace tavrel::catalogue
