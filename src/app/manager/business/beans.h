/*
 * Requests only have writers, answers have both a writer and a static reader, and every answer
 * member the backend may leave null is an optional. ModuleType and MatchType travel as integer
 * codes; their tables let one pair of templates map a JSON number back to an enumerator.
 * enumDecodeNullable turns a missing match into no value, while enumDecode throws through
 * detail::enumDecodeFailed. The detail functions take plain int arrays so every enum shares one
 * compiled matcher and one message builder.
 */
#pragma once

// The request and response beans of the backend operations, their JSON writers and readers,
// and the two enums that travel as integer codes.

#include <QString>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "edition/dimension.h"
#include "manager/business/json_read.h"
#include "manager/ota/ota_types.h"

namespace tavrel {

// How the backend matched this PC to a catalogue.
enum class MatchType : int { matchDeviceInfo = 1, matchMonitorInfo = 2, matchNone = 3 };

QString matchTypeName(MatchType type);     // "matchNone"
QString matchTypePrinted(MatchType type);  // "MatchType.matchNone"

// Code tables in declaration order.
inline constexpr std::array<ModuleType, 15> kModuleTypeTable{ModuleType::unknown,
                                                             ModuleType::launcher,
                                                             ModuleType::settings,
                                                             ModuleType::component3d,
                                                             ModuleType::bios,
                                                             ModuleType::handFirmwareLeft,
                                                             ModuleType::handFirmwareRight,
                                                             ModuleType::handFirmwareReceiver,
                                                             ModuleType::gpuDriver,
                                                             ModuleType::modLauncher,
                                                             ModuleType::tavrel,
                                                             ModuleType::tavrelLite,
                                                             ModuleType::ombrelDepth3d,
                                                             ModuleType::sv3dApp,
                                                             ModuleType::launcherDemo};
// The decoders map a matching position in a table back to its enumerator, so an enumerator left
// out of a table can never be decoded; the order decides positions only, not codes.
inline constexpr std::array<MatchType, 3> kMatchTypeTable{
    MatchType::matchDeviceInfo, MatchType::matchMonitorInfo, MatchType::matchNone};

namespace detail {
// `count` is the number of ints at `codes`; both templates pass their table size.
std::optional<int> codeIndex(const int* codes, std::size_t count, const Json& value);
[[noreturn]] void enumDecodeFailed(const int* codes, std::size_t count, const Json& value);
}  // namespace detail

// Lenient: null, or a value that matches no code, gives no value.
template <typename E, std::size_t N>
std::optional<E> enumDecodeNullable(const std::array<E, N>& table, const Json& value) {
    // The codes are rebuilt on each call from the enumerators' integer values; for kMatchTypeTable
    // they are {1, 2, 3}, and a JSON 2 gives position 1, i.e. matchMonitorInfo.
    std::array<int, N> codes{};
    for (std::size_t i = 0; i < N; ++i) codes[i] = static_cast<int>(table[i]);
    const auto index = detail::codeIndex(codes.data(), N, value);
    if (!index) return std::nullopt;
    return table[static_cast<std::size_t>(*index)];
}

// Strict: null or a value without match is a JsonReadError listing the codes.
template <typename E, std::size_t N>
E enumDecode(const std::array<E, N>& table, const Json& value) {
    std::array<int, N> codes{};
    for (std::size_t i = 0; i < N; ++i) codes[i] = static_cast<int>(table[i]);
    const auto index = detail::codeIndex(codes.data(), N, value);
    // enumDecodeFailed never returns, so the dereference below is only reached after a match.
    if (!index) detail::enumDecodeFailed(codes.data(), N, value);
    return table[static_cast<std::size_t>(*index)];
}

// ---- records shared by requests and answers ----

struct MonitorBindInfo {
    // Either name may be absent; the writer still emits its key.
    std::optional<QString> monitorName;
    std::optional<QString> monitorManufacturer;

    Json toJson() const;
    static MonitorBindInfo fromJson(const Json& json);
    bool operator==(const MonitorBindInfo&) const = default;
};

// Written only, never read, and both strings are always sent.
struct DeviceBindInfo {
    QString deviceName;
    QString deviceManufacturer;
    Json toJson() const;
};

Json otaInfoToJson(const OTAInfo& info);
OTAInfo otaInfoFromJson(const Json& json);

// ---- requests ----

struct QueryOTAInfo {
    // These defaults describe a module with no known version.
    ModuleType moduleType = ModuleType::unknown;
    QString version = QStringLiteral("0");
    Json toJson() const;
};

struct QueryOTARequest {
    std::vector<QueryOTAInfo> otaQueryInfos;
    Json toJson() const;
};

struct QuerySupportOtaModuleReq {
    DeviceBindInfo deviceBindInfo;
    std::vector<MonitorBindInfo> monitorBindInfo;
    Json toJson() const;
};

struct GetGameFileUrlReq {
    DeviceBindInfo deviceBindInfo;
    std::vector<MonitorBindInfo> monitorBindInfo;
    // True only in a beta build (never in a test build).
    bool isTest = false;
    Json toJson() const;
    // The "is_test" value a build of this server environment sends.
    static bool isTestFor(ServerEnv env) { return env == ServerEnv::beta; }
};

// Sent as a JSON list of strings under "ids".
struct GetCustomAppInfoByIdReq {
    std::vector<QString> ids;  // "steam|570"
    QString platform = QStringLiteral("3d");
    Json toJson() const;
};

// ---- answers ----

struct QueryOTAResponse {
    std::optional<std::int64_t> ret;
    std::optional<QString> errMsg;
    std::optional<std::vector<OTAInfo>> otaInfos;
    Json toJson() const;
    static QueryOTAResponse fromJson(const Json& json);
};

struct QuerySupportOtaModuleResp {
    // Stays absent when the answer has null for module_list; an empty list stays an empty vector.
    std::optional<std::vector<ModuleType>> moduleList;
    std::optional<QString> errMsg;
    std::optional<std::int64_t> ret;
    Json toJson() const;
    static QuerySupportOtaModuleResp fromJson(const Json& json);
};

struct GetGameFileUrlData {
    QString url;
    std::optional<MonitorBindInfo> monitorBindInfo;
    std::optional<QString> modelName;
    // Absent both when the answer has null and when its code matches no MatchType.
    std::optional<MatchType> matchType;
    Json toJson() const;
    static GetGameFileUrlData fromJson(const Json& json);
};

struct GetGameFileUrlResp {
    std::optional<GetGameFileUrlData> gameFileUrlInfo;
    std::optional<QString> errMsg;
    std::optional<std::int64_t> ret;
    Json toJson() const;
    static GetGameFileUrlResp fromJson(const Json& json);
};

struct CustomAppInfo {
    std::optional<QString> tileUrl;
    std::optional<QString> backgroundUrl;
    std::optional<QString> coverUrl;
    Json toJson() const;
    static CustomAppInfo fromJson(const Json& json);
};

using CustomAppInfoMap = std::map<QString, CustomAppInfo>;

struct GetCustomAppInfoByIdResp {
    std::optional<std::int64_t> ret;
    std::optional<QString> msg;
    // Keyed by the requested ids as the answer spells them.
    std::optional<CustomAppInfoMap> data;
    Json toJson() const;
    static GetCustomAppInfoByIdResp fromJson(const Json& json);
};

// Text forms of the payloads, as the results print them.
QString payloadText(const std::vector<OTAInfo>& list);
QString payloadText(const std::vector<ModuleType>& list);
QString payloadText(const GetGameFileUrlData& data);
QString payloadText(const CustomAppInfoMap& map);

}  // namespace tavrel
