#pragma once

// The older catalogue format, still read, and its converter to the current records.

#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "manager/mod/catalogue_json.h"
#include "manager/mod/tavrel_list.h"

namespace tavrel {

// One game that an older-format mod serves.
struct Windows3DGameBean {
    QString gameName;
    QString relativePath;
    std::optional<QString> steamId;
    std::optional<QString> epicId;
    std::optional<QString> epicSlug;
    std::optional<QString> plorixId;
    std::optional<bool> useConfigFile;
    std::optional<std::int64_t> configPathType;
    std::optional<QString> configUrl;
    std::optional<QString> configPath;

    static ReadResult<Windows3DGameBean> fromJson(const nlohmann::ordered_json& json);
    static Windows3DGameBean read(const catalogue::ObjectReader& r);
};

// One older-format mod.
struct Windows3DModBean {
    std::optional<QString> version;  // decimal text
    std::optional<QString> sourcePage;
    QString modUrl;
    QString modMd5;
    std::vector<Windows3DGameBean> supportList;

    static ReadResult<Windows3DModBean> fromJson(const nlohmann::ordered_json& json);
    static Windows3DModBean read(const catalogue::ObjectReader& r);
};

struct Windows3dModListBean {
    std::optional<QString> updateTime;
    std::vector<Windows3DModBean> list;

    static ReadResult<Windows3dModListBean> fromJson(const nlohmann::ordered_json& json);
    static Windows3dModListBean read(const catalogue::ObjectReader& r);
};

struct Windows3dModListBeanExt {
    // The synthetic id the converter gives the first new game name of every process, so one
    // older-format document gives the same ids in every run.
    static constexpr std::int64_t kFirstMockGameId = 1'000'000'000;

    // The current records of an older-format document. A game name keeps its id for the
    // life of the process, across documents.
    static TavrelList toTavrelList(const Windows3dModListBean& bean);

    // The id of a game name: the one it got before, else the next one of the counter.
    static std::int64_t mockGameId(const QString& gameName);
};

// "Integer text": an optional sign and ASCII digits only. Anything else, and a value outside
// the signed 64-bit range, gives 0.
std::int64_t integerTextOrZero(const QString& text);

}  // namespace tavrel
