/*
 * Writes the backend beans to JSON, reads answers back from JSON, decodes enum codes and prints
 * payloads as text. Each writer assigns every key of its bean, and an absent list, map or nested
 * bean is written as null so that its reader, which only decodes a field when it is not null,
 * gives the same empty optional back. Readers build on the json_read helpers; a list that is not
 * an array and a strict enum code that matches nothing throw JsonReadError with the key or the
 * supported codes. The payloadText overloads reuse the writers, so a printed payload shows the
 * same keys as the wire form.
 */
#include "manager/business/beans.h"

#include <QStringList>

namespace tavrel {

using namespace json_read;

// The switch covers all three enumerators; the trailing empty string is only reached for an
// integer cast to MatchType that names none of them.
QString matchTypeName(MatchType type) {
    switch (type) {
    case MatchType::matchDeviceInfo:
        return QStringLiteral("matchDeviceInfo");
    case MatchType::matchMonitorInfo:
        return QStringLiteral("matchMonitorInfo");
    case MatchType::matchNone:
        return QStringLiteral("matchNone");
    }
    return {};
}

QString matchTypePrinted(MatchType type) {
    return QStringLiteral("MatchType.") + matchTypeName(type);
}

namespace detail {

// Compares by the JSON number's own kind so no conversion loses a sign or a fraction: a float must
// equal the code exactly (2.0 matches 2, 2.5 matches nothing), an unsigned value never matches a
// negative code, and a signed value compares as int64. Gives the first matching position in
// `codes`; a non-number such as "2" or null gives nullopt.
std::optional<int> codeIndex(const int* codes, std::size_t count, const Json& value) {
    if (!value.is_number()) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
        const bool equal =
            value.is_number_float()      ? value.get<double>() == static_cast<double>(codes[i])
            : value.is_number_unsigned() ? codes[i] >= 0 && value.get<std::uint64_t>() ==
                                                                static_cast<std::uint64_t>(codes[i])
                                         : value.get<std::int64_t>() == codes[i];
        if (equal) return static_cast<int>(i);
    }
    return std::nullopt;
}

// Always throws. Both messages list every code joined by ", ", e.g. "1, 2, 3" for kMatchTypeTable;
// null gets its own wording, any other value is quoted with backticks.
void enumDecodeFailed(const int* codes, std::size_t count, const Json& value) {
    QStringList list;
    for (std::size_t i = 0; i < count; ++i) list << QString::number(codes[i]);
    const QString all = list.join(QStringLiteral(", "));
    if (value.is_null()) {
        throw JsonReadError(
            (QStringLiteral("A value must be provided. Supported values: ") + all).toStdString());
    }
    throw JsonReadError(
        (u'`' + valueText(value) + QStringLiteral("` is not one of the supported values: ") + all)
            .toStdString());
}

}  // namespace detail

namespace {

// Each string goes in as UTF-8, in the vector's order; an empty vector gives [].
Json textList(const std::vector<QString>& texts) {
    Json list = Json::array();
    for (const QString& t : texts) list.push_back(t.toStdString());
    return list;
}

// Decodes obj[key] element by element in order with `read`; anything but an array, null included,
// throws with the key and the JSON type, e.g. "\"ota_infos\": expected a list, got string".
// Callers whose list may be null check for null first. An element's own error passes through
// unchanged.
template <typename T, typename Read>
std::vector<T> readList(const Json& obj, const char* key, Read read) {
    const Json& v = field(obj, key);
    if (!v.is_array()) {
        throw JsonReadError((QStringLiteral("\"") + QString::fromUtf8(key) +
                             QStringLiteral("\": expected a list, got ") +
                             QString::fromUtf8(v.type_name()))
                                .toStdString());
    }
    std::vector<T> out;
    out.reserve(v.size());
    for (const Json& e : v) out.push_back(read(e));
    return out;
}

Json monitorList(const std::vector<MonitorBindInfo>& list) {
    Json out = Json::array();
    for (const auto& m : list) out.push_back(m.toJson());
    return out;
}

}  // namespace

// Both keys are always written, each through jsonOf of its optional.
Json MonitorBindInfo::toJson() const {
    Json j = Json::object();
    j["monitor_name"] = jsonOf(monitorName);
    j["monitor_manufacturer"] = jsonOf(monitorManufacturer);
    return j;
}

// The braces fill monitorName then monitorManufacturer, in member declaration order.
MonitorBindInfo MonitorBindInfo::fromJson(const Json& json) {
    const Json& o = object(json, "MonitorBindInfo");
    return {optionalText(o, "monitor_name"), optionalText(o, "monitor_manufacturer")};
}

Json DeviceBindInfo::toJson() const {
    Json j = Json::object();
    j["device_name"] = deviceName.toStdString();
    j["device_manufacturer"] = deviceManufacturer.toStdString();
    return j;
}

