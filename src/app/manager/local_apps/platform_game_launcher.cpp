#include "manager/local_apps/platform_game_launcher.h"

#include "build_hosts.h"
#include "manager/local_apps/game_file_names.h"
#include "utils/log/xlog.h"
#include "utils/windows_api.h"

namespace tavrel {

namespace {
const QString kTag = QStringLiteral("PlatformGameLauncher");

QCoro::Task<bool> refuse(const QString& what, const QString& id) {
    TdLog::w(kTag, QStringLiteral("invalid ") + what + QStringLiteral(" \"") + id +
                       QStringLiteral("\", nothing opened"));
    co_return false;
}
}  // namespace

QString PlatformGameLauncher::steamWebStore() {
    return QStringLiteral("https://") + QStringLiteral(TAVREL_STEAM_STORE_HOST);
}
QString PlatformGameLauncher::epicWebStore() {
    return QStringLiteral("https://") + QStringLiteral(TAVREL_EPIC_STORE_HOST);
}
QString PlatformGameLauncher::plorixWebStore() {
    return QStringLiteral("https://") + QStringLiteral(TAVREL_PLORIX_STORE_HOST);
}

QCoro::Task<bool> PlatformGameLauncher::launchSteamShop(QString appId) {
    if (!game_names::isAsciiDigits(appId))
        co_return co_await refuse(QStringLiteral("Steam app id"), appId);
    co_return co_await WindowsAPI::launchApp(
        WindowsAPI::isSteamInstalled() ? QStringLiteral("steam://store/") + appId
                                       : steamWebStore() + QStringLiteral("/app/") + appId);
}

QCoro::Task<bool> PlatformGameLauncher::launchEpicShop(QString slug) {
    if (!game_names::isStoreSlug(slug))
        co_return co_await refuse(QStringLiteral("Epic store slug"), slug);
    co_return co_await WindowsAPI::launchApp(
        WindowsAPI::isEpicInstalled()
            ? QStringLiteral("com.epicgames.launcher://store/product/") + slug
            : epicWebStore() + QStringLiteral("/store/product/") + slug);
}

QCoro::Task<bool> PlatformGameLauncher::launchPlorixShop(QString gameId) {
    if (!game_names::isAsciiDigits(gameId))
        co_return co_await refuse(QStringLiteral("Plorix game id"), gameId);
    co_return co_await WindowsAPI::launchApp(
        WindowsAPI::isPlorixInstalled()
            ? QStringLiteral("plorix://action=StartFor&game_id=") + gameId
            : plorixWebStore() + QStringLiteral("/store/") + gameId);
}

}  // namespace tavrel
