/*
 * Defines the stored record of a game whose 3D mod is installed, and the schema that names its
 * table, its unique key and its property list.
 */
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "manager/database/collection.h"

namespace tavrel {

// A game whose 3D mod is installed. Written by the mod repository alone.
struct TavrelGameDao {
    TavrelGameDao() = default;
    TavrelGameDao(std::int64_t gameId_, QString gameName_, std::int64_t platformType_,
                  std::int64_t gameType_, std::int64_t gameSource_)
        : gameId(gameId_),
          gameName(std::move(gameName_)),
          platformType(platformType_),
          gameType(gameType_),
          gameSource(gameSource_) {}

    // kNewRecordId makes put take a fresh id and write it back; any other value replaces the
    // stored row with that id.
    std::int64_t id = kNewRecordId;
    // A put with a gameId already stored replaces that row through INSERT OR REPLACE, so the
    // record ends with a new id unless it carried the old one.
    std::int64_t gameId = 0;  // the catalogue's id; unique replacing key
    QString gameName;
    std::int64_t platformType = 0;  // index of GamePlatformType
    std::int64_t gameType = 0;      // index of GameType
    std::int64_t gameSource = 0;    // index of GameSource
    std::optional<QString> platformGameId;
    std::optional<QString> platformGameSubId;
    std::optional<QString> modRelativePath;
    std::optional<bool> useConfigFile;
    std::optional<std::int64_t> configPathType;
    std::optional<QString> configUrl;
    std::optional<QString> configRelativePath;
    std::optional<std::int64_t> configStateCode;
    std::optional<std::int64_t> modVersion;
    std::optional<std::int64_t> configVersion;
    std::optional<QString> tutorialUrl;
    std::optional<QString> backgroundImageUrl;
    std::optional<QString> coverImageUrl;
    std::optional<bool> prefer3D;
    std::optional<std::int64_t> showTag;

    // Compares every member, id included, so a record taken before put and the same record after
    // it differ when put wrote a fresh id.
    bool operator==(const TavrelGameDao&) const = default;
};

template <>
struct CollectionSchema<TavrelGameDao> {
    static constexpr const char* name = "TavrelGameDao";
    static constexpr std::array<const char*, 1> uniqueKey{"gameId"};
    static const std::vector<PropertyDef<TavrelGameDao>>& properties();
};

}  // namespace tavrel
