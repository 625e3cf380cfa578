/*
 * Reads and writes the PlorixConfig list as JSON. The reader checks each field's type and, at the
 * first mismatch, returns an error text with no value. A null data becomes an absent list, and an
 * array becomes a list of items. Each item must carry all seven text fields and the use_signatures
 * flag. The writer emits the same keys and writes null for an absent list, so a written config
 * reads back.
 */
#include "manager/business/bean/farnholm.h"

#include <cstdint>
#include <limits>

#include "utils/outside_json.h"

namespace tavrel::farnholm {

namespace {

bool textMember(const nlohmann::json& j, const char* key, QString& out, QString& error) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) {
        // A missing member and a non-text member give the same message, e.g. "game_id" is not a
        // text.
        error = QStringLiteral("\"") + QLatin1String(key) + QStringLiteral("\" is not a text");
        return false;
    }
    // get<std::string> gives the stored UTF-8 bytes, which fromStdString decodes as UTF-8.
    out = QString::fromStdString(it->get<std::string>());
    return true;
}

std::string utf8(const QString& s) { return s.toStdString(); }

}  // namespace

PlorixConfigRead plorixConfigFromJson(const nlohmann::json& json) {
    PlorixConfigRead r;
    if (!json.is_object()) {
        r.error = QStringLiteral("the list is not an object");
        return r;
    }
    PlorixConfig c;
    const auto version = json.find("data_version");
    if (version == json.end() || !version->is_number()) {
        r.error = QStringLiteral("\"data_version\" is not a number");
        return r;
    }
    // Read as an integer, a fraction cut off; a value no 64-bit integer holds is refused
    // (converting it would be undefined).
    if (version->is_number_float()) {
        const double v = version->get<double>();
        // Written as a negated test so that NaN, which fails both comparisons, is refused too.
        // Both bounds are 2^63: the lower is exactly the smallest int64 and the upper is excluded.
        // Example: 3.9 becomes 3 and -3.9 becomes -3.
        if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) {
            r.error = QStringLiteral("\"data_version\" is out of range");
            return r;
        }
        c.dataVersion = static_cast<std::int64_t>(v);
    } else if (version->is_number_unsigned() &&
               version->get<std::uint64_t>() >
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        // An unsigned value above the int64 maximum, such as 9223372036854775808, is refused
        // rather than wrapped.
        r.error = QStringLiteral("\"data_version\" is out of range");
        return r;
    } else {
        // Reached for signed integers and for unsigned ones within range.
        c.dataVersion = version->get<std::int64_t>();
    }
    if (!textMember(json, "update_time", c.updateTime, r.error)) return r;
    const auto data = json.find("data");
    // The key must be present: null and an array are accepted, anything else is refused.
    if (data == json.end() || !(data->is_null() || data->is_array())) {
        r.error = QStringLiteral("\"data\" is not a list");
        return r;
    }
    if (data->is_array()) {
        // emplace makes an empty list first, so an empty array stays distinct from null.
        c.data.emplace();
        for (const auto& j : *data) {
            if (!j.is_object()) {
                r.error = QStringLiteral("an entry of \"data\" is not an object");
                return r;
            }
            PlorixConfigItem item;
            // Checked in this order, so the error names the first missing or non-text field and
            // nothing of the item is kept.
            if (!textMember(j, "reg_install", item.regInstall, r.error) ||
                !textMember(j, "reg_setup", item.regSetup, r.error) ||
                !textMember(j, "reg_location", item.regLocation, r.error) ||
                !textMember(j, "zolk_name", item.zolkName, r.error) ||
                !textMember(j, "file_signatures", item.fileSignatures, r.error) ||
                !textMember(j, "game_id", item.gameId, r.error) ||
                !textMember(j, "reg_uninstall", item.regUninstall, r.error))
                return r;
            const auto use = j.find("use_signatures");
            if (use == j.end() || !use->is_boolean()) {
                r.error = QStringLiteral("\"use_signatures\" is not a flag");
                return r;
            }
            item.useSignatures = use->get<bool>();
            c.data->push_back(std::move(item));
        }
    }
    r.value = std::move(c);
    return r;
}

PlorixConfigRead plorixConfigFromText(const QString& text) {
    const OutsideJson<nlohmann::json> json = parseOutsideJson(text.toUtf8());
    if (!json.ok())
        return {std::nullopt, json.tooDeep ? QStringLiteral("not JSON: ") + json.error
                                           : QStringLiteral("not JSON")};
    return plorixConfigFromJson(*json.value);
}

nlohmann::json toJson(const PlorixConfigItem& i) {
    return {{"reg_install", utf8(i.regInstall)},         {"reg_setup", utf8(i.regSetup)},
            {"reg_location", utf8(i.regLocation)},       {"zolk_name", utf8(i.zolkName)},
            {"file_signatures", utf8(i.fileSignatures)}, {"game_id", utf8(i.gameId)},
            {"reg_uninstall", utf8(i.regUninstall)},     {"use_signatures", i.useSignatures}};
}

nlohmann::json toJson(const PlorixConfig& c) {
    // Starts as JSON null, which the reader turns back into an absent list.
    nlohmann::json data = nullptr;
    if (c.data) {
        data = nlohmann::json::array();
        for (const auto& i : *c.data) data.push_back(toJson(i));
    }
    return {{"data_version", c.dataVersion}, {"update_time", utf8(c.updateTime)}, {"data", data}};
}

}  // namespace tavrel::farnholm
