#pragma once

#include <cstdint>
#include <string_view>

namespace tavrel {

// The index of a platform type is the catalogue's platform number.
enum class GamePlatformType { unknown, steam, plorix, epic };
enum class GameType { unknown, mod3D, origin3D };
enum class GameSource { unknown, official, third };
enum class PreferMode { mode2D, mode3D };

// The screens compare the indices of these two: keep the order.
enum class TavrelState {
    appNotInstall,
    tavrelNotInstall,
    tavrelInstalling,
    tavrelInstalled,
    tavrelReinstalling,
    tavrelNeedUpdate,
    tavrelUpdating
};
enum class ConfigState {
    needNotConfig,
    manualInstall,
    notInstall,
    installing,
    installed,
    configError,
    needUpdate,
    updating,
    reinstalling
};

// Numbers from outside (catalogue, stored records) become enum values only through these:
// a number that names no value reads as `unknown`, so no out-of-range value ever exists.
constexpr GamePlatformType gamePlatformTypeOf(std::int64_t n) {
    return n >= 1 && n <= 3 ? static_cast<GamePlatformType>(n) : GamePlatformType::unknown;
}
constexpr GameType gameTypeOf(std::int64_t n) {
    return n >= 1 && n <= 2 ? static_cast<GameType>(n) : GameType::unknown;
}
constexpr GameSource gameSourceOf(std::int64_t n) {
    return n >= 1 && n <= 2 ? static_cast<GameSource>(n) : GameSource::unknown;
}

template <class E>
constexpr std::int64_t indexOf(E e) {
    return static_cast<std::int64_t>(e);
}

// Installed games number their launcher (LocalApp.platformType: 3 Steam, 4 Epic Games,
// 5 Plorix) differently from the catalogue. This is the one correspondence between the two;
// every other launcher type (1 a local executable, ...) has no catalogue platform.
constexpr GamePlatformType gamePlatformOfLocalApp(std::int64_t localPlatformType) {
    switch (localPlatformType) {
    case 3:
        return GamePlatformType::steam;
    case 4:
        return GamePlatformType::epic;
    case 5:
        return GamePlatformType::plorix;
    default:
        return GamePlatformType::unknown;
    }
}

// Printed forms: the type name, a point and the value name ("GamePlatformType.steam").
constexpr std::string_view enumName(GamePlatformType v) {
    constexpr std::string_view names[] = {"GamePlatformType.unknown", "GamePlatformType.steam",
                                          "GamePlatformType.plorix", "GamePlatformType.epic"};
    return names[static_cast<int>(v)];
}
constexpr std::string_view enumName(GameType v) {
    constexpr std::string_view names[] = {"GameType.unknown", "GameType.mod3D",
                                          "GameType.origin3D"};
    return names[static_cast<int>(v)];
}
constexpr std::string_view enumName(GameSource v) {
    constexpr std::string_view names[] = {"GameSource.unknown", "GameSource.official",
                                          "GameSource.third"};
    return names[static_cast<int>(v)];
}
constexpr std::string_view enumName(PreferMode v) {
    constexpr std::string_view names[] = {"PreferMode.mode2D", "PreferMode.mode3D"};
    return names[static_cast<int>(v)];
}
constexpr std::string_view enumName(TavrelState v) {
    constexpr std::string_view names[] = {
        "TavrelState.appNotInstall",      "TavrelState.tavrelNotInstall",
        "TavrelState.tavrelInstalling",   "TavrelState.tavrelInstalled",
        "TavrelState.tavrelReinstalling", "TavrelState.tavrelNeedUpdate",
        "TavrelState.tavrelUpdating"};
    return names[static_cast<int>(v)];
}
constexpr std::string_view enumName(ConfigState v) {
    constexpr std::string_view names[] = {
        "ConfigState.needNotConfig", "ConfigState.manualInstall", "ConfigState.notInstall",
        "ConfigState.installing",    "ConfigState.installed",     "ConfigState.configError",
        "ConfigState.needUpdate",    "ConfigState.updating",      "ConfigState.reinstalling"};
    return names[static_cast<int>(v)];
}

}  // namespace tavrel
