/*
 * Runs the mod and launch actions for one game at a time, keyed by game id. Each mod action first
 * checks `isBusy`, then holds a `Mark` across its single `co_await` on `Windows3DModRepo`. The
 * `Mark` puts the id into the shared `_busy` set and takes it out when the coroutine ends. A
 * refused call yields `std::nullopt`; otherwise the repository's answer is passed on, often
 * reduced to a bool. The attention queries read the repository's `placementsNeedingAttention` map,
 * where a missing map or a missing id counts as `PlacementAttention::none`.
 */
#include "ui/page/game/game_actions.h"

#include "manager/gaming/gaming_manager.h"
#include "manager/mod/windows_3d_mod_repo.h"

namespace tavrel {

GameActions::GameActions(GameManagers managers) : _managers(managers) {}

// True only while some action's `Mark` for this id is alive; the set is shared, so marks of
// actions still running after this object is gone keep counting.
bool GameActions::isBusy(std::int64_t gameId) const { return _busy->count(gameId) > 0; }

bool GameActions::needsAttention(std::int64_t gameId) const {
    // The observable may hold no map yet; that reads as no attention.
    const auto& map = _managers.modRepo.placementsNeedingAttention.value();
    if (!map) return false;
    const auto it = map->find(gameId);
    // An entry whose value is `none` is treated the same as no entry.
    return it != map->end() && it->second != PlacementAttention::none;
}

PlacementAttention GameActions::placementAttentionOf(std::int64_t gameId) const {
    const auto& map = _managers.modRepo.placementsNeedingAttention.value();
    if (!map) return PlacementAttention::none;
    const auto it = map->find(gameId);
    return it == map->end() ? PlacementAttention::none : it->second;
}

bool GameActions::filesUnchecked(std::int64_t gameId) const {
    const auto& map = _managers.modRepo.placementsNeedingAttention.value();
    if (!map) return false;
    const auto it = map->find(gameId);
    // Only the `notChecked` reason counts here; `notPlaced` and other reasons give false.
    return it != map->end() && it->second == PlacementAttention::notChecked;
}

QCoro::Task<std::optional<Windows3DModRepo::ClearedPlacement>> GameActions::clearPlacementAttention(
    GameVO game) {
    if (isBusy(game.gameId)) co_return std::nullopt;
    Windows3DModRepo& repo = _managers.modRepo;
    // The check and the mark come before the first `co_await`, so no suspension separates them and
    // a second press sees the id as busy.
    Mark mark(_busy, game.gameId);
    auto cleared = co_await repo.clearPlacementAttention(game.gameId);
    // A refusal while the game runs is told; another failure is logged and stays in the
    // attention state.
    if (!cleared.ok && !cleared.running) co_return std::nullopt;
    // Returned whole, so a refusal because the game runs (ok false, running true) reaches the
    // caller with its flags.
    co_return cleared;
}

namespace {
// A mod job of the repository runs on the game already.
bool modJobRuns(const GameVO& game) {
    // Reads the record's state, so an update or reinstall started by any caller blocks `updateMod`
    // and `reInstallModForGame`; install, delete and the config actions do not check it.
    return game.tavrelState == TavrelState::tavrelUpdating ||
           game.tavrelState == TavrelState::tavrelReinstalling;
}
}  // namespace

// The managers outlive the pages; the busy set is held by each action so the mark can be
// dropped after this object is gone.

QCoro::Task<std::optional<ModResultEnum>> GameActions::installModForGame(GameVO game) {
    if (isBusy(game.gameId)) co_return std::nullopt;
    Windows3DModRepo& repo = _managers.modRepo;
    Mark mark(_busy, game.gameId);
    const ModResultEnum result = co_await repo.installMod(game.gameId, true);
    co_return result;
}

QCoro::Task<std::optional<bool>> GameActions::deleteModForGame(GameVO game) {
    if (isBusy(game.gameId)) co_return std::nullopt;
    if (game.tavrelState != TavrelState::tavrelInstalled &&
        game.tavrelState != TavrelState::tavrelNeedUpdate) {
        // False rather than none, so `startBlockAction` shows its failure toast for a mod that is
        // not installed.
        co_return false;
    }
    Windows3DModRepo& repo = _managers.modRepo;
    Mark mark(_busy, game.gameId);
    const auto failed = co_await repo.deleteMod(game.gameId);
    // clang-tidy 16 reads a co_return's value as a statement of its own.
    // NOLINTNEXTLINE(bugprone-standalone-empty)
    co_return failed.empty();
}

QCoro::Task<std::optional<bool>> GameActions::updateMod(GameVO game) {
    if (isBusy(game.gameId) || modJobRuns(game)) co_return std::nullopt;
    Windows3DModRepo& repo = _managers.modRepo;
    Mark mark(_busy, game.gameId);
    const ModUpdateResult result = co_await repo._updateModAndReloadInternal(game.gameId);
    // Any result other than `success` reads as false.
    co_return result.result == ModResultEnum::success;
}

QCoro::Task<std::optional<bool>> GameActions::reInstallModForGame(GameVO game) {
    if (isBusy(game.gameId) || modJobRuns(game)) co_return std::nullopt;
    Windows3DModRepo& repo = _managers.modRepo;
    Mark mark(_busy, game.gameId);
    const ModResultEnum result = co_await repo.reinstallMod(game.gameId);
    co_return result == ModResultEnum::success;
}

QCoro::Task<std::optional<bool>> GameActions::updateConfig(GameVO game) {
    if (isBusy(game.gameId)) co_return std::nullopt;
    Windows3DModRepo& repo = _managers.modRepo;
    Mark mark(_busy, game.gameId);
    // Same call as `reConfigConfig` except for the second argument, true here and false there.
    const bool ok = co_await repo.reConfigGame(game.gameId, true);
    co_return ok;
}

QCoro::Task<std::optional<bool>> GameActions::reConfigConfig(GameVO game) {
    if (isBusy(game.gameId)) co_return std::nullopt;
    Windows3DModRepo& repo = _managers.modRepo;
    Mark mark(_busy, game.gameId);
    const bool ok = co_await repo.reConfigGame(game.gameId, false);
    co_return ok;
}

QCoro::Task<bool> GameActions::_startGame(GameVO game) {
    // Reduces the launch result to whether it went out.
    const StartGameResult result = co_await startGameResult(std::move(game));
    co_return result.launched;
}

QCoro::Task<StartGameResult> GameActions::startGameResult(GameVO game) {
    // The checks run in this order: a missing or empty launch command, busy, attention (skipped in
    // 2D mode), then an already starting launch; each gives a default `StartGameResult`.
    if (!game.launchCmd || game.launchCmd->isEmpty()) co_return StartGameResult{};
    if (isBusy(game.gameId)) co_return StartGameResult{};
    if (game.preferMode != PreferMode::mode2D && needsAttention(game.gameId))
        co_return StartGameResult{};
    // Launches read the busy set but add no `Mark`; repeated launches are stopped by `isStarting`
    // instead.
    GamingManager& gaming = _managers.gaming;
    // One launch at a time: presses while the game's launch is starting start no other.
    if (gaming.isStarting(game)) co_return StartGameResult{};
    co_return co_await gaming.startGame(game);
}

}  // namespace tavrel
