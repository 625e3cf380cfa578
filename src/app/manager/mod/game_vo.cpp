/*
 * Builds the view record of an installed game that the catalogue lacks, and gives each mod state
 * and config state its display text in the current language, taken from S::current.
 */
#include "manager/mod/game_vo.h"

#include "generated/l10n.h"
#include "manager/local_apps/windows_apps_interface.h"

namespace tavrel {

// The record is marked unsupported with gameId -1, no source or type, and fixed not-installed
// states. The app id fills both platformGameId and localAppId.
GameVO NotSupportAppExt::notSupportToVO(const LocalApp& app) {
    GameVO vo;
    vo.isSupport = false;
    vo.gameId = -1;
    vo.gameName = LocalAppExt::shownName(app);  // a view: the text the name stands for
    vo.platformGameId = app.appId;
    vo.platformGameSubId = QString();
    vo.platform = gamePlatformOfLocalApp(app.platformType);
    vo.gameSource = GameSource::unknown;
    vo.gameType = GameType::unknown;
    vo.useConfigFile = false;
    vo.tavrelState = TavrelState::tavrelNotInstall;
    vo.configState = ConfigState::notInstall;
    vo.localAppId = app.appId;
    vo.launchCmd = app.launchCmd;
    vo.backgroundImage = app.bgImageUri;
    vo.coverImage = app.imageUri;
    vo.addTime = app.addTimeMillis.value_or(-1);
    vo.iconPath = app.iconPath;
    vo.exeBaseName = app.exeBaseName;
    vo.showTag = 0;
    return vo;
}

// appNotInstall and tavrelNotInstall share one text.
QString TavrelStateExt::stateName(TavrelState state) {
    const S& s = S::current;
    switch (state) {
    case TavrelState::appNotInstall:
    case TavrelState::tavrelNotInstall:
        return s.str_not_installed();
    case TavrelState::tavrelInstalling:
        return s.str_installing();
    case TavrelState::tavrelInstalled:
        return s.str_installed();
    case TavrelState::tavrelReinstalling:
        return s.str_reinstalling();
    case TavrelState::tavrelNeedUpdate:
        return s.str_click_to_update();
    case TavrelState::tavrelUpdating:
        return s.str_updating();
    }
    // Reached only for a value outside the listed cases, and gives an empty text.
    return {};
}

QString ConfigStateExt::stateName(ConfigState state) {
    const S& s = S::current;
    switch (state) {
    case ConfigState::needNotConfig:
        return s.str_no_config_needed();
    case ConfigState::manualInstall:
        return s.str_manual_config_needed();
    case ConfigState::notInstall:
        return s.str_not_configured();
    case ConfigState::installing:
        return s.str_configuring();
    case ConfigState::installed:
        return s.str_auto_config_completed();
    case ConfigState::configError:
        return s.str_auto_config_failed();
    case ConfigState::needUpdate:
        return s.str_updatable_config();
    case ConfigState::updating:
        return s.str_updating_config();
    case ConfigState::reinstalling:
        return s.str_reconfiguring();
    }
    // As with the mod states, a value outside the listed cases gives an empty text.
    return {};
}

}  // namespace tavrel
