#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "manager/database/sqlite/sqlite_handle.h"

namespace tavrel {

// The id of a record that has not been stored yet. A put stores it as "no id" so the
// database hands out a fresh one.
inline constexpr std::int64_t kNewRecordId = std::numeric_limits<std::int64_t>::min();

enum class ColumnKind { text, integer };

// One stored property of a record type: its column and how a record's field is bound to a
// statement and read back from a row. Absent values are stored as NULL.
template <class T>
struct PropertyDef {
    const char* name;
    ColumnKind kind;
    void (*bind)(SqliteStatement&, int, const T&);
    void (*read)(const SqliteStatement&, int, T&);
};

// Specialised by each record type: `name` (the table, named after the record class),
// `properties()` (every stored property but the id) and `uniqueKey` (the properties whose
// values together are a replacing unique key; none for a type without one).
template <class T>
struct CollectionSchema;

namespace schema {

// Read rules shared by every record type:
// - an unset required text reads as "", an unset required 64-bit number as kNewRecordId
//   (the minimum 64-bit value), as for rows written before the property existed;
// - a bool holding anything but 0 or 1 reads as absent.

template <class T, QString T::*M>
PropertyDef<T> requiredText(const char* name) {
    return {name, ColumnKind::text,
            [](SqliteStatement& s, int i, const T& r) { s.bindText(i, r.*M); },
            [](const SqliteStatement& s, int c, T& r) { r.*M = s.columnText(c); }};
}

template <class T, std::optional<QString> T::*M>
PropertyDef<T> optionalText(const char* name) {
    return {name, ColumnKind::text,
            [](SqliteStatement& s, int i, const T& r) {
                if (r.*M)
                    s.bindText(i, *(r.*M));
                else
                    s.bindNull(i);
            },
            [](const SqliteStatement& s, int c, T& r) { r.*M = s.columnTextOrNull(c); }};
}

template <class T, std::int64_t T::*M>
PropertyDef<T> requiredLong(const char* name) {
    return {name, ColumnKind::integer,
            [](SqliteStatement& s, int i, const T& r) { s.bindInt64(i, r.*M); },
            [](const SqliteStatement& s, int c, T& r) {
                r.*M = s.isNull(c) ? kNewRecordId : s.columnInt64(c);
            }};
}

template <class T, std::optional<std::int64_t> T::*M>
PropertyDef<T> optionalLong(const char* name) {
    return {name, ColumnKind::integer,
            [](SqliteStatement& s, int i, const T& r) {
                if (r.*M)
                    s.bindInt64(i, *(r.*M));
                else
                    s.bindNull(i);
            },
            [](const SqliteStatement& s, int c, T& r) {
                if (s.isNull(c))
                    r.*M = std::nullopt;
                else
                    r.*M = s.columnInt64(c);
            }};
}

template <class T, std::optional<bool> T::*M>
PropertyDef<T> optionalBool(const char* name) {
    return {name, ColumnKind::integer,
            [](SqliteStatement& s, int i, const T& r) {
                if (r.*M)
                    s.bindInt64(i, *(r.*M) ? 1 : 0);
                else
                    s.bindNull(i);
            },
            [](const SqliteStatement& s, int c, T& r) {
                r.*M = std::nullopt;
                if (s.isNull(c)) return;
                const auto v = s.columnInt64(c);
                if (v == 0 || v == 1) r.*M = (v == 1);
            }};
}

// An enum stored by its index; an index outside [0, count) reads as absent.
template <class T, class E, std::optional<E> T::*M, int count>
PropertyDef<T> optionalEnum(const char* name) {
    return {name, ColumnKind::integer,
            [](SqliteStatement& s, int i, const T& r) {
                if (r.*M)
                    s.bindInt64(i, static_cast<std::int64_t>(*(r.*M)));
                else
                    s.bindNull(i);
            },
            [](const SqliteStatement& s, int c, T& r) {
                r.*M = std::nullopt;
                if (s.isNull(c)) return;
                const auto v = s.columnInt64(c);
                if (v >= 0 && v < count) r.*M = static_cast<E>(v);
            }};
}

}  // namespace schema
}  // namespace tavrel
