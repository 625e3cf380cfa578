#pragma once

// The mod catalogue: the games for which a 3D mod exists. Records are built once by a
// reader and never changed; games are shared so in-progress lists can keep them.

#include <QString>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "manager/database/dao/windows_3d_game_dao.h"
#include "manager/mod/catalogue_json.h"
#include "utils/struct/game_enums.h"

namespace tavrel {

// The mod archive. `md5` is kept verbatim so a download can be verified.
struct ModFile {
    std::int64_t version = 0;
    QString md5;
    QString url;

    static ReadResult<ModFile> fromJson(const nlohmann::ordered_json& json);
    static ModFile read(const catalogue::ObjectReader& r);
    bool operator==(const ModFile&) const = default;
};

// The config file; one converted from the older format has no md5.
struct ConfigFile {
    std::int64_t version = 0;
    std::optional<QString> md5;
    QString url;

    static ReadResult<ConfigFile> fromJson(const nlohmann::ordered_json& json);
    static ConfigFile read(const catalogue::ObjectReader& r);
    bool operator==(const ConfigFile&) const = default;
};

struct SteamConfig {
    QString steamId;
    std::optional<QString> modRelativePath;
    std::optional<std::int64_t> configPathType;
    std::optional<QString> configRelativePath;
    std::optional<std::int64_t> showTag;

    static ReadResult<SteamConfig> fromJson(const nlohmann::ordered_json& json);
    static SteamConfig read(const catalogue::ObjectReader& r);
    bool operator==(const SteamConfig&) const = default;
};

struct EpicConfig {
    QString epicId;
    QString epicSlugId;
    std::optional<QString> modRelativePath;
    std::optional<std::int64_t> configPathType;
    std::optional<QString> configRelativePath;
    std::optional<std::int64_t> showTag;

    static ReadResult<EpicConfig> fromJson(const nlohmann::ordered_json& json);
    static EpicConfig read(const catalogue::ObjectReader& r);
    bool operator==(const EpicConfig&) const = default;
};

struct PlorixConfig {
    QString plorixId;
    std::optional<QString> modRelativePath;
    std::optional<std::int64_t> configPathType;
    std::optional<QString> configRelativePath;
    std::optional<std::int64_t> showTag;

    static ReadResult<PlorixConfig> fromJson(const nlohmann::ordered_json& json);
    static PlorixConfig read(const catalogue::ObjectReader& r);
    bool operator==(const PlorixConfig&) const = default;
};

// One catalogue game. Game type and source numbers that name no value read as `unknown`.
struct TavrelGameBean {
    std::int64_t id = 0;
    QString name;
    std::vector<std::int64_t> platforms;  // platform numbers; only the first one counts
    bool useConfigFile = false;
    GameType gameType = GameType::unknown;
    GameSource gameSource = GameSource::unknown;
    std::optional<SteamConfig> steamConfig;
    std::optional<EpicConfig> epicConfig;
    std::optional<PlorixConfig> plorixConfig;
    std::optional<ConfigFile> configFile;
    std::optional<ModFile> modFile;
    std::optional<QString> tutorialUrl;
    std::optional<QString> backgroundImageUrl;
    std::optional<QString> coverImageUrl;

    static ReadResult<TavrelGameBean> fromJson(const nlohmann::ordered_json& json);
    static TavrelGameBean read(const catalogue::ObjectReader& r);
    bool operator==(const TavrelGameBean&) const = default;
};

using TavrelGameBeanPtr = std::shared_ptr<const TavrelGameBean>;

// The document root of the current format.
struct TavrelList {
    std::vector<TavrelGameBeanPtr> games;

    static ReadResult<TavrelList> fromJson(const nlohmann::ordered_json& json);
    static TavrelList read(const catalogue::ObjectReader& r);
};

// The platform-neutral view of one catalogue game's platform config.
struct GamePlatformInfo {
    QString platformGameId;
    std::optional<QString> platformGameSubId;  // the Epic slug id
    std::optional<QString> modRelativePath;
    std::optional<QString> configRelativePath;
    std::optional<std::int64_t> configPathType;
    std::optional<std::int64_t> showTag;

    bool operator==(const GamePlatformInfo&) const = default;
};

struct TavrelGameBeanExt {
    // The first platform number as a platform type; none, or one that names no value, is
    // `unknown`.
    static GamePlatformType gamePlatform(const TavrelGameBean& game);
    // The config of that platform alone; none for `unknown` or when that config is absent.
    static std::optional<GamePlatformInfo> gamePlatformInfo(const TavrelGameBean& game);
    // A new record (no record id yet) holding the game's catalogue values.
    static TavrelGameDao toDao(const TavrelGameBean& game);
};

}  // namespace tavrel
