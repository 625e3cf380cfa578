/*
 * Implements a key-value map kept as a vector of pairs in insertion order and searched linearly,
 * plus two integer helpers of EncodableValue. insertOrAssign keeps keys unique, while append adds
 * without searching, so a map filled by append can hold duplicate keys, and find then returns the
 * first.
 */
#include "engine/encodable_value.h"

#include <algorithm>
#include <limits>

namespace tavrel::engine {

EncodableMap::EncodableMap(std::initializer_list<Entry> entries) {
    // With a repeated key in the list, the later value wins, stored at the position of the key's
    // first appearance.
    for (const auto& e : entries) insertOrAssign(e.first, e.second);
}

void EncodableMap::insertOrAssign(EncodableValue key, EncodableValue value) {
    for (auto& e : _entries) {
        if (e.first == key) {
            e.second = std::move(value);
            return;
        }
    }
    _entries.emplace_back(std::move(key), std::move(value));
}

void EncodableMap::append(EncodableValue key, EncodableValue value) {
    _entries.emplace_back(std::move(key), std::move(value));
}

const EncodableValue* EncodableMap::find(const EncodableValue& key) const {
    for (const auto& e : _entries) {
        if (e.first == key) return &e.second;
    }
    return nullptr;
}

// Only keys that hold a std::string can match a C-string key.
const EncodableValue* EncodableMap::find(const char* key) const {
    for (const auto& e : _entries) {
        const auto* s = e.first.getIf<std::string>();
        if (s && *s == key) return &e.second;
    }
    return nullptr;
}

bool EncodableMap::erase(const EncodableValue& key) {
    auto it = std::find_if(_entries.begin(), _entries.end(),
                           [&](const Entry& e) { return e.first == key; });
    if (it == _entries.end()) return false;
    _entries.erase(it);
    return true;
}

// Order is ignored: equal sizes, and each key here found in other with an equal value.
bool EncodableMap::operator==(const EncodableMap& other) const {
    if (_entries.size() != other._entries.size()) return false;
    for (const auto& e : _entries) {
        const EncodableValue* v = other.find(e.first);
        if (!v || !(*v == e.second)) return false;
    }
    return true;
}

EncodableValue EncodableValue::integer(int64_t v) {
    // Values that fit 32 bits are stored as int32_t: 5 becomes int32_t, 3000000000 stays int64_t.
    if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
        return EncodableValue(static_cast<int32_t>(v));
    }
    return EncodableValue(v);
}

std::optional<int64_t> EncodableValue::asInt64() const {
    // Both widths come back as int64_t; any other held type gives nullopt.
    if (const auto* i = std::get_if<int32_t>(&_v)) return *i;
    if (const auto* l = std::get_if<int64_t>(&_v)) return *l;
    return std::nullopt;
}

}  // namespace tavrel::engine