// module_type is the enumerator's integer code, or null when absent; the reader below decodes it
// leniently, so an unknown code reads back as absent instead of failing the answer.
Json otaInfoToJson(const OTAInfo& info) {
    Json j = Json::object();
    j["module_type"] = info.moduleType ? Json(static_cast<int>(*info.moduleType)) : Json(nullptr);
    j["version"] = info.version.toStdString();
    j["url"] = info.url.toStdString();
    j["md5"] = info.md5.toStdString();
    j["size"] = info.size;
    j["is_force"] = info.isForce;
    j["file_name"] = info.fileName.toStdString();
    return j;
}

// Only module_type may be missing or unknown; the other six keys go through the required readers.
OTAInfo otaInfoFromJson(const Json& json) {
    const Json& o = object(json, "OTAInfo");
    OTAInfo info;
    info.moduleType = enumDecodeNullable(kModuleTypeTable, field(o, "module_type"));
    info.version = requiredText(o, "version");
    info.url = requiredText(o, "url");
    info.md5 = requiredText(o, "md5");
    info.size = requiredInt(o, "size");
    info.isForce = requiredBool(o, "is_force");
    info.fileName = requiredText(o, "file_name");
    return info;
}

// The module type is always sent as its code, even ModuleType::unknown.
Json QueryOTAInfo::toJson() const {
    Json j = Json::object();
    j["module_type"] = static_cast<int>(moduleType);
    j["version"] = version.toStdString();
    return j;
}

// An empty query list is sent as "ota_query_infos": [].
Json QueryOTARequest::toJson() const {
    Json list = Json::array();
    for (const auto& i : otaQueryInfos) list.push_back(i.toJson());
    Json j = Json::object();
    j["ota_query_infos"] = std::move(list);
    return j;
}

Json QuerySupportOtaModuleReq::toJson() const {
    Json j = Json::object();
    j["device_bind_info"] = deviceBindInfo.toJson();
    j["monitor_bind_info"] = monitorList(monitorBindInfo);
    return j;
}

Json GetGameFileUrlReq::toJson() const {
    Json j = Json::object();
    j["device_bind_info"] = deviceBindInfo.toJson();
    j["monitor_bind_info"] = monitorList(monitorBindInfo);
    j["is_test"] = isTest;
    return j;
}

Json GetCustomAppInfoByIdReq::toJson() const {
    Json j = Json::object();
    j["ids"] = textList(ids);
    j["platform"] = platform.toStdString();
    return j;
}

// An absent list is written as null and an empty one as [], so the two stay apart after fromJson.
Json QueryOTAResponse::toJson() const {
    Json j = Json::object();
    j["ret"] = jsonOf(ret);
    j["err_msg"] = jsonOf(errMsg);
    if (otaInfos) {
        Json list = Json::array();
        for (const auto& i : *otaInfos) list.push_back(otaInfoToJson(i));
        j["ota_infos"] = std::move(list);
    } else {
        j["ota_infos"] = nullptr;
    }
    return j;
}

// ota_infos is decoded only when not null; a value that is neither null nor a list throws from
// readList.
QueryOTAResponse QueryOTAResponse::fromJson(const Json& json) {
    const Json& o = object(json, "QueryOTAResponse");
    QueryOTAResponse r;
    r.ret = optionalInt(o, "ret");
    r.errMsg = optionalText(o, "err_msg");
    if (!field(o, "ota_infos").is_null())
        r.otaInfos = readList<OTAInfo>(o, "ota_infos", otaInfoFromJson);
    return r;
}

Json QuerySupportOtaModuleResp::toJson() const {
    Json j = Json::object();
    if (moduleList) {
        Json list = Json::array();
        for (ModuleType t : *moduleList) list.push_back(static_cast<int>(t));
        j["module_list"] = std::move(list);
    } else {
        j["module_list"] = nullptr;
    }
    j["err_msg"] = jsonOf(errMsg);
    j["ret"] = jsonOf(ret);
    return j;
}

// Each element is decoded strictly, so one unknown module code fails the whole answer, unlike
// module_type in OTAInfo and match_type below, which fall back to absent.
QuerySupportOtaModuleResp QuerySupportOtaModuleResp::fromJson(const Json& json) {
    const Json& o = object(json, "QuerySupportOtaModuleResp");
    QuerySupportOtaModuleResp r;
    if (!field(o, "module_list").is_null()) {
        r.moduleList = readList<ModuleType>(
            o, "module_list", [](const Json& e) { return enumDecode(kModuleTypeTable, e); });
    }
    r.errMsg = optionalText(o, "err_msg");
    r.ret = optionalInt(o, "ret");
    return r;
}

