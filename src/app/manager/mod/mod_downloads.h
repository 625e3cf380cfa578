#pragma once

// A game's mod archive and config file fetched into the app's cache. Each goes through the
// shared download manager into a temporary name, is checked against the catalogue's md5 and
// only then replaces the cached file, so a bad or broken download never touches what is
// cached. UI thread only.

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

#include "manager/mod/game_support.h"
#include "manager/mod/mod_data_dirs.h"
#include "manager/mod/tavrel_list.h"

namespace tavrel {

class ModConfigFiles;
namespace download {
class DownloadManager;
}

class ModDownloads {
public:
    // Nothing is downloaded without a download manager.
    ModDownloads(download::DownloadManager* downloads, const ModDataDirs& dirs,
                 const ModConfigFiles& configs, std::weak_ptr<int> alive);

private:
    friend class ModInstaller;
    friend class Windows3DModRepoTestPeer;

    QCoro::Task<bool> _downloadModZip(TavrelGameBeanPtr game);
    // True when the file is in the cache or there is none to fetch. `md5` is the catalogue's;
    // none for an older-format config file.
    QCoro::Task<bool> _downloadConfig(TavrelGameDao record, std::optional<QString> md5);
    // Downloads into `folder`\`name` and checks the md5 (when given): empty when the file is
    // there and good, else why not, with nothing left under that name.
    QCoro::Task<QString> _fetchVerified(QString taskId, QString url, QString folder, QString name,
                                        std::optional<QString> md5, QString tag);

    download::DownloadManager* _downloadHttp;
    const ModDataDirs& _dirs;
    const ModConfigFiles& _configs;
    std::weak_ptr<int> _alive;
};

}  // namespace tavrel
