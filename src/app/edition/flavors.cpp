#include "edition/flavors.h"

#include "build_hosts.h"
#include "edition/backend_hosts.h"
#include "manager/mod/game_vo.h"

namespace tavrel {

namespace {
const Dimension& dim() { return Dimension::getInstance(); }
bool isFull() { return dim().isFullEdition(); }
QString https(const char* host, const char* path) {
    return QStringLiteral("https://") + QString::fromUtf8(host) + QString::fromUtf8(path);
}
}  // namespace

QString F::selfWindowTitle() {
    // The Windows document and roaming product sub-paths reuse this title, so they change with the
    // product.
    return isFull() ? QStringLiteral("3D Vantoria") : QStringLiteral("TavrelLite");
}
QString F::windowsDocSubPath() { return selfWindowTitle(); }
QString F::windowsRoamingProductSubPath() { return selfWindowTitle(); }
QString F::windowsRoamingBrandSubPath() {
    return dim().brand() == Brand::pelm ? QStringLiteral("pelm") : QStringLiteral("ulvex");
}
QString F::productName() {
    return isFull() ? QStringLiteral("3D Vantoria") : QStringLiteral("3D Kindrel LITE");
}

// The two flags below answer the same, so all three are on only in the full edition.
bool F::canSelectPreferMode() { return isFull(); }
bool F::hasOtaIconInActionBar() { return canSelectPreferMode(); }
bool F::hasAgreementPrivacyPolicy() { return canSelectPreferMode(); }
bool F::copyModOnGameStart() { return true; }
// A corvel-themed build shows neither OTA for other modules nor the video section, whatever its
// product.
bool F::supportOtaForOtherModule() { return isFull() && dim().themeColor() != ThemeColor::corvel; }
bool F::showVideoSection() { return dim().themeColor() != ThemeColor::corvel; }

QString F::trayIconPath() {
    QString path = QStringLiteral("images/");
    path += isFull() ? QStringLiteral("tavrel_icon") : QStringLiteral("tavrel_lite_icon");
    const ThemeColor theme = dim().themeColor();
    // The official theme adds no suffix: a full official build gives "images/tavrel_icon.ico", a
    // lite maruk build "images/tavrel_lite_icon_maruk.ico".
    if (theme != ThemeColor::official) {
        // The suffix is the theme's entry in the array Dimension matches against, so renaming an
        // entry there renames the icon file too.
        const auto name = kThemeColorNames[static_cast<std::size_t>(theme)];
        path += u'_' + QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
    }
    return path + QStringLiteral(".ico");
}

// Only the maruk logos are PNG files, matching logoIsVector, which answers false just for maruk.
QString F::logoAssetPath() {
    const bool full = isFull();
    switch (dim().themeColor()) {
    case ThemeColor::maruk:
        return full ? QStringLiteral("images/logo_full_maruk.png")
                    : QStringLiteral("images/logo_lite_maruk.png");
    case ThemeColor::corvel:
        return full ? QStringLiteral("images/logo_full_corvel.svg")
                    : QStringLiteral("images/logo_lite_corvel.svg");
    case ThemeColor::official:
        break;
    }
    return full ? QStringLiteral("images/logo_full.svg") : QStringLiteral("images/logo_lite.svg");
}

bool F::logoIsVector() { return dim().themeColor() != ThemeColor::maruk; }

QString F::copyRightInfo() {
    return QString::fromUtf8(dim().brand() == Brand::ulvex ? TAVREL_MAKER_COPYRIGHT
                                                           : TAVREL_PARTNER_COPYRIGHT);
}

QString F::privacyUrl() {
    // Brand picks the site: ulvex uses the maker host, the other brand the partner host. Region cn
    // picks the China page, the other region the worldwide page.
    const bool cn = dim().region() == Region::cn;
    if (dim().brand() == Brand::ulvex) {
        return https(TAVREL_MAKER_WEB_HOST,
                     cn ? "/pages/privacy-policy-cn" : "/pages/privacy-policy");
    }
    return https(TAVREL_PARTNER_WEB_HOST,
                 cn ? "/3d_desktop_full_china/privacy.html" : "/3d_desktop_full_ww/privacy.html");
}

QString F::userAgreementUrl() {
    const bool cn = dim().region() == Region::cn;
    if (dim().brand() == Brand::ulvex) {
        return https(TAVREL_MAKER_WEB_HOST, cn ? "/pages/terms-of-use-cn" : "/pages/terms-of-use");
    }
    return https(TAVREL_PARTNER_WEB_HOST,
                 cn ? "/3d_desktop_full_china/EULA.html" : "/3d_desktop_full_ww/EULA.html");
}

QString F::requestModel() {
    const bool full = isFull();
    switch (dim().themeColor()) {
    case ThemeColor::corvel:
        return full ? QStringLiteral("tavrel_3d_corvel_full")
                    : QStringLiteral("tavrel_3d_corvel_lite");
    case ThemeColor::maruk:
        return full ? QStringLiteral("tavrel_3d_maruk_full")
                    : QStringLiteral("tavrel_3d_maruk_lite");
    case ThemeColor::official:
        break;
    }
    return full ? QStringLiteral("tavrel_3d_pelm_full") : QStringLiteral("tavrel_3d_ulvex_lite");
}

// nameA is used for production and test, nameB for beta; test also moves to the test folder.
QString F::_catalogueUrl(const char* nameA, const char* nameB) {
    const char* path = "/kavrenset/release/";
    const char* name = nameA;
    switch (dim().serverEnv()) {
    case ServerEnv::production:
        break;
    case ServerEnv::beta:
        name = nameB;
        break;
    case ServerEnv::test:
        path = "/kavrenset/test/";
        break;
    }
    // A build may configure one host for both regions.
    // NOLINTNEXTLINE(bugprone-branch-clone)
    const QString host = backendHost(dim().region() == Region::cn ? TAVREL_CN_CATALOGUE_HOST
                                                                  : TAVREL_MIRROR_CATALOGUE_HOST);
    return QStringLiteral("https://") + host + QString::fromLatin1(path) +
           QString::fromLatin1(name) + QStringLiteral(".json");
}

QString F::_harvaleDefaultJsonUrl() {
    return _catalogueUrl(TAVREL_PARTNER_CATALOGUE_A, TAVREL_PARTNER_CATALOGUE_B);
}
QString F::_selvaneUlvexJsonUrl() {
    return _catalogueUrl(TAVREL_MAKER_CATALOGUE_A, TAVREL_MAKER_CATALOGUE_B);
}

QString F::defaultModJsonUrl() {
    return dim().brand() == Brand::pelm ? _harvaleDefaultJsonUrl() : _selvaneUlvexJsonUrl();
}

// origin3D games always show. Otherwise the full edition shows a game when exactly one of
// "platform is plorix" and "tag equals 1" holds. The lite edition shows it when both or neither
// hold.
bool F::supportGameShow(GameType gameType, GamePlatformType platform, std::optional<int> showTag) {
    if (gameType == GameType::origin3D) return true;
    const bool w = platform == GamePlatformType::plorix;
    const bool t = showTag.has_value() && *showTag == 1;
    // Example: plorix with tag 1 makes w and t both true, so the game is hidden in the full
    // edition and shown in lite. A missing tag counts as t false.
    return isFull() ? (w != t) : (w == t);
}

bool F::supportGameShow(const GameVO& game) {
    // A tag outside the int range is not 1 either.
    std::optional<int> tag;
    // An absent tag stays absent; a present one is reduced to 1 or 0 before the int overload
    // compares it.
    if (game.showTag) tag = *game.showTag == 1 ? 1 : 0;
    return supportGameShow(game.gameType, game.platform, tag);
}

// Each entry pairs a language code with that language, an empty second field and one country.
std::map<QString, AppLocale> F::forceFallbackLocale() {
    return {
        {QStringLiteral("en"), {QStringLiteral("en"), {}, QStringLiteral("US")}},
        {QStringLiteral("de"), {QStringLiteral("de"), {}, QStringLiteral("DE")}},
        {QStringLiteral("es"), {QStringLiteral("es"), {}, QStringLiteral("ES")}},
        {QStringLiteral("fr"), {QStringLiteral("fr"), {}, QStringLiteral("FR")}},
        {QStringLiteral("ja"), {QStringLiteral("ja"), {}, QStringLiteral("JP")}},
        {QStringLiteral("ko"), {QStringLiteral("ko"), {}, QStringLiteral("KR")}},
        {QStringLiteral("zh"), {QStringLiteral("zh"), {}, QStringLiteral("CN")}},
    };
}

}  // namespace tavrel
