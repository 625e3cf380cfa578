#pragma once

#include <QString>
#include <map>
#include <optional>

#include "edition/dimension.h"
#include "utils/struct/app_locale.h"
#include "utils/struct/game_enums.h"

namespace tavrel {

struct GameVO;

// Every edition-dependent value, derived from Dimension at each call. The logo picture is
// drawn by the screens from logoAssetPath().
class F {
public:
    F() = delete;

    static QString selfWindowTitle();
    static QString windowsDocSubPath();
    static QString windowsRoamingProductSubPath();
    static QString windowsRoamingBrandSubPath();
    static QString productName();

    static bool canSelectPreferMode();
    static bool hasOtaIconInActionBar();
    static bool hasAgreementPrivacyPolicy();
    static bool copyModOnGameStart();
    static bool supportOtaForOtherModule();
    static bool showVideoSection();

    static QString trayIconPath();
    static QString logoAssetPath();
    static bool logoIsVector();
    static QString copyRightInfo();
    static QString privacyUrl();
    static QString userAgreementUrl();
    static QString requestModel();
    static QString defaultModJsonUrl();

    // Whether this edition's game list shows a catalogue game.
    static bool supportGameShow(GameType gameType, GamePlatformType platform,
                                std::optional<int> showTag);
    static bool supportGameShow(const GameVO& game);

    // Language code to the supported locale of that language; a new map at each call.
    static std::map<QString, AppLocale> forceFallbackLocale();

private:
    static QString _harvaleDefaultJsonUrl();
    static QString _selvaneUlvexJsonUrl();
    static QString _catalogueUrl(const char* nameA, const char* nameB);
};

}  // namespace tavrel
