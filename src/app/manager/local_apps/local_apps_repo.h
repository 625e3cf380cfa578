#pragma once

#include <QCoroTask>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "manager/base_async_mgr.h"
#include "manager/database/database_mgr.h"
#include "manager/local_apps/windows_apps_interface.h"
#include "manager/local_apps/windows_game_config_image_helper.h"
#include "utils/async/single_flight.h"
#include "utils/observable.h"

namespace tavrel {

// The twelve fields whose change makes a scan count as changed, compared exactly.
struct WindowsInfoKey {
    std::optional<QString> appName, appId, imageUri, bgImageUri, headerImageUri, iconPath;
    std::optional<bool> smallIcon;
    std::optional<QString> installPath, launchCmd, launchParams, uninstallCmd;
    std::optional<bool> use3D;

    auto tie() const {
        return std::tie(appName, appId, imageUri, bgImageUri, headerImageUri, iconPath, smallIcon,
                        installPath, launchCmd, launchParams, uninstallCmd, use3D);
    }
    bool operator==(const WindowsInfoKey& o) const { return tie() == o.tie(); }
    bool operator<(const WindowsInfoKey& o) const { return tie() < o.tie(); }
};

namespace LocalAppExt {
WindowsInfoKey windowsInfoHashKey(const LocalApp& app);
}  // namespace LocalAppExt

// Finds the games installed on the machine and keeps the LocalApp table in line with them;
// the only writer of that table. UI thread only.
class LocalAppsRepo : public BaseAsyncMgr {
public:
    struct Deps {
        DatabaseManager* databaseManager = nullptr;
        BaseAsyncMgr* environment = nullptr;  // waited for before the first scan
        // In scan order: the default source, then the launchers.
        std::vector<WindowsAppsInterface*> sources;
        std::function<std::int64_t()> nowMs;  // milliseconds since the epoch
        std::function<std::unique_ptr<WindowsGameConfigImageHelper>(LocalAppsRepo&)>
            makeConfigImageHelper;
    };

    static LocalAppsRepo& getInstance();
    explicit LocalAppsRepo(Deps deps);

    QString className() const override { return QStringLiteral("LocalAppsRepo"); }

    // The records of the last scan that counted as changed (completed in place by the merges).
    Observable<LocalAppList> windowsPlatformGames{emptyList()};
    // Every row, ascending id.
    Observable<LocalAppList> allApps{emptyList()};
    // The rows with `select` true, newest addTimeMillis first.
    Observable<LocalAppList> selectedApps{emptyList()};

    // One rescan at a time: a call during a run waits for it and for one more run that
    // serves every caller that came meanwhile.
    QCoro::Task<bool> loadingAll();
    QCoro::Task<bool> loadAllApps();
    QCoro::Task<ScannedGames> scanWindowsPlatformGamesAsync();
    // Merges the scan into the table; the rows the scan could not look at are kept.
    QCoro::Task<> compareWithDB(ScannedGames scan, bool syncWindowsConfigImage = false);
    QCoro::Task<> loadFromDB();
    // The first listed record of that game (its id on that launcher), or none.
    LocalAppPtr findSelectedAppById(const QString& appId, std::int64_t platformType) const;
    // Clears the stored 3D choice of the row of the record's game (no row, no write).
    QCoro::Task<> setWindowsLocalGameUse3D(LocalApp app);

    // Whether `list` is still the current scan (the very list, not an equal one).
    bool isCurrentScan(const LocalAppList& list) const {
        return windowsPlatformGames.value() == list;
    }
    // The art fetch's merge of `scan`: skipped (false) when a newer scan replaced it.
    QCoro::Task<bool> mergeFetchedArt(ScannedGames scan);

    WindowsGameConfigImageHelper& configImageHelper() { return *_configImageHelper; }

protected:
    QCoro::Task<> initInternal() override;

private:
    QCoro::Task<bool> _loadingAllOnce();
    static bool _isLocalAppUninstalled(const std::optional<QString>& path);
    static LocalAppList emptyList() { return std::make_shared<const std::vector<LocalAppPtr>>(); }
    QCoro::Task<> _checkLocalAppsUninstalled();
    QCoro::Task<bool> _loadWindowsDefaultGames();
    ObjectDatabase& db() const { return _deps.databaseManager->database(); }

    Deps _deps;
    std::unique_ptr<WindowsGameConfigImageHelper> _configImageHelper;
    std::set<std::int64_t> _scanUnfinished;                            // of windowsPlatformGames
    std::map<std::int64_t, std::vector<QString>> _scanSkippedFolders;  // the same
    // The keys of a scan's list as the scan made them, before the merges completed it in
    // place; used while that list is windowsPlatformGames.
    std::pair<LocalAppList, std::set<WindowsInfoKey>> _scanKeys;
    // A scan counted as changed whose merge and reload have not both succeeded yet: the next
    // scan counts as changed whatever it holds.
    bool _mergePending = false;
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
    SingleFlight<bool> _loadingFlight{[this] { return _loadingAllOnce(); }, false};
};

}  // namespace tavrel
