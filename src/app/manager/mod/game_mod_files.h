#pragma once

// A game's mod files in its folders: put in at game start, taken out at exit, interrupted
// steps undone after a crash, placements left by an earlier run taken out, and the way out of
// an attention state. The file work itself runs on workers (mod_placement.h); this picks the
// games, keeps the attention map and holds each game's lock. UI thread only.

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "manager/mod/game_lock.h"
#include "manager/mod/game_support.h"
#include "manager/mod/mod_data_dirs.h"
#include "manager/mod/mod_placement.h"
#include "manager/mod/mod_repo_state.h"

namespace tavrel {

class ModRecords;

class GameModFiles {
public:
    struct Deps {
        // LocalAppsRepo::setWindowsLocalGameUse3D.
        std::function<QCoro::Task<>(LocalApp)> clearUse3D;
        // Whether a program runs from inside one of the folders (programRunsInside if empty;
        // called on a worker), and how often a placement left for a running game is looked
        // at again.
        std::function<bool(QStringList)> programRunsInside;
        std::chrono::milliseconds runningGameCheck{5000};
    };

    GameModFiles(ModRepoState& state, ModRecords& records, const ModDataDirs& dirs,
                 GameLock& gameLock, Deps deps, std::weak_ptr<int> alive);

    QCoro::Task<bool> addModFileForGame(std::int64_t gameId);
    // Asked once the game's lock is held whether the removal is still wanted (when given): a
    // removal that waited may find a newer launch of the game under way. False when skipped.
    QCoro::Task<bool> deleteModFileForGame(std::int64_t gameId, std::function<bool()> stillWanted);
    // Takes out every placement an earlier run left complete (it ended before the game's exit
    // was reported), game by game under each game's lock, for the games `stillWanted` agrees.
    QCoro::Task<> removeLeftPlacements(std::function<bool(std::int64_t)> stillWanted);
    // Undoes interrupted placements and removals left by an earlier run, game by game.
    QCoro::Task<> recoverPlacements();
    // The way out of an attention state, at the user's word: in every listed folder of the
    // game, what any record (readable or set aside) holds is undone and nothing a record lists
    // as the game's is touched; files no record tells about whose bytes are its archive's are
    // moved into a recoverable place (the app's data, "cleared\<gameId>\<date>", with an
    // index of where each came from), never deleted. Refused, touching nothing, while a
    // program runs inside one of the folders.
    struct ClearedPlacement {
        bool ok = true;
        bool running = false;  // refused: a program runs inside the game's folder
        QStringList left;      // left as they are
        QStringList moved;     // moved into the recoverable place
        QString movedTo;       // where they are kept
    };
    QCoro::Task<ClearedPlacement> clearPlacementAttention(std::int64_t gameId);

private:
    friend class ModInstaller;
    friend class Windows3DModRepoTestPeer;

    // The pairs whose files could not be taken out.
    QCoro::Task<std::vector<InstalledPair>> _removeModFiles(std::vector<TavrelGameDaoPtr> records);
    QCoro::Task<std::vector<InstalledPair>> _checkGameModFiles(std::vector<InstalledPair> pairs);
    QCoro::Task<std::vector<InstalledPair>> _copyModFilesForMod(std::int64_t version,
                                                                std::int64_t modId,
                                                                std::vector<InstalledPair> pairs);
    QString _getModPath(const InstalledPair& pair) const;
    // The plain values the workers get for one installed pair.
    PlacementSpot spotOf(const InstalledPair& pair, const GamePlacements& where,
                         const QString& recoverDir) const;
    // Records (or, with none, clears) why the game's placement needs attention.
    void _setAttention(std::int64_t gameId, PlacementAttention why);
    // Each game with placement data, under its lock: interrupted steps undone and, with
    // `removeComplete`, whole placements taken out where `stillWanted` agrees.
    // `only`: just these games (those left for a running game).
    QCoro::Task<> _sweepPlacements(bool removeComplete,
                                   std::function<bool(std::int64_t)> stillWanted,
                                   std::optional<std::set<std::int64_t>> only = std::nullopt);
    // Whether a program runs inside one of the folders, asked on a worker.
    QCoro::Task<bool> _programRunsInside(QStringList folders);
    // Games whose complete placement was left because the game still runs, looked at again
    // every `runningGameCheck` until it ends.
    void _checkLaterForExit(std::int64_t gameId);
    QCoro::Task<> _checkWaitingForExit();

    ModRepoState& _state;
    ModRecords& _records;
    const ModDataDirs& _dirs;
    GameLock& _gameLock;
    Deps _deps;
    std::weak_ptr<int> _alive;
    std::set<std::int64_t> _waitingForExit;
    bool _exitCheckPending = false;
    std::function<bool(std::int64_t)> _leftStillWanted;
};

}  // namespace tavrel
