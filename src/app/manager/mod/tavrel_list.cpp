/*
 * Reads the mod catalogue's JSON into plain records, then turns one game into a platform-neutral
 * view and a database record. Each record type has a `read` that takes its fields from an
 * `ObjectReader`, and a `fromJson` that hands that `read` to `readDocument`. Nested objects are
 * read by passing the child's `read` to the reader, so a list document flows through
 * `TavrelList::read`, then `TavrelGameBean::read`, then the per-launcher and file reads.
 * `TavrelGameBeanExt` picks a platform from the game's first platform number, selects only that
 * platform's config, and `toDao` copies it with the file versions into a `TavrelGameDao`.
 */
#include "manager/mod/tavrel_list.h"

namespace tavrel {

using catalogue::ObjectReader;
using catalogue::readDocument;

// The same `read` serves a standalone document through `fromJson` and the nested `mod_file` entry
// through `TavrelGameBean::read`, so both paths apply the same field rules.
ModFile ModFile::read(const ObjectReader& r) {
    ModFile f;
    f.version = r.requiredInt("version");
    f.md5 = r.requiredText("md5");
    f.url = r.requiredText("url");
    return f;
}
ReadResult<ModFile> ModFile::fromJson(const nlohmann::ordered_json& json) {
    return readDocument<ModFile>(json, &ModFile::read);
}

ConfigFile ConfigFile::read(const ObjectReader& r) {
    ConfigFile f;
    f.version = r.requiredInt("version");
    f.md5 = r.requiredText("md5");
    f.url = r.requiredText("url");
    return f;
}
ReadResult<ConfigFile> ConfigFile::fromJson(const nlohmann::ordered_json& json) {
    return readDocument<ConfigFile>(json, &ConfigFile::read);
}

namespace {
// The fields every launcher's settings share: where the mod and the config file go.
template <class Config>
void readPlacementFields(const ObjectReader& r, Config& c) {
    // All four placement fields go through the optional accessors and are stored in
    // `std::optional` members, so a launcher block may leave out any of them.
    c.modRelativePath = r.optionalText("mod_relative_path");
    c.configPathType = r.optionalInt("config_path_type");
    c.configRelativePath = r.optionalText("config_relative_path");
    c.showTag = r.optionalInt("show_tag");
}
}  // namespace

SteamConfig SteamConfig::read(const ObjectReader& r) {
    SteamConfig c;
    // The launcher id is read with a required accessor first; the shared placement fields follow.
    c.steamId = r.requiredText("steam_id");
    readPlacementFields(r, c);
    return c;
}
ReadResult<SteamConfig> SteamConfig::fromJson(const nlohmann::ordered_json& json) {
    return readDocument<SteamConfig>(json, &SteamConfig::read);
}

EpicConfig EpicConfig::read(const ObjectReader& r) {
    EpicConfig c;
    c.epicId = r.requiredText("epic_id");
    // Epic is the only launcher with two required ids; the slug later becomes `platformGameSubId`
    // in `gamePlatformInfo`.
    c.epicSlugId = r.requiredText("epic_slug_id");
    readPlacementFields(r, c);
    return c;
}
ReadResult<EpicConfig> EpicConfig::fromJson(const nlohmann::ordered_json& json) {
    return readDocument<EpicConfig>(json, &EpicConfig::read);
}

PlorixConfig PlorixConfig::read(const ObjectReader& r) {
    PlorixConfig c;
    c.plorixId = r.requiredText("plorix_id");
    readPlacementFields(r, c);
    return c;
}
ReadResult<PlorixConfig> PlorixConfig::fromJson(const nlohmann::ordered_json& json) {
    return readDocument<PlorixConfig>(json, &PlorixConfig::read);
}

TavrelGameBean TavrelGameBean::read(const ObjectReader& r) {
    TavrelGameBean g;
    g.id = r.requiredInt("id");
    g.name = r.requiredText("name");
    // Every platform number is kept, but `gamePlatform` only looks at the first one.
    g.platforms = r.requiredIntArray("platforms");
    g.gameType = gameTypeOf(r.requiredInt("game_type"));
    g.gameSource = gameSourceOf(r.requiredInt("game_source"));
    // A missing `use_config_file` reads as false.
    g.useConfigFile = r.optionalBool("use_config_file").value_or(false);
    // All three launcher blocks are read whatever the platform; `gamePlatformInfo` later uses only
    // the one that matches the first platform number.
    g.steamConfig = r.optionalObject<SteamConfig>("steam_config", &SteamConfig::read);
    g.epicConfig = r.optionalObject<EpicConfig>("epic_config", &EpicConfig::read);
    g.plorixConfig = r.optionalObject<PlorixConfig>("plorix_config", &PlorixConfig::read);
    g.modFile = r.optionalObject<ModFile>("mod_file", &ModFile::read);
    g.tutorialUrl = r.optionalText("tutorial_url");
    g.configFile = r.optionalObject<ConfigFile>("config_file", &ConfigFile::read);
    g.backgroundImageUrl = r.optionalText("background_image_url");
    g.coverImageUrl = r.optionalText("cover_image_url");
    return g;
}
ReadResult<TavrelGameBean> TavrelGameBean::fromJson(const nlohmann::ordered_json& json) {
    return readDocument<TavrelGameBean>(json, &TavrelGameBean::read);
}

TavrelList TavrelList::read(const ObjectReader& r) {
    TavrelList list;
    // Each game is held as a `shared_ptr` to const so several lists can share one record without
    // copying it.
    list.games = r.requiredArrayOfObjects<TavrelGameBeanPtr>("games", [](const ObjectReader& g) {
        return std::make_shared<const TavrelGameBean>(TavrelGameBean::read(g));
    });
    (void)r.requiredInt("update_time");  // required, then discarded
    return list;
}
ReadResult<TavrelList> TavrelList::fromJson(const nlohmann::ordered_json& json) {
    return readDocument<TavrelList>(json, &TavrelList::read);
}

GamePlatformType TavrelGameBeanExt::gamePlatform(const TavrelGameBean& game) {
    // An empty list gives `unknown`; for platforms `[a, b]` only `a` is converted.
    return game.platforms.empty() ? GamePlatformType::unknown
                                  : gamePlatformTypeOf(game.platforms.front());
}

namespace {
template <class C>
GamePlatformInfo infoFrom(const C& c, QString id, std::optional<QString> subId) {
    // The braced order follows `GamePlatformInfo`, where `configRelativePath` comes before
    // `configPathType`, unlike the launcher configs.
    return {std::move(id),        std::move(subId), c.modRelativePath,
            c.configRelativePath, c.configPathType, c.showTag};
}
}  // namespace

std::optional<GamePlatformInfo> TavrelGameBeanExt::gamePlatformInfo(const TavrelGameBean& game) {
    // Only the config matching the platform is used: a game whose first platform is Steam but
    // which has no `steam_config` gets no info, even if it has an Epic block.
    switch (gamePlatform(game)) {
    case GamePlatformType::unknown:
        return std::nullopt;
    case GamePlatformType::steam:
        if (!game.steamConfig) return std::nullopt;
        return infoFrom(*game.steamConfig, game.steamConfig->steamId, std::nullopt);
    case GamePlatformType::plorix:
        if (!game.plorixConfig) return std::nullopt;
        return infoFrom(*game.plorixConfig, game.plorixConfig->plorixId, std::nullopt);
    case GamePlatformType::epic:
        if (!game.epicConfig) return std::nullopt;
        return infoFrom(*game.epicConfig, game.epicConfig->epicId, game.epicConfig->epicSlugId);
    }
    // Reached only for a platform value that none of the cases names.
    return std::nullopt;
}

TavrelGameDao TavrelGameBeanExt::toDao(const TavrelGameBean& game) {
    // Platform, game type and source are stored as indexes of their enum values.
    TavrelGameDao dao(game.id, game.name, indexOf(gamePlatform(game)), indexOf(game.gameType),
                      indexOf(game.gameSource));
    // Without platform info, all six platform fields keep whatever defaults the record's
    // constructor gives them.
    if (const auto info = gamePlatformInfo(game)) {
        dao.platformGameId = info->platformGameId;
        dao.platformGameSubId = info->platformGameSubId;
        dao.modRelativePath = info->modRelativePath;
        dao.configPathType = info->configPathType;
        dao.configRelativePath = info->configRelativePath;
        dao.showTag = info->showTag;
    }
    dao.useConfigFile = game.useConfigFile;
    if (game.configFile) {
        // Only the config file's url and version are copied, and only the mod file's version;
        // neither md5 reaches the record.
        dao.configUrl = game.configFile->url;
        dao.configVersion = game.configFile->version;
    }
    if (game.modFile) dao.modVersion = game.modFile->version;
    dao.tutorialUrl = game.tutorialUrl;
    dao.backgroundImageUrl = game.backgroundImageUrl;
    dao.coverImageUrl = game.coverImageUrl;
    return dao;
}

}  // namespace tavrel
