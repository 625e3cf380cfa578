#pragma once

// The catalogue readers' strict way of taking values out of JSON, over the app's typed JSON
// reader (utils/json_reader.h). A required key
// that is missing or null, or any present value of the wrong kind, ends the read with an
// error that names the key path and the reason; nothing read before it escapes.

#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "utils/json_reader.h"

namespace tavrel {

// What a reader hands back: the record, or the reason it was rejected.
template <class T>
struct ReadResult {
    std::optional<T> value;
    QString error;  // empty when value is set

    bool ok() const { return value.has_value(); }
};

namespace catalogue {

// Raised inside a read and caught by readDocument: it never leaves the readers.
class ReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One JSON object at a key path ("games[2].mod_file"; "" for the root).
class ObjectReader {
public:
    using Json = nlohmann::ordered_json;

    ObjectReader(const Json& value, std::string path);

    const std::string& path() const { return _path; }

    // A JSON number as an integer: integers exactly, other numbers with the fraction dropped;
    // a number outside the signed 64-bit range is of the wrong kind.
    std::int64_t requiredInt(const char* key) const;
    std::optional<std::int64_t> optionalInt(const char* key) const;
    QString requiredText(const char* key) const;
    std::optional<QString> optionalText(const char* key) const;
    std::optional<bool> optionalBool(const char* key) const;

    // Present and non-null value of the key, checked to be of the kind; nullptr when missing
    // or null and not required.
    const Json* member(const char* key, bool required, Json::value_t kind) const;
    // Path of a member, and of one element of an array member.
    std::string memberPath(const char* key) const;
    std::string elementPath(const char* key, std::size_t index) const;

    // Fails with `reason` about the key (`games[2].mod_file: "md5" missing`).
    [[noreturn]] void fail(const char* key, const std::string& reason) const;

    template <class R, class F>
    std::vector<R> requiredArrayOfObjects(const char* key, F readOne) const {
        const Json* array = member(key, true, Json::value_t::array);
        std::vector<R> out;
        out.reserve(array->size());
        for (std::size_t i = 0; i < array->size(); ++i)
            out.push_back(readOne(ObjectReader((*array)[i], elementPath(key, i))));
        return out;
    }
    template <class R, class F>
    std::optional<R> optionalObject(const char* key, F readOne) const {
        const Json* object = member(key, false, Json::value_t::object);
        if (!object) return std::nullopt;
        return readOne(ObjectReader(*object, memberPath(key)));
    }
    std::vector<std::int64_t> requiredIntArray(const char* key) const;

private:
    template <class T>
    std::optional<T> take(const char* key, bool required, Json::value_t kind,
                          JsonRead<T> read) const;
    std::optional<std::int64_t> optionalIntImpl(const char* key, bool required) const;
    std::optional<QString> optionalTextImpl(const char* key, bool required) const;

    const Json& _value;
    std::string _path;
};

// The number as an integer, or nullopt when it is not a number or lies outside the signed
// 64-bit range.
std::optional<std::int64_t> integerOf(const nlohmann::ordered_json& value);

// Runs a root reader and turns its error into a result.
template <class T, class F>
ReadResult<T> readDocument(const nlohmann::ordered_json& root, F readRoot) {
    try {
        return {readRoot(ObjectReader(root, std::string())), {}};
    } catch (const ReadError& e) {
        return {std::nullopt, QString::fromUtf8(e.what())};
    }
}

}  // namespace catalogue
}  // namespace tavrel
