/*
 * Each typed read asks JsonReader for a JsonRead of the key, and take turns its fault into one of
 * three results: the value, a nullopt for an absent optional key, or a thrown ReadError. That
 * error's text joins the object's path, the quoted key and the reason. Object and array members go
 * through member, and their results seed nested ObjectReaders with longer paths. requiredIntArray
 * checks each element itself, and kindName and wrongKind word the kind names used in every
 * message.
 */
#include "manager/mod/catalogue_json.h"

namespace tavrel::catalogue {

namespace {
using Json = nlohmann::ordered_json;

// Every integer and float kind is called "number" here, and strings "text".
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

// For a string where an object was asked, this gives "wrong kind (expected object, got text)".
std::string wrongKind(const Json& v, Json::value_t expected) {
    return std::string("wrong kind (expected ") + kindName(expected) + ", got " +
           kindName(v.type()) + ")";
}

constexpr const char* kOutOfRange = "wrong kind (number outside the 64-bit integer range)";
}  // namespace

std::optional<std::int64_t> integerOf(const Json& value) { return jsonInteger(value); }

ObjectReader::ObjectReader(const Json& value, std::string path)
    : _value(value), _path(std::move(path)) {
    // The root has an empty path and is named "document" in the message, as in "document: wrong
    // kind (expected object, got array)".
    if (!_value.is_object())
        throw ReadError((_path.empty() ? std::string("document") : _path) + ": " +
                        wrongKind(_value, Json::value_t::object));
}

std::string ObjectReader::memberPath(const char* key) const {
    // At the root a member's path is its bare key; below it, the key is joined with a dot, as in
    // "games[2].mod_file".
    return _path.empty() ? std::string(key) : _path + "." + key;
}

std::string ObjectReader::elementPath(const char* key, std::size_t index) const {
    // Key "games" at index 2 of the root gives "games[2]".
    return memberPath(key) + "[" + std::to_string(index) + "]";
}

void ObjectReader::fail(const char* key, const std::string& reason) const {
    // A fault at the root has no prefix: "\"md5\" missing".
    const std::string where = _path.empty() ? std::string() : _path + ": ";
    throw ReadError(where + "\"" + key + "\" " + reason);
}

// The read's value; a fault other than a missing member that is not required fails the
// read, worded as `kind` asks.
template <class T>
std::optional<T> ObjectReader::take(const char* key, bool required, Json::value_t kind,
                                    JsonRead<T> read) const {
    // fail never returns, so the wrongKind and outOfRange cases cannot fall through into each
    // other; the final return is reached only by a fault outside these cases.
    switch (read.fault) {
    case JsonFault::none:
        return std::move(read.value);
    case JsonFault::missing:
        if (required) fail(key, "missing");
        return std::nullopt;
    case JsonFault::wrongKind:
        // read.found is the value present at the key, whose kind the message reports.
        fail(key, wrongKind(*read.found, kind));
    case JsonFault::outOfRange:
        fail(key, kOutOfRange);
    }
    return std::nullopt;
}

const Json* ObjectReader::member(const char* key, bool required, Json::value_t kind) const {
    const JsonReader r(_value);
    JsonRead<const Json*> read;
    switch (kind) {
    case Json::value_t::array:
        read = r.array(key);
        break;
    case Json::value_t::object:
        read = r.object(key);
        break;
    default: {
        // Single values have typed reads of their own; here only their kind is checked.
        read.found = r.member(key);
        // Asking for number_integer accepts any JSON number here, floats included; every other
        // kind must match exactly.
        const bool fits =
            read.found && (kind == Json::value_t::number_integer ? read.found->is_number()
                                                                 : read.found->type() == kind);
        read.fault = !read.found ? JsonFault::missing
                     : fits      ? JsonFault::none
                                 : JsonFault::wrongKind;
        if (fits) read.value = read.found;
        break;
    }
    }
    // A missing member that is not required gives nullptr; a required one has already thrown
    // inside take.
    return take(key, required, kind, read).value_or(nullptr);
}

std::int64_t ObjectReader::requiredInt(const char* key) const {
    // With required set, take throws rather than return nullopt, so the dereference always finds a
    // value.
    return *optionalIntImpl(key, true);
}

std::optional<std::int64_t> ObjectReader::optionalInt(const char* key) const {
    return optionalIntImpl(key, false);
}

std::optional<std::int64_t> ObjectReader::optionalIntImpl(const char* key, bool required) const {
    return take(key, required, Json::value_t::number_integer, JsonReader(_value).number(key));
}

QString ObjectReader::requiredText(const char* key) const { return *optionalTextImpl(key, true); }

std::optional<QString> ObjectReader::optionalText(const char* key) const {
    return optionalTextImpl(key, false);
}

std::optional<QString> ObjectReader::optionalTextImpl(const char* key, bool required) const {
    return take(key, required, Json::value_t::string, JsonReader(_value).text(key));
}

std::optional<bool> ObjectReader::optionalBool(const char* key) const {
    return take(key, false, Json::value_t::boolean, JsonReader(_value).flag(key));
}

std::vector<std::int64_t> ObjectReader::requiredIntArray(const char* key) const {
    const Json* array = member(key, true, Json::value_t::array);
    std::vector<std::int64_t> out;
    out.reserve(array->size());
    for (std::size_t i = 0; i < array->size(); ++i) {
        const Json& e = (*array)[i];
        // Non-numbers and numbers outside the 64-bit range both leave n empty. The message tells
        // the two apart and gives the index, as in "\"ids\" [3] wrong kind (expected number, got
        // text)".
        const auto n = e.is_number() ? jsonInteger(e) : std::nullopt;
        if (!n) {
            const std::string reason =
                e.is_number() ? kOutOfRange : wrongKind(e, Json::value_t::number_integer);
            fail(key, "[" + std::to_string(i) + "] " + reason);
        }
        out.push_back(*n);
    }
    return out;
}

}  // namespace tavrel::catalogue
