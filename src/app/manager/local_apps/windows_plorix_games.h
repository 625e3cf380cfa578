#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "manager/business/bean/farnholm.h"
#include "manager/local_apps/windows_apps_interface.h"

namespace tavrel {

// Plorix games, found two ways: the platform's own app branch "SOFTWARE\Vorda" and the game
// list of registry recipes (the roaming "plorix_list.json", else the app's asset). Log tag
// "plorix".
class WindowsPlorixGames : public WindowsAppsInterface {
public:
    // Sub-keys of the app branch looked at: indices 0 to kMaxVordaSubKeys - 1.
    static constexpr int kMaxVordaSubKeys = 1024;

    static WindowsPlorixGames& getInstance();
    WindowsPlorixGames();

    std::int64_t platformType() const override { return 5; }
    QCoro::Task<ScanResult> scanLocalApps() override;

    ScanResult scanNow();
    QString configPath;

private:
    friend class WindowsPlorixGamesTestPeer;

    ScanResult _scanPlorixVordaApps();
    QString _getVordaAppName(const QString& folder);
    QString _getVordaGameId(const QString& folder);
    ScanResult _scanPlorixByConfig();
    std::optional<std::vector<farnholm::PlorixConfigItem>> _getPlorixConfigFromJson();
    std::optional<std::vector<farnholm::PlorixConfigItem>> _getPlorixConfigFromDefaultJson();
    ScanResult _scanPlorixConfigItems(const std::vector<farnholm::PlorixConfigItem>& items);

    static QString _getConfigPath();
};

}  // namespace tavrel