Json GetGameFileUrlData::toJson() const {
    Json j = Json::object();
    j["url"] = url.toStdString();
    j["monitor_bind_info"] = monitorBindInfo ? monitorBindInfo->toJson() : Json(nullptr);
    j["model_name"] = jsonOf(modelName);
    j["match_type"] = matchType ? Json(static_cast<int>(*matchType)) : Json(nullptr);
    return j;
}

// url is required, the nested monitor bean is read only when not null, and match_type is lenient:
// a code such as 4, or a string, gives no value.
GetGameFileUrlData GetGameFileUrlData::fromJson(const Json& json) {
    const Json& o = object(json, "GetGameFileUrlData");
    GetGameFileUrlData d;
    d.url = requiredText(o, "url");
    if (const Json& m = field(o, "monitor_bind_info"); !m.is_null())
        d.monitorBindInfo = MonitorBindInfo::fromJson(m);
    d.modelName = optionalText(o, "model_name");
    d.matchType = enumDecodeNullable(kMatchTypeTable, field(o, "match_type"));
    return d;
}

Json GetGameFileUrlResp::toJson() const {
    Json j = Json::object();
    j["game_file_url_info"] = gameFileUrlInfo ? gameFileUrlInfo->toJson() : Json(nullptr);
    j["err_msg"] = jsonOf(errMsg);
    j["ret"] = jsonOf(ret);
    return j;
}

GetGameFileUrlResp GetGameFileUrlResp::fromJson(const Json& json) {
    const Json& o = object(json, "GetGameFileUrlResp");
    GetGameFileUrlResp r;
    if (const Json& d = field(o, "game_file_url_info"); !d.is_null())
        r.gameFileUrlInfo = GetGameFileUrlData::fromJson(d);
    r.errMsg = optionalText(o, "err_msg");
    r.ret = optionalInt(o, "ret");
    return r;
}

// These keys are camelCase, unlike the snake_case keys of the other beans.
Json CustomAppInfo::toJson() const {
    Json j = Json::object();
    j["tileUrl"] = jsonOf(tileUrl);
    j["backgroundUrl"] = jsonOf(backgroundUrl);
    j["coverUrl"] = jsonOf(coverUrl);
    return j;
}

CustomAppInfo CustomAppInfo::fromJson(const Json& json) {
    const Json& o = object(json, "CustomAppInfo");
    return {optionalText(o, "tileUrl"), optionalText(o, "backgroundUrl"),
            optionalText(o, "coverUrl")};
}

Json GetCustomAppInfoByIdResp::toJson() const {
    Json j = Json::object();
    j["ret"] = jsonOf(ret);
    j["msg"] = jsonOf(msg);
    if (data) {
        Json map = Json::object();
        for (const auto& [key, info] : *data) map[key.toStdString()] = info.toJson();
        j["data"] = std::move(map);
    } else {
        j["data"] = nullptr;
    }
    return j;
}

// A data value that is neither null nor an object throws from object(); each entry's value must
// itself be a CustomAppInfo object, and its key becomes the map key.
GetCustomAppInfoByIdResp GetCustomAppInfoByIdResp::fromJson(const Json& json) {
    const Json& o = object(json, "GetCustomAppInfoByIdResp");
    GetCustomAppInfoByIdResp r;
    r.ret = optionalInt(o, "ret");
    r.msg = optionalText(o, "msg");
    if (const Json& d = field(o, "data"); !d.is_null()) {
        CustomAppInfoMap map;
        for (const auto& [key, value] : object(d, "data").items()) {
            map[QString::fromStdString(key)] = CustomAppInfo::fromJson(value);
        }
        r.data = std::move(map);
    }
    return r;
}

// Each item is its compact JSON dump, joined by ", " inside brackets, e.g. "[{...}, {...}]"; an
// empty list prints "[]".
QString payloadText(const std::vector<OTAInfo>& list) {
    QStringList parts;
    for (const auto& i : list) parts << QString::fromStdString(otaInfoToJson(i).dump());
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
}

// Each entry uses moduleTypePrinted, in list order.
QString payloadText(const std::vector<ModuleType>& list) {
    QStringList parts;
    for (ModuleType t : list) parts << moduleTypePrinted(t);
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
}

QString payloadText(const GetGameFileUrlData& data) {
    return QString::fromStdString(data.toJson().dump());
}

// Keys are printed unquoted before their JSON dump, in the map's ascending key order, e.g.
// "{steam|570: {...}}"; an empty map prints "{}".
QString payloadText(const CustomAppInfoMap& map) {
    QStringList parts;
    for (const auto& [key, info] : map)
        parts << key + QStringLiteral(": ") + QString::fromStdString(info.toJson().dump());
    return u'{' + parts.join(QStringLiteral(", ")) + u'}';
}

}  // namespace tavrel
