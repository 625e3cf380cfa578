#pragma once

#include <QHash>
#include <QString>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "manager/local_apps/windows_apps_interface.h"
#include "utils/file_utils.h"

namespace tavrel {

// Epic Games titles: the launcher's installation list paired with its manifest files, and
// each game's executable icon written as an ICO file into the own "epic" folder. Log tag
// "epic".
class WindowsEpicGames : public WindowsAppsInterface {
public:
    static WindowsEpicGames& getInstance();
    explicit WindowsEpicGames(std::function<std::int64_t()> nowMs = {});

    std::int64_t platformType() const override { return 4; }
    QCoro::Task<ScanResult> scanLocalApps() override;

    ScanResult scanNow();

    QString manifestDir;
    QString installedDatPath;
    std::set<QString> usedManifests;  // paths claimed in the current scan
    // The steps the last scan's manifest lookups took: one per lookup and one per candidate
    // passed, so at most the entries plus the candidates.
    std::size_t lastScanWalkSteps() const { return _walkSteps; }

private:
    bool _initGameListData();
    ScanResult _parseLauncherInstalledDat(const QString& path);

    // One manifest file of the listing, parsed on first use within a scan.
    // Its implicit moves move only a json object and texts, which do not throw.
    // NOLINTNEXTLINE(bugprone-exception-escape)
    struct Manifest {
        FolderEntry entry;
        bool parsed = false;
        bool usable = false;  // a JSON object with the four members as texts
        nlohmann::json object;
    };
    // The matching manifest, claimed; nullptr when none matches.
    const nlohmann::json* _getLauncherMap(const QString& appName);
    void _parse(Manifest& m);

    std::vector<Manifest> _candidates;
    // The walk's index: candidates before _cursor have been read; of those, the usable and
    // unclaimed ones by AppName, in listing order.
    std::size_t _cursor = 0;
    QHash<QString, std::deque<std::size_t>> _byAppName;
    std::size_t _walkSteps = 0;
    bool _initFailed = false;     // an existence test of the launcher's files failed
    bool _corruptPassed = false;  // a corrupt manifest was passed over in this scan
    std::function<std::int64_t()> _nowMs;
};

}  // namespace tavrel
