#pragma once

#include <QCoroTask>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "manager/gaming/gaming_manager.h"
#include "manager/mod/game_vo.h"
#include "manager/mod/mod_result.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "ui/page/game/game_managers.h"

namespace tavrel {

// The actions the game screens offer on one game, shared by the Lite panel and the game
// detail page. Each reads only the record's id and state.
//
// A game with an action of these in flight is busy: any further action on it (from a double
// click, a repeated tap, a reinstall link during an update) calls nothing and yields none, so
// the blocks show no toast for it. The same holds while the game's record says its mod is
// being updated or reinstalled, whoever started that. The repository's own game lock still
// orders the work of different callers; this guard keeps one user from queueing the same
// work twice.
class GameActions {
public:
    explicit GameActions(GameManagers managers);

    bool isBusy(std::int64_t gameId) const;
    const GameManagers& managers() const { return _managers; }
    // Whether the game's placement needs the user's attention (its files could not be put
    // in or taken out cleanly); it is then not launched in 3D.
    bool needsAttention(std::int64_t gameId) const;
    // The game's 3D files could not be checked (a failure with no reason of its own).
    bool filesUnchecked(std::int64_t gameId) const;
    // Why the game's placement needs attention (none when it does not).
    PlacementAttention placementAttentionOf(std::int64_t gameId) const;
    // The way out of an attention state (after the user confirmed): the files left as they
    // were, or none when the game is busy or a step failed.
    QCoro::Task<std::optional<Windows3DModRepo::ClearedPlacement>> clearPlacementAttention(
        GameVO game);

    QCoro::Task<std::optional<ModResultEnum>> installModForGame(GameVO game);
    // Only for an installed mod (installed or needing an update); false at once otherwise.
    QCoro::Task<std::optional<bool>> deleteModForGame(GameVO game);
    QCoro::Task<std::optional<bool>> updateMod(GameVO game);
    QCoro::Task<std::optional<bool>> reInstallModForGame(GameVO game);
    QCoro::Task<std::optional<bool>> updateConfig(GameVO game);
    QCoro::Task<std::optional<bool>> reConfigConfig(GameVO game);
    // The same launch with how it ended (nothing launched when refused at once).
    QCoro::Task<StartGameResult> startGameResult(GameVO game);

private:
    friend class GameActionsTestPeer;

    // False at once without a launch command, while the game is busy or a launch of it is
    // starting, or in 3D while its placement needs attention; else whether the launch went
    // out.
    QCoro::Task<bool> _startGame(GameVO game);

    using Busy = std::set<std::int64_t>;
    // Marks the game busy for the life of the mark; the set outlives this object.
    class Mark {
    public:
        Mark(std::shared_ptr<Busy> busy, std::int64_t id) : _busy(std::move(busy)), _id(id) {
            _busy->insert(_id);
        }
        ~Mark() { _busy->erase(_id); }
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;

    private:
        std::shared_ptr<Busy> _busy;
        std::int64_t _id;
    };

    GameManagers _managers;
    std::shared_ptr<Busy> _busy = std::make_shared<Busy>();
};

}  // namespace tavrel
