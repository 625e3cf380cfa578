/*
 * Builds GameVO records for the game block tests. The constructor fills one complete default
 * record, and each chained setter overwrites only its own fields and returns the builder. The
 * conversion operator copies the record out, so a chain can be passed directly wherever a GameVO
 * is expected.
 */
#pragma once

// A small builder of view records for the game blocks' tests: a supported mod game,
// installed and configured, in 3D, unless a case says otherwise.
#include <QString>
#include <optional>

#include "manager/mod/game_vo.h"

namespace tavrel::test {

struct GameVOBuilder {
    GameVO vo;

    // The default is a supported Steam mod game with Tavrel and its config both installed and 3D
    // preferred. platformGameId and localAppId hold the same value, which also appears in the
    // launch command.
    GameVOBuilder() {
        vo.isSupport = true;
        vo.gameId = 1;
        vo.gameName = QStringLiteral("Game 1");
        vo.platform = GamePlatformType::steam;
        vo.platformGameId = QStringLiteral("101");
        vo.localAppId = QStringLiteral("101");
        vo.gameType = GameType::mod3D;
        vo.gameSource = GameSource::official;
        vo.tavrelState = TavrelState::tavrelInstalled;
        vo.configState = ConfigState::installed;
        vo.preferMode = PreferMode::mode3D;
        vo.launchCmd = QStringLiteral("steam://rungameid/101");
    }
    GameVOBuilder& id(std::int64_t v) {
        vo.gameId = v;
        return *this;
    }
    GameVOBuilder& supported(bool v) {
        vo.isSupport = v;
        return *this;
    }
    GameVOBuilder& type(GameType v) {
        vo.gameType = v;
        return *this;
    }
    GameVOBuilder& state(TavrelState v) {
        vo.tavrelState = v;
        return *this;
    }
    // Calling this with only a state resets configStateCode to empty, so a code from an earlier
    // call does not carry over.
    GameVOBuilder& config(ConfigState v, std::optional<std::int64_t> code = std::nullopt) {
        vo.configState = v;
        vo.configStateCode = code;
        return *this;
    }
    GameVOBuilder& prefer(std::optional<PreferMode> v) {
        vo.preferMode = v;
        return *this;
    }
    GameVOBuilder& tutorial(const std::optional<QString>& v) {
        vo.tutorialUrl = v;
        return *this;
    }
    // All three platform fields are overwritten together, so leaving out subId clears any earlier
    // sub id.
    GameVOBuilder& platform(GamePlatformType p, const std::optional<QString>& id,
                            const std::optional<QString>& subId = std::nullopt) {
        vo.platform = p;
        vo.platformGameId = id;
        vo.platformGameSubId = subId;
        return *this;
    }
    GameVOBuilder& localApp(const std::optional<QString>& v) {
        vo.localAppId = v;
        return *this;
    }
    GameVOBuilder& name(const QString& v) {
        vo.gameName = v;
        return *this;
    }
    operator GameVO() const { return vo; }
};

}  // namespace tavrel::test
