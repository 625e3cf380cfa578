#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "manager/database/dao/local_app.h"
#include "utils/struct/game_enums.h"

namespace tavrel {

// The view record of one game on the game screens: a catalogue game with its states, or an
// installed game that the catalogue lacks. Built whole and never changed.
struct GameVO {
    bool isSupport = false;
    std::int64_t gameId = -1;
    QString gameName;
    std::optional<QString> platformGameId;
    std::optional<QString> platformGameSubId;
    GamePlatformType platform = GamePlatformType::unknown;
    GameSource gameSource = GameSource::unknown;
    GameType gameType = GameType::unknown;
    std::optional<std::int64_t> modVersion;
    std::optional<std::int64_t> installedModVersion;
    bool useConfigFile = false;
    std::optional<std::int64_t> configStateCode;
    TavrelState tavrelState = TavrelState::appNotInstall;
    ConfigState configState = ConfigState::needNotConfig;
    std::optional<QString> localAppId;
    std::optional<QString> tutorialUrl;
    std::optional<QString> launchCmd;
    std::optional<QString> backgroundImage;
    std::optional<QString> coverImage;
    std::int64_t addTime = -1;
    std::optional<QString> iconPath;
    std::optional<PreferMode> preferMode;
    std::optional<QString> exeBaseName;
    std::optional<std::int64_t> showTag;

    bool operator==(const GameVO&) const = default;
};

struct NotSupportAppExt {
    // The view record of an installed game that no catalogue game matches.
    static GameVO notSupportToVO(const LocalApp& app);
};

// Display texts of the states in the current language.
struct TavrelStateExt {
    static QString stateName(TavrelState state);
};
struct ConfigStateExt {
    static QString stateName(ConfigState state);
};

}  // namespace tavrel
