/*
 * Opens a game's store page for Steam, Epic or Plorix. It uses the launcher's own URI scheme when
 * WindowsAPI reports that launcher as installed, and the web store otherwise. Each id is checked
 * first, so only ASCII digits or a lowercase slug can reach the address; a refused id is logged
 * and gives a task that returns false without opening anything. All three paths end in open, which
 * awaits WindowsAPI::launchApp.
 */
#include "manager/local_apps/platform_game_launcher.h"

#include "build_hosts.h"
#include "manager/local_apps/game_file_names.h"
#include "utils/log/xlog.h"
#include "utils/windows_api.h"

namespace tavrel {

namespace {
const QString kTag = QStringLiteral("PlatformGameLauncher");

void refuse(const QString& what, const QString& id) {
    TdLog::w(kTag, QStringLiteral("invalid ") + what + QStringLiteral(" \"") + id +
                       QStringLiteral("\", nothing opened"));
}

// Named locals only: temporaries inside a co_await expression are not safe with every
// compiler this code is built with.
QCoro::Task<bool> open(QString address) {
    const bool ok = co_await WindowsAPI::launchApp(address);
    co_return ok;
}
}  // namespace

QString PlatformGameLauncher::steamWebStore() {
    // The host comes from a build-time macro; only the scheme is added here.
    return QStringLiteral("https://") + QStringLiteral(TAVREL_STEAM_STORE_HOST);
}
QString PlatformGameLauncher::epicWebStore() {
    return QStringLiteral("https://") + QStringLiteral(TAVREL_EPIC_STORE_HOST);
}
QString PlatformGameLauncher::plorixWebStore() {
    return QStringLiteral("https://") + QStringLiteral(TAVREL_PLORIX_STORE_HOST);
}

QCoro::Task<bool> PlatformGameLauncher::launchSteamShop(QString appId) {
    if (!game_names::isAsciiDigits(appId)) {
        refuse(QStringLiteral("Steam app id"), appId);
        // A task that returns false at once, so callers await the same type on both paths.
        return []() -> QCoro::Task<bool> { co_return false; }();
    }
    return open(WindowsAPI::isSteamInstalled() ? QStringLiteral("steam://store/") + appId
                                               : steamWebStore() + QStringLiteral("/app/") + appId);
}

QCoro::Task<bool> PlatformGameLauncher::launchEpicShop(QString slug) {
    if (!game_names::isStoreSlug(slug)) {
        refuse(QStringLiteral("Epic store slug"), slug);
        return []() -> QCoro::Task<bool> { co_return false; }();
    }
    return open(WindowsAPI::isEpicInstalled()
                    ? QStringLiteral("com.epicgames.launcher://store/product/") + slug
                    : epicWebStore() + QStringLiteral("/store/product/") + slug);
}

QCoro::Task<bool> PlatformGameLauncher::launchPlorixShop(QString gameId) {
    if (!game_names::isAsciiDigits(gameId)) {
        refuse(QStringLiteral("Plorix game id"), gameId);
        return []() -> QCoro::Task<bool> { co_return false; }();
    }
    return open(WindowsAPI::isPlorixInstalled()
                    ? QStringLiteral("plorix://action=StartFor&game_id=") + gameId
                    : plorixWebStore() + QStringLiteral("/store/") + gameId);
}

}  // namespace tavrel
