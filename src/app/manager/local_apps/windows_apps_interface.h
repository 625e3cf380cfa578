#pragma once

#include <QCoroTask>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "manager/database/dao/local_app.h"

namespace tavrel {

using LocalAppPtr = std::shared_ptr<LocalApp>;
using LocalAppList = std::shared_ptr<const std::vector<LocalAppPtr>>;

// What one source found, and whether it finished: no error ended it and nothing it listed
// was skipped. Rows of an unfinished source's platform are kept by the merge.
struct ScanResult {
    std::vector<LocalAppPtr> apps;
    bool finished = true;
    // Folders the source lists but could not read (a library on a drive that is away) while
    // the rest finished: the merge keeps the rows whose install path lies under one of them.
    std::vector<QString> skippedFolders;
};

// A whole scan: every source's records in source order, the launcher types whose source did
// not finish, and the folders each finished source could not read. They travel together, so
// every merge of the list keeps the same rows.
struct ScannedGames {
    LocalAppList apps = std::make_shared<const std::vector<LocalAppPtr>>();
    std::set<std::int64_t> unfinishedPlatforms;
    std::map<std::int64_t, std::vector<QString>> skippedFolders;

    // Whether the merge must keep this stored row although the scan did not yield it.
    bool keepsRow(const LocalApp& row) const;
};

// One source of installed games (a launcher's library). Each yields new records: no id,
// `select` true, the ids, name, launcher type, install path and launch command set.
class WindowsAppsInterface {
public:
    virtual ~WindowsAppsInterface() = default;
    // The LocalApp.platformType of the records this source makes.
    virtual std::int64_t platformType() const = 0;
    // Never fails: a source catches its own errors and reports itself unfinished.
    virtual QCoro::Task<ScanResult> scanLocalApps() = 0;
};

namespace LocalAppExt {
// The display text of the game's launcher: the local-games text, "Steam", "Epic", "Plorix",
// else "".
QString platformName(const LocalApp& app);
// The game's name and install folder as the screens show them. Steam's files keep their
// backslash pairs ("D:\\Lib", "Portal \"Two\""), and the stored record keeps them as
// read (mod records and the merge compare those texts); the screens show the text they stand
// for. Other launchers' texts are shown as stored.
QString shownName(const LocalApp& app);
QString shownInstallPath(const LocalApp& app);
}  // namespace LocalAppExt

}  // namespace tavrel
