#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/engine_export.h"

namespace tavrel::engine {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;

// A map that keeps its entries in insertion order: the wire carries them in that order
// and the senders build their maps in a fixed order. Lookups are linear; channel maps
// hold a handful of keys.
class TAVREL_ENGINE_API EncodableMap {
public:
    using Entry = std::pair<EncodableValue, EncodableValue>;
    using const_iterator = std::vector<Entry>::const_iterator;

    EncodableMap() = default;
    EncodableMap(std::initializer_list<Entry> entries);

    // Replaces the value of an existing key in place, else appends the entry.
    void insertOrAssign(EncodableValue key, EncodableValue value);
    const EncodableValue* find(const EncodableValue& key) const;
    const EncodableValue* find(const char* key) const;
    bool erase(const EncodableValue& key);

    size_t size() const;
    bool empty() const;
    const_iterator begin() const;
    const_iterator end() const;
    void reserve(size_t n);
    // Appends without looking for an equal key (the decoder keeps what the wire says).
    void append(EncodableValue key, EncodableValue value);

    // Equal when both hold the same keys with equal values, whatever the order.
    bool operator==(const EncodableMap& other) const;

private:
    std::vector<Entry> _entries;
};

// The value kinds of the standard codec. A large integer that arrives as text decodes
// to a string.
class TAVREL_ENGINE_API EncodableValue {
public:
    using Variant =
        std::variant<std::monostate, bool, int32_t, int64_t, double, std::string,
                     std::vector<uint8_t>, std::vector<int32_t>, std::vector<int64_t>,
                     std::vector<double>, EncodableList, EncodableMap, std::vector<float>>;

    EncodableValue() = default;
    EncodableValue(std::monostate) {}
    EncodableValue(bool v) : _v(v) {}
    EncodableValue(int32_t v) : _v(v) {}
    EncodableValue(int64_t v) : _v(v) {}
    EncodableValue(double v) : _v(v) {}
    EncodableValue(const char* v) : _v(std::string(v)) {}
    EncodableValue(std::string v) : _v(std::move(v)) {}
    EncodableValue(std::vector<uint8_t> v) : _v(std::move(v)) {}
    EncodableValue(std::vector<int32_t> v) : _v(std::move(v)) {}
    EncodableValue(std::vector<int64_t> v) : _v(std::move(v)) {}
    EncodableValue(std::vector<double> v) : _v(std::move(v)) {}
    EncodableValue(std::vector<float> v) : _v(std::move(v)) {}
    EncodableValue(EncodableList v) : _v(std::move(v)) {}
    EncodableValue(EncodableMap v) : _v(std::move(v)) {}

    // An integer in the narrowest kind that holds it, as the sending side writes it.
    static EncodableValue integer(int64_t v);

    bool isNull() const { return std::holds_alternative<std::monostate>(_v); }
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(_v);
    }
    template <typename T>
    const T* getIf() const {
        return std::get_if<T>(&_v);
    }
    template <typename T>
    T* getIf() {
        return std::get_if<T>(&_v);
    }

    // The value of an int32 or an int64; nothing for any other kind.
    std::optional<int64_t> asInt64() const;

    const Variant& variant() const { return _v; }
    bool operator==(const EncodableValue& other) const { return _v == other._v; }

private:
    Variant _v;
};

// Defined here, where the value type is complete.
inline size_t EncodableMap::size() const { return _entries.size(); }
inline bool EncodableMap::empty() const { return _entries.empty(); }
inline EncodableMap::const_iterator EncodableMap::begin() const { return _entries.begin(); }
inline EncodableMap::const_iterator EncodableMap::end() const { return _entries.end(); }
inline void EncodableMap::reserve(size_t n) { _entries.reserve(n); }

}  // namespace tavrel::engine
