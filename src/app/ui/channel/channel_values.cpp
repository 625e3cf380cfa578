/*
 * Converts the engine's channel values into QVariant for the logic by visiting the value's variant
 * and mapping each alternative to one Qt type. Lists and maps recurse through toVariant, so
 * nesting of any depth converts in one call.
 */
#include "ui/channel/channel_values.h"

#include <QByteArray>
#include <QVariantList>
#include <type_traits>

#include "manager/gaming/game_status.h"

namespace tavrel {

namespace {
template <class T>
QVariantList listOf(const std::vector<T>& values) {
    QVariantList out;
    out.reserve(static_cast<qsizetype>(values.size()));
    for (const T& v : values) {
        // std::int64_t can be long rather than long long on some platforms; forcing qlonglong
        // gives each element the same QVariant type as a single int64 value converted below.
        if constexpr (std::is_same_v<T, std::int64_t>) {
            out.append(QVariant::fromValue<qlonglong>(v));
        } else {
            out.append(QVariant::fromValue(v));
        }
    }
    return out;
}
}  // namespace

QVariant toVariant(const engine::EncodableValue& value) {
    return std::visit(
        [](const auto& v) -> QVariant {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return QVariant();
            } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double>) {
                return QVariant(v);
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
                return QVariant(static_cast<int>(v));
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return QVariant(static_cast<qlonglong>(v));
            } else if constexpr (std::is_same_v<T, std::string>) {
                return QVariant(QString::fromStdString(v));
            } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
                // The bytes are copied into the QByteArray, so the result does not point into the
                // channel value.
                return QVariant(QByteArray(reinterpret_cast<const char*>(v.data()),
                                           static_cast<qsizetype>(v.size())));
            } else if constexpr (std::is_same_v<T, engine::EncodableList>) {
                QVariantList out;
                out.reserve(static_cast<qsizetype>(v.size()));
                for (const auto& item : v) out.append(toVariant(item));
                return out;
            } else if constexpr (std::is_same_v<T, engine::EncodableMap>) {
                ChannelMap out;
                out.reserve(static_cast<qsizetype>(v.size()));
                // Keys are converted like values, and entries are appended as iteration yields
                // them, so a map with non-string keys still reaches the logic with every entry.
                for (const auto& [key, item] : v) out.append({toVariant(key), toVariant(item)});
                return QVariant::fromValue(out);
            } else {
                return listOf(v);  // the typed number lists
            }
        },
        value.variant());
}

}  // namespace tavrel
