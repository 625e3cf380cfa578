/*
 * Maps a game record to what the blocks show: status variant, whether launch is enabled, the
 * normal status line, info layout, mod label, config chip, state tip, store id and which links
 * appear. Every function is a plain function of its arguments. Texts are returned as accessors,
 * which `blockText` later reads in the current language.
 */
#include "ui/page/game/game_block_rules.h"

namespace tavrel::GameBlockRules {

// Checks run in this order: unsupported, native 3D (installed or not only), the mod's own state,
// then the config state. Example: a mod with `tavrelInstalled` and config `updating` gives
// `installing`.
StatusVariant statusVariantOf(const GameVO& game) {
    if (!game.isSupport) return StatusVariant::notSupported;
    if (game.gameType == GameType::origin3D) {
        return game.tavrelState == TavrelState::appNotInstall ? StatusVariant::notInstalled
                                                              : StatusVariant::launchOnly;
    }
    switch (game.tavrelState) {
    case TavrelState::appNotInstall:
        return StatusVariant::notInstalled;
    case TavrelState::tavrelNotInstall:
        return StatusVariant::install;
    case TavrelState::tavrelInstalling:
    case TavrelState::tavrelUpdating:
    case TavrelState::tavrelReinstalling:
        return StatusVariant::installing;
    default:
        break;
    }
    switch (game.configState) {
    case ConfigState::updating:
    case ConfigState::installing:
    case ConfigState::reinstalling:
        return StatusVariant::installing;
    default:
        return StatusVariant::normal;
    }
}

bool launchEnabledInNormal(const GameVO& game, bool needsAttention) {
    const bool in2D = game.preferMode == PreferMode::mode2D;
    // 2D launches are always enabled, even with a placement needing attention.
    if (in2D) return true;
    if (needsAttention) return false;
    return game.configState != ConfigState::configError &&
           game.configState != ConfigState::notInstall;
}

// Among the update texts, both updates beat a mod update, which beats a config update, which beats
// a config error. Attention then replaces the text and colour but keeps the mark. Example: a mod
// update with reason `notPlaced` gives the not-placed text in red with the mark on.
NormalStatus normalStatusOf(const GameVO& game, bool needsAttention, PlacementAttention why) {
    const bool modUpdate = game.tavrelState == TavrelState::tavrelNeedUpdate;
    const bool configUpdate = game.configState == ConfigState::needUpdate;
    // The default is the ready text in white with no mark.
    NormalStatus s{&S::str_ready_3d, false, 0xFFFFFFFF};
    if (modUpdate && configUpdate) {
        s = {&S::str_updatable_3d_quality, true, 0xFFFFFFFF};
    } else if (modUpdate) {
        s = {&S::str_updatable_3d_component, true, 0xFFFFFFFF};
    } else if (configUpdate) {
        s = {&S::str_updatable_quality, true, 0xFFFFFFFF};
    } else if (game.configState == ConfigState::configError) {
        s = {&S::str_quality_not_completed, false, 0xFFFFFFFF};
    }
    // The placement problem outranks the texts above: the update mark stays, the text tells
    // what keeps the game from 3D.
    if (needsAttention) {
        // Any reason other than `notChecked` and `notPlaced` gets the general attention text.
        s.text = why == PlacementAttention::notChecked  ? &S::str_placement_not_checked
                 : why == PlacementAttention::notPlaced ? &S::str_placement_not_placed
                                                        : &S::str_placement_needs_attention;
        s.color = kRed;
    }
    return s;
}

InfoLayout infoLayoutOf(const GameVO& game) {
    if (!game.isSupport) return InfoLayout::none;
    switch (game.gameType) {
    case GameType::mod3D:
        return InfoLayout::mod;
    case GameType::origin3D:
        return InfoLayout::native;
    default:
        // Supported games of other types get only a divider.
        return InfoLayout::dividerOnly;
    }
}

ModLabel modLabelOf(TavrelState state) {
    switch (state) {
    case TavrelState::appNotInstall:
    case TavrelState::tavrelNotInstall:
        return {&S::str_not_installed, kRed, false, false};
    case TavrelState::tavrelInstalling:
        return {&S::str_installing, kCyan, true, false};
    case TavrelState::tavrelInstalled:
        return {&S::str_installed, 0, false, false};
    case TavrelState::tavrelReinstalling:
        return {&S::str_reinstalling, kCyan, true, false};
    case TavrelState::tavrelNeedUpdate:
        return {&S::str_click_to_update, 0, false, true};
    case TavrelState::tavrelUpdating:
        return {&S::str_updating, kCyan, true, false};
    }
    // A value outside the listed states falls back to the not-installed label.
    return {&S::str_not_installed, kRed, false, false};
}

bool showsReinstallMod(TavrelState state) { return indexOf(state) >= 3; }

// True for configured states and those on their way to a new config; false for no-config, manual,
// not installed and first install.
bool showsReinstallConfig(ConfigState state) {
    switch (state) {
    case ConfigState::installed:
    case ConfigState::configError:
    case ConfigState::needUpdate:
    case ConfigState::updating:
    case ConfigState::reinstalling:
        return true;
    default:
        return false;
    }
}

namespace {
// One text per config state; a value outside them falls back to the no-config text.
Text configStateText(ConfigState state) {
    switch (state) {
    case ConfigState::needNotConfig:
        return &S::str_no_config_needed;
    case ConfigState::manualInstall:
        return &S::str_manual_config_needed;
    case ConfigState::notInstall:
        return &S::str_not_configured;
    case ConfigState::installing:
        return &S::str_configuring;
    case ConfigState::installed:
        return &S::str_auto_config_completed;
    case ConfigState::configError:
        return &S::str_auto_config_failed;
    case ConfigState::needUpdate:
        return &S::str_updatable_config;
    case ConfigState::updating:
        return &S::str_updating_config;
    case ConfigState::reinstalling:
        return &S::str_reconfiguring;
    }
    return &S::str_no_config_needed;
}
}  // namespace

ConfigChip configChipOf(const GameVO& game) {
    using C = ConfigChip::IconColouring;
    // Native 3D games show their own chip whatever the config state.
    if (game.gameType == GameType::origin3D)
        return {&S::str_native_3d, kWhite60, false, QString(), C::asIs, false};
    const Text text = configStateText(game.configState);
    switch (game.configState) {
    case ConfigState::needNotConfig:
    case ConfigState::manualInstall:
        return {text, kWhite60, false, QString(), C::asIs, false};
    case ConfigState::notInstall:
        return {text,    kWhite60, false, QStringLiteral("images/ic_check_error_2.svg"),
                C::asIs, false};
    case ConfigState::installing:
    case ConfigState::updating:
    case ConfigState::reinstalling:
        // The three in-progress states share the cyan refresh icon, drawn tinted.
        return {text, kCyan, false, QStringLiteral("images/ic_refresh.svg"), C::tint, false};
    case ConfigState::installed:
        return {text, 0, true, QStringLiteral("images/ic_check.svg"), C::brand, false};
    case ConfigState::needUpdate:
        // Only a needed update sets the last field, and it has no icon.
        return {text, 0, true, QString(), C::asIs, true};
    case ConfigState::configError:
        return {text, kRed, false, QStringLiteral("images/ic_check_error.svg"), C::asIs, false};
    }
    return {text, kWhite60, false, QString(), C::asIs, false};
}

bool hasStateTip(const GameVO& game) {
    // Reads the config state only; native 3D tips come from `stateTipOf`.
    switch (game.configState) {
    case ConfigState::needNotConfig:
    case ConfigState::manualInstall:
    case ConfigState::installed:
    case ConfigState::needUpdate:
        return true;
    case ConfigState::configError:
        // A config error has a tip only with a non-empty tutorial URL.
        return game.tutorialUrl && !game.tutorialUrl->isEmpty();
    default:
        return false;
    }
}

// No code, or one outside 1 to 4, gives no text. Example: code 3 gives
// `str_config_download_failed`.
std::optional<Text> configErrorText(std::optional<std::int64_t> code) {
    if (!code) return std::nullopt;
    switch (*code) {
    case 1:
        return &S::str_config_error;
    case 2:
        return &S::str_target_dir_error;
    case 3:
        return &S::str_config_download_failed;
    case 4:
        return &S::str_copy_failed;
    default:
        return std::nullopt;
    }
}

StateTip stateTipOf(const GameVO& game) {
    if (game.gameType == GameType::origin3D)
        return {&S::str_origin_3d_config_tips, &S::str_starting_method, true};
    switch (game.configState) {
    case ConfigState::installed:
        return {&S::str_auto_quality_config, std::nullopt, false};
    case ConfigState::needUpdate:
        return {&S::str_config_update_needed, std::nullopt, false};
    case ConfigState::manualInstall:
        return {std::nullopt, &S::str_manual_config, false};
    case ConfigState::needNotConfig:
        return {&S::str_default_settings, std::nullopt, false};
    case ConfigState::configError:
        // An unknown error code leaves the tip's text empty but still offers the solutions link.
        return {configErrorText(game.configStateCode), &S::str_view_solutions, true};
    default:
        // Other states, the in-progress ones included, get an empty tip.
        return {};
    }
}

std::optional<QString> storeIdOf(const GameVO& game) {
    // An empty string counts the same as a missing id.
    const auto given = [](const std::optional<QString>& s) { return s && !s->isEmpty(); };
    switch (game.platform) {
    case GamePlatformType::steam:
    case GamePlatformType::plorix:
        if (given(game.platformGameId)) return game.platformGameId;
        return std::nullopt;
    case GamePlatformType::epic:
        // Epic needs both ids and answers with the sub id. Example: an id with an empty sub id
        // gives none, and the store button's tap opens nothing.
        if (given(game.platformGameId) && given(game.platformGameSubId))
            return game.platformGameSubId;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

bool showsUninstall(TavrelState state) { return indexOf(state) >= 3; }

bool uninstallInert(TavrelState state) {
    // Only these two states make the shown uninstall link do nothing.
    return state == TavrelState::tavrelReinstalling || state == TavrelState::tavrelUpdating;
}

}  // namespace tavrel::GameBlockRules
