#pragma once

// The Plorix game list: per-game registry recipes for finding installed games. Not the
// catalogue's Plorix settings, hence a namespace of its own.

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace tavrel::farnholm {

struct PlorixConfigItem {
    QString regInstall;      // the game's key under HKEY_CURRENT_USER\SOFTWARE
    QString regSetup;        // value naming the setup executable ("" means "setup")
    QString regLocation;     // value naming the install folder ("" means "InstallPath")
    QString zolkName;        // the game's name
    QString fileSignatures;  // the executable relative to the install folder
    QString gameId;
    QString regUninstall;
    bool useSignatures = false;

    bool operator==(const PlorixConfigItem&) const = default;
};

struct PlorixConfig {
    std::int64_t dataVersion = 0;
    QString updateTime;
    std::optional<std::vector<PlorixConfigItem>> data;  // null in the file: nullopt

    bool operator==(const PlorixConfig&) const = default;
};

// Every member is required with its type; the error names the first one that is not.
struct PlorixConfigRead {
    std::optional<PlorixConfig> value;
    QString error;
};
PlorixConfigRead plorixConfigFromJson(const nlohmann::json& json);
PlorixConfigRead plorixConfigFromText(const QString& text);
nlohmann::json toJson(const PlorixConfigItem& item);
nlohmann::json toJson(const PlorixConfig& config);

}  // namespace tavrel::farnholm
