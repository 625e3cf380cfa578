#pragma once

// A game's config file: the catalogue's copy applied to where the game reads it (the user's
// own file kept aside), the state code of each record, and the user's own file put back at
// uninstall. The copies run on a worker (mod_config_copy.h). UI thread only.

#include <QCoroTask>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "manager/mod/game_support.h"
#include "manager/mod/mod_data_dirs.h"
#include "manager/mod/mod_repo_state.h"

namespace tavrel {

class ModRecords;

class ModConfigFiles {
public:
    ModConfigFiles(ModRepoState& state, ModRecords& records, const ModDataDirs& dirs,
                   std::weak_ptr<int> alive);

private:
    friend class ModInstaller;
    friend class ModDownloads;
    friend class Windows3DModRepoTestPeer;

    // Assumes the games' locks are held (it is a step of installMod).
    QCoro::Task<> _installModFilesForGame(std::vector<std::int64_t> gameIds,
                                          bool withConfig = false);
    // The pairs whose copy failed; every record that uses a config file gets its state code.
    QCoro::Task<std::vector<InstalledPair>> _copyGameConfigFiles(std::vector<InstalledPair> pairs);
    std::optional<QString> _getGameConfigStorePath(const TavrelGameDao& record) const;
    std::optional<QString> _getGameConfigDestFilePath(const InstalledPair& pair) const;
    // At uninstall: the user's own config file inside the game folder is put back while the
    // app's copy is still there unchanged. The pairs whose restore failed.
    QCoro::Task<std::vector<InstalledPair>> _restoreGameConfigs(
        std::vector<TavrelGameDaoPtr> records);
    // After a failed config download: the records of the pairs that use a config file get
    // code 3 (the cached file is not the catalogue's), and nothing is copied.
    std::vector<InstalledPair> _configDownloadFailed(const std::vector<InstalledPair>& pairs);

    ModRepoState& _state;
    ModRecords& _records;
    const ModDataDirs& _dirs;
    std::weak_ptr<int> _alive;
};

}  // namespace tavrel
