/*
 * Gives tests a way into the repository's private steps and fields. Each member reaches through
 * Windows3DModRepo into one of the parts it holds (_records, _lists, _loader, _files, _configs) or
 * into a static helper of ModGameLists or ModInstaller. The peer keeps only a reference, so the
 * repository must outlive every use of it. The accessors that return references (gameLock,
 * _preparedSupport, _httpInited, _jsonHttp) let a test read that state and overwrite it in place.
 * peerOf builds a peer by value for use on one line.
 */
#pragma once

// The tests' way to the mod repository's inner steps and state: each call forwards to the
// service that owns the step. Tasks are the services' own, so a peer may be a temporary.

#include <memory>
#include <vector>

#include "manager/mod/windows_3d_mod_repo.h"

namespace tavrel {

class Windows3DModRepoTestPeer {
public:
    // Binds to the repository itself and copies nothing.
    explicit Windows3DModRepoTestPeer(Windows3DModRepo& repo) : _repo(repo) {}

    // The repository's own.
    void initObserver() { _repo.initObserver(); }
    QCoro::Task<> recoverPlacements() { return _repo.recoverPlacements(); }
    GameLock& gameLock() { return _repo.gameLock(); }

    // The records.
    QCoro::Task<> _loadSupportGamesFromDb() { return _repo._records._loadSupportGamesFromDb(); }
    void _updateInstalled3DGames() { _repo._records._updateInstalled3DGames(); }
    // The record is taken by value and moved on, so a caller can pass a temporary or give up its
    // own copy.
    QCoro::Task<> _addModToDb(TavrelGameDao record) {
        return _repo._records._addModToDb(std::move(record));
    }
    QCoro::Task<> _updateGameDao(std::vector<TavrelGameDaoPtr> records) {
        return _repo._records._updateGameDao(std::move(records));
    }

    // The game lists.
    void _computeAllSupportGames() { _repo._lists._computeAllSupportGames(); }
    void _updateNotSupportLocalApp() { _repo._lists._updateNotSupportLocalApp(); }
    SupportInputs _supportInputs() const { return _repo._lists._supportInputs(); }
    // Returns the shared pointer itself, not a copy of it, so a test can reset it or swap in its
    // own prepared support.
    std::shared_ptr<PreparedSupport>& _preparedSupport() { return _repo._lists._preparedSupport; }
    static bool _matchGameBean(const LocalApp& app, const TavrelGameBean& game) {
        return ModGameLists::_matchGameBean(app, game);
    }

    // The catalogue.
    bool& _httpInited() { return _repo._loader._httpInited; }
    std::int64_t _autoUpdateIntervalMs() const { return _repo._loader._autoUpdateIntervalMs; }
    std::shared_ptr<net::HttpClient>& _jsonHttp() { return _repo._loader._jsonHttp; }
    QCoro::Task<> _autoCheckAndUpdateModsInternal() {
        return _repo._loader._autoCheckAndUpdateModsInternal();
    }

    // The files in the game folders.
    QString _getModPath(const InstalledPair& pair) const { return _repo._files._getModPath(pair); }

    // Config files.
    QCoro::Task<> _installModFilesForGame(std::vector<std::int64_t> gameIds,
                                          bool withConfig = false) {
        // withConfig defaults to false, so a test that leaves it out runs the install without
        // config files.
        return _repo._configs._installModFilesForGame(std::move(gameIds), withConfig);
    }
    QCoro::Task<std::vector<InstalledPair>> _copyGameConfigFiles(std::vector<InstalledPair> pairs) {
        return _repo._configs._copyGameConfigFiles(std::move(pairs));
    }

    // The in-progress lists.
    static SharedList<TavrelGameBeanPtr> withGame(const SharedList<TavrelGameBeanPtr>& list,
                                                  TavrelGameBeanPtr game) {
        return ModInstaller::withGame(list, std::move(game));
    }
    static SharedList<TavrelGameBeanPtr> withoutGame(const SharedList<TavrelGameBeanPtr>& list,
                                                     std::int64_t gameId) {
        return ModInstaller::withoutGame(list, gameId);
    }

private:
    // A reference member means a peer cannot be reassigned to another repository once it is built.
    Windows3DModRepo& _repo;
};

inline Windows3DModRepoTestPeer peerOf(Windows3DModRepo& repo) {
    return Windows3DModRepoTestPeer(repo);
}

}  // namespace tavrel
