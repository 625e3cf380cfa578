/*
 * Puts mod files into a game's folders and takes them out again, on the UI thread. Each public
 * entry takes the game's lock from `GameLock` and turns installed pairs into plain `PlacementSpot`
 * values. The file work runs on workers through `_compute`, and `alive` is checked after every
 * await so that nothing touches state once the owner is gone. Results go into the attention map of
 * `ModRepoState` through `_setAttention`. The sweep walks every game with placement data: it
 * undoes interrupted steps and, when asked, takes out complete placements, leaving games whose
 * program still runs to a timer that looks at them again.
 */
#include "manager/mod/game_mod_files.h"

#include <QSet>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <map>

#include "manager/mod/mod_paths.h"
#include "manager/mod/mod_records.h"
#include "utils/async/async.h"
#include "utils/async/compute.h"
#include "utils/log/xlog.h"

namespace tavrel {

GameModFiles::GameModFiles(ModRepoState& state, ModRecords& records, const ModDataDirs& dirs,
                           GameLock& gameLock, Deps deps, std::weak_ptr<int> alive)
    : _state(state),
      _records(records),
      _dirs(dirs),
      _gameLock(gameLock),
      _deps(std::move(deps)),
      _alive(std::move(alive)) {}

namespace {

const QString kTag = QStringLiteral("Windows3DModRepo");

QStringList namesOf(const std::vector<InstalledPair>& pairs) {
    QStringList names;
    for (const auto& p : pairs) names << p.first->gameName;
    return names;
}

}  // namespace

// The map is shared as const, so a change is made on a copy that then replaces it. A call that
// would change nothing returns at once, without logging or publishing: `none` for a game with no
// entry, or the same reason the game already has.
void GameModFiles::_setAttention(std::int64_t gameId, PlacementAttention why) {
    const auto& now = *_state.placementsNeedingAttention.value();
    const auto it = now.find(gameId);
    if (why == PlacementAttention::none ? it == now.end() : (it != now.end() && it->second == why))
        return;
    auto next = std::make_shared<ModRepoState::AttentionMap>(now);
    if (why == PlacementAttention::none) {
        next->erase(gameId);
        TdLog::d(kTag, QStringLiteral("placement of ") + QString::number(gameId) +
                           QStringLiteral(" is in order again"));
    } else {
        (*next)[gameId] = why;
        TdLog::w(kTag, QStringLiteral("placement of ") + QString::number(gameId) +
                           QStringLiteral(" needs attention, ") + toText(why));
    }
    _state.placementsNeedingAttention =
        std::shared_ptr<const ModRepoState::AttentionMap>(std::move(next));
}

// Drops the first segment of the relative path and appends the rest to the install path. For
// example, install `D:/G` with relative path `abc/data/x` gives `D:/G/data/x`, and relative path
// `abc` with no slash gives `D:/G`. The result is empty when either part is empty.
QString GameModFiles::_getModPath(const InstalledPair& pair) const {
    const QString install = pair.second->installPath.value_or(QString());
    const QString rel = pair.first->modRelativePath.value_or(QString());
    if (install.isEmpty() || rel.isEmpty()) return {};
    const qsizetype cut = rel.indexOf(u'/');
    return install + (cut < 0 ? QString() : rel.mid(cut));
}

PlacementSpot GameModFiles::spotOf(const InstalledPair& pair, const GamePlacements& where,
                                   const QString& recoverDir) const {
    PlacementSpot spot;
    spot.destination = _getModPath(pair);
    spot.installPath = pair.second->installPath.value_or(QString());
    spot.store = where.store;
    spot.owner = where.owner;
    spot.gameId = where.gameId;
    spot.archivePath = where.gameDataDir + QStringLiteral("/mod");
    spot.recoverDir = recoverDir;
    // With no mod path the spot keeps no segments and no placement dir; callers such as the tag
    // step skip it by its empty destination.
    if (spot.destination.isEmpty()) return spot;
    const ContainedPath rel =
        containModRelativePath(pair.first->modRelativePath.value_or(QString()));
    const QString platformGameId = pair.first->platformGameId.value_or(QString());
    // A relative path that escapes containment, or a platform id that is not a single plain name,
    // marks the spot not contained instead of building paths from them.
    if (!rel.ok() || !isSingleSafeName(platformGameId)) {
        TdLog::w(kTag, QStringLiteral("mod path refused, ") + spot.destination +
                           QStringLiteral(", ") +
                           (rel.ok() ? QStringLiteral("platform id") : rel.reason));
        spot.contained = false;
        return spot;
    }
    spot.modSegments = *rel.segments;
    // For example, platform type 2 and platform id `abc` give `<gameDataDir>\placed\2_abc`.
    spot.placementDir = where.gameDataDir + QStringLiteral("\\placed\\") +
                        QString::number(pair.first->platformType) + u'_' + platformGameId;
    return spot;
}

namespace {

// Runs on a worker; the result's `failed` holds the destinations that could not be filled, and the
// caller matches them against its spots.
ModCopyResult modCopyWorker(ModCopyJob job) {
    const ModCopyResult result = extractModFiles(job);
    const QStringList& failed = result.failed;
    if (!failed.isEmpty())
        TdLog::w(kTag, QStringLiteral("_extractModFilesIsolate modId: ") + job.modId +
                           QStringLiteral(", failedPathList ") + failed.join(QStringLiteral(", ")));
    else
        TdLog::d(kTag, QStringLiteral("_extractModFilesIsolate modId: ") + job.modId +
                           QStringLiteral(", all success"));
    return result;
}

QStringList modTagWorker(ModTagJob job) {
    QStringList paths;
    for (const auto& s : job.spots) paths << s.installPath;
    TdLog::d(kTag, QStringLiteral("generatorModVersion ") + job.version +
                       QStringLiteral(", destPaths [") + paths.join(QStringLiteral(", ")) + u']');
    // Returns the install paths whose tag could not be written; the caller compares them with
    // `installPath`.
    return writeModTags(job);
}

}  // namespace

// Only the first listed pair of the game is placed. Returns false when the game is not listed, and
// true when no pair failed.
QCoro::Task<bool> GameModFiles::addModFileForGame(std::int64_t gameId) {
    auto guard = co_await _gameLock.acquire(gameId);
    std::optional<InstalledPair> found;
    for (const auto& p : *_state.installed3DGames.value())
        if (p.first->gameId == gameId) {
            found = p;
            break;
        }
    if (!found) co_return false;
    std::vector<InstalledPair> one{*found};
    const auto failed = co_await _checkGameModFiles(std::move(one));
    // clang-tidy 16 reads a co_return's value as a statement of its own.
    // NOLINTNEXTLINE(bugprone-standalone-empty)
    co_return failed.empty();
}

QCoro::Task<std::vector<InstalledPair>> GameModFiles::_checkGameModFiles(
    std::vector<InstalledPair> pairs) {
    // Groups the pairs by game while keeping the order in which each game first appears; `failed`
    // below is gathered in that order. The version is the stored record's `modVersion`, or 0
    // without one.
    std::vector<std::int64_t> order;
    std::map<std::int64_t, std::vector<InstalledPair>> groups;
    for (const auto& p : pairs) {
        if (!groups.count(p.first->gameId)) order.push_back(p.first->gameId);
        groups[p.first->gameId].push_back(p);
    }
    std::vector<QCoro::Task<std::vector<InstalledPair>>> running;
    for (const auto id : order) {
        const TavrelGameDaoPtr stored = _records._storedRecordOf(id);
        const std::int64_t version = stored && stored->modVersion ? *stored->modVersion : 0;
        running.push_back(_copyModFilesForMod(version, id, groups[id]));
    }
    std::vector<InstalledPair> failed;
    for (auto& t : running) {
        auto f = co_await std::move(t);
        failed.insert(failed.end(), f.begin(), f.end());
    }
    co_return failed;
}

QCoro::Task<std::vector<InstalledPair>> GameModFiles::_copyModFilesForMod(
    std::int64_t version, std::int64_t modId, std::vector<InstalledPair> pairs) {
    // Copied before the first await so it is still valid after `this` is gone.
    std::weak_ptr<int> alive = _alive;
    const GamePlacements where = _dirs.placementsOf(modId);
    ModCopyJob job;
    job.modId = QString::number(modId);
    job.archivePath = where.gameDataDir + QStringLiteral("/mod");
    job.version = QString::number(version);
    std::vector<PlacementSpot> spots;
    // Each spot lines up with the pair of the same index, so the later loops map spot results back
    // to pairs by index.
    for (const auto& p : pairs) spots.push_back(spotOf(p, where, _dirs.recoverDirOf(modId)));
    job.spots = spots;
    const ModCopyResult copied =
        co_await _compute(modCopyWorker, std::move(job), QStringLiteral("modCopy"));
    // If the owner went away during the copy, the locks the copy kept are let go and no state is
    // touched.
    if (alive.expired()) {
        releaseTagLocks(spots);
        co_return std::vector<InstalledPair>{};
    }
    const QStringList& failedPaths = copied.failed;
    PlacementAttention attention = PlacementAttention::none;
    // When several spots report a reason, the last reason that is not `none` wins.
    for (const auto a : copied.attention)
        if (a != PlacementAttention::none) attention = a;
    std::vector<InstalledPair> failed;
    std::vector<bool> isFailed(pairs.size(), false);
    // Failed paths are matched by destination, and only the first spot with that destination is
    // marked.
    for (const QString& path : failedPaths)
        for (std::size_t i = 0; i < spots.size(); ++i)
            if (spots[i].destination == path) {
                isFailed[i] = true;
                failed.push_back(pairs[i]);
                break;
            }
    if (!failed.empty())
        TdLog::w(kTag, QStringLiteral("_copyModFilesForMod modId: ") + QString::number(modId) +
                           QStringLiteral(", failedGameList ") +
                           namesOf(failed).join(QStringLiteral(", ")));
    else
        TdLog::d(kTag, QStringLiteral("_copyModFilesForMod modId: ") + QString::number(modId) +
                           QStringLiteral(", success"));
    ModTagJob tags;
    tags.version = QString::number(version);
    // A tag belongs to a placement: a copy without a mod path got no files and gets no tag.
    for (std::size_t i = 0; i < spots.size(); ++i)
        if (!isFailed[i] && !spots[i].installPath.isEmpty() && !spots[i].destination.isEmpty())
            tags.spots.push_back(spots[i]);
    QStringList tagFailed;
    if (!tags.spots.empty())
        tagFailed = co_await _compute(modTagWorker, std::move(tags), QStringLiteral("modTag"));
    releaseTagLocks(spots);  // those the tag step did not take (a failed copy's are none)
    // Locks are already released at this point; only the failure list and attention update are
    // skipped.
    if (alive.expired()) co_return failed;
    // A placement whose tag could not be written was undone: it failed like a copy.
    for (std::size_t i = 0; i < spots.size(); ++i)
        if (!isFailed[i] && tagFailed.contains(spots[i].installPath)) {
            isFailed[i] = true;
            failed.push_back(pairs[i]);
        }
    if (!tagFailed.isEmpty())
        TdLog::w(kTag, QStringLiteral("_copyModFilesForMod modId: ") + QString::number(modId) +
                           QStringLiteral(", tag failed ") + tagFailed.join(QStringLiteral(", ")));
    // A tag that could not be written undid its placement for no reason the user knows.
    if (attention == PlacementAttention::none && !tagFailed.isEmpty())
        attention = PlacementAttention::notChecked;
    // A reason is always recorded. The state is cleared only when neither the copy nor the tag
    // failed, so a failure without a reason leaves the earlier state as it was.
    if (attention != PlacementAttention::none)
        _setAttention(modId, attention);
    else if (failed.empty() && tagFailed.isEmpty())
        _setAttention(modId, PlacementAttention::none);
    co_return failed;
}

QCoro::Task<bool> GameModFiles::deleteModFileForGame(std::int64_t gameId,
                                                     std::function<bool()> stillWanted) {
    // The lock is taken before `stillWanted` is asked, so the answer reflects whatever ran while
    // this waited.
    auto guard = co_await _gameLock.acquire(gameId);
    if (stillWanted && !stillWanted()) {
        TdLog::d(kTag, QStringLiteral("deleteModFileForGame ") + QString::number(gameId) +
                           QStringLiteral(" skipped"));
        co_return false;
    }
    const TavrelGameDaoPtr record = _records._storedRecordOf(gameId);
    if (!record) co_return false;
    std::vector<TavrelGameDaoPtr> one{record};
    const auto failed = co_await _removeModFiles(std::move(one));
    // clang-tidy 16 reads a co_return's value as a statement of its own.
    // NOLINTNEXTLINE(bugprone-standalone-empty)
    co_return failed.empty();
}

// Removes the pairs one at a time on a worker, then sweeps the journals of records with no pair. A
// removal that succeeds clears `use3D` on the pair at once, while saving that change is queued and
// awaited only after the attention map is updated.
QCoro::Task<std::vector<InstalledPair>> GameModFiles::_removeModFiles(
    std::vector<TavrelGameDaoPtr> records) {
    std::weak_ptr<int> alive = _alive;
    const auto pairs = _records._getInstalled3DGamesInfo(records);
    std::vector<InstalledPair> failed;
    std::vector<QCoro::Task<>> updates;
    QSet<std::int64_t> paired;
    std::map<std::int64_t, PlacementAttention> outcome;
    // Creates a `none` entry on the first note of a game; a later reason overwrites an earlier
    // one.
    auto note = [&outcome](std::int64_t id, PlacementAttention a) {
        auto& o = outcome[id];
        if (a != PlacementAttention::none) o = a;
    };
    for (const auto& pair : pairs) {
        const std::int64_t id = pair.first->gameId;
        paired.insert(id);
        const PlacementSpot spot = spotOf(pair, _dirs.placementsOf(id), _dirs.recoverDirOf(id));
        auto work = [](PlacementSpot s) { return removePlacement(s); };
        const RemoveOutcome r = co_await _compute(work, spot, QStringLiteral("modRemove"));
        if (alive.expired()) co_return failed;
        note(id, r.attention);
        if (r.ok) {
            pair.second->use3D = std::nullopt;
            updates.push_back(_deps.clearUse3D(*pair.second));
        } else {
            failed.push_back(pair);
            // A failure without a reason resets the game's outcome to `none`, so the check below
            // leaves its attention as it was.
            if (r.attention == PlacementAttention::none) outcome[id] = PlacementAttention::none;
        }
    }
    // A game no longer listed may still hold files the app placed: its journals know where.
    for (const auto& r : records) {
        if (paired.contains(r->gameId)) continue;
        // Keeps a record listed twice from being swept twice.
        paired.insert(r->gameId);
        // Named, not temporaries in the co_await: g++ 12 destroys such temporaries twice.
        const GamePlacements where = _dirs.placementsOf(r->gameId);
        auto work = [](GamePlacements g) { return removeJournaledPlacements(g); };
        const SweepOutcome o = co_await _compute(work, where, QStringLiteral("modRemove"));
        if (alive.expired()) co_return failed;
        note(r->gameId, o.attention);
        if (!o.ok)
            TdLog::w(kTag, QStringLiteral("placements of unlisted ") + r->gameName +
                               QStringLiteral(" remain"));
    }
    for (const auto& [id, why] : outcome) {
        const bool pairFailed = std::any_of(failed.begin(), failed.end(), [id = id](const auto& p) {
            return p.first->gameId == id;
        });
        // A failure without a reason (a locked file, say) leaves the state as it was.
        if (why != PlacementAttention::none || !pairFailed) _setAttention(id, why);
    }
    for (auto& u : updates) co_await std::move(u);
    co_return failed;
}

QCoro::Task<GameModFiles::ClearedPlacement> GameModFiles::clearPlacementAttention(
    std::int64_t gameId) {
    // Fills `result` in the order the pairs are listed; `ok` starts true and becomes false once
    // any pair fails.
    auto guard = co_await _gameLock.acquire(gameId);
    std::weak_ptr<int> alive = _alive;
    ClearedPlacement result;
    std::vector<InstalledPair> pairs;
    QStringList folders;
    for (const auto& p : *_state.installed3DGames.value())
        if (p.first->gameId == gameId) {
            pairs.push_back(p);
            // Only non-empty install paths are asked about, and a game with no folders skips the
            // check.
            if (p.second->installPath && !p.second->installPath->isEmpty())
                folders << *p.second->installPath;
        }
    // Nothing is taken from under a running program (the game, or the other edition's).
    if (!folders.isEmpty() && co_await _programRunsInside(folders)) {
        if (alive.expired()) co_return result;
        TdLog::w(kTag, QStringLiteral("clearPlacementAttention ") + QString::number(gameId) +
                           QStringLiteral(" refused, a program runs inside ") +
                           folders.join(QStringLiteral(", ")));
        result.ok = false;
        result.running = true;
        co_return result;
    }
    if (alive.expired()) co_return result;
    for (const auto& pair : pairs) {
        const PlacementSpot spot =
            spotOf(pair, _dirs.placementsOf(gameId), _dirs.recoverDirOf(gameId));
        auto work = [](PlacementSpot s) { return clearPlacement(s); };
        const ClearOutcome o = co_await _compute(work, spot, QStringLiteral("modRemove"));
        if (alive.expired()) co_return result;
        result.ok = result.ok && o.ok;
        result.left << o.left;
        result.moved << o.moved;
        if (!o.movedTo.isEmpty()) {
            // Destinations of several pairs are joined with `, `.
            if (!result.movedTo.isEmpty()) result.movedTo += QStringLiteral(", ");
            result.movedTo += o.movedTo;
        }
        if (o.ok) {
            pair.second->use3D = std::nullopt;
            // Awaited one by one, so the saved `use3D` change for a pair lands before the next
            // pair is cleared.
            co_await _deps.clearUse3D(*pair.second);
            if (alive.expired()) co_return result;
        }
    }
    TdLog::d(kTag, QStringLiteral("clearPlacementAttention ") + QString::number(gameId) +
                       (result.ok ? QStringLiteral(", done") : QStringLiteral(", failed")) +
                       QStringLiteral(", left [") + result.left.join(QStringLiteral(", ")) +
                       QStringLiteral("], moved [") + result.moved.join(QStringLiteral(", ")) +
                       QStringLiteral("] to ") + result.movedTo);
    // With no listed pairs `ok` stays true, so the attention is cleared.
    _setAttention(gameId, result.ok ? PlacementAttention::none : PlacementAttention::notChecked);
    co_return result;
}

QCoro::Task<> GameModFiles::recoverPlacements() { co_await _sweepPlacements(false, {}); }

QCoro::Task<> GameModFiles::removeLeftPlacements(std::function<bool(std::int64_t)> stillWanted) {
    // Kept so the later exit checks from `_checkLaterForExit` apply the same filter.
    _leftStillWanted = stillWanted;
    co_await _sweepPlacements(true, std::move(stillWanted));
}

QCoro::Task<bool> GameModFiles::_programRunsInside(QStringList folders) {
    std::function<bool(QStringList)> ask = _deps.programRunsInside;
    // The injected check wins; without one the library `programRunsInside` is used. Either runs on
    // a worker.
    if (!ask) ask = [](QStringList f) { return programRunsInside(f); };
    auto work = [ask](QStringList f) { return ask(std::move(f)); };
    co_return co_await _compute(work, std::move(folders), QStringLiteral("modRecover"));
}

// Only one timer is pending at a time; game ids added while it waits join the set and are looked
// at in the same round. The timer fires once, and a game that still runs is added again by the
// sweep, which arms a new timer.
void GameModFiles::_checkLaterForExit(std::int64_t gameId) {
    _waitingForExit.insert(gameId);
    if (_exitCheckPending) return;
    _exitCheckPending = true;
    std::weak_ptr<int> alive = _alive;
    QTimer::singleShot(_deps.runningGameCheck, [this, alive] {
        if (alive.expired()) return;
        _exitCheckPending = false;
        fireAndForget(_checkWaitingForExit(), kTag);
    });
}

QCoro::Task<> GameModFiles::_checkWaitingForExit() {
    std::set<std::int64_t> ids;
    // Empties the set before the sweep, so games added during it wait for the next timer.
    ids.swap(_waitingForExit);
    if (ids.empty()) co_return;
    co_await _sweepPlacements(true, _leftStillWanted, std::move(ids));
}

QCoro::Task<> GameModFiles::_sweepPlacements(bool removeComplete,
                                             std::function<bool(std::int64_t)> stillWanted,
                                             std::optional<std::set<std::int64_t>> only) {
    std::weak_ptr<int> alive = _alive;
    // Named, not temporaries in the co_await: g++ 12 destroys such temporaries twice.
    const GamePlacements all{_dirs.ownDataRoot(), _dirs.placementStore(), _dirs.ownDataRoot(), 0};
    auto list = [](GamePlacements g) {
        return gamesWithPlacementData(g.gameDataDir, g.store, g.owner);
    };
    auto ids = co_await _compute(list, all, QStringLiteral("modRecover"));
    if (only) std::erase_if(ids, [&only](std::int64_t id) { return !only->count(id); });
    for (const auto id : ids) {
        if (alive.expired()) co_return;
        // The guard is released at the end of each iteration, so games are locked one at a time in
        // the listed order.
        auto guard = co_await _gameLock.acquire(id);
        if (alive.expired()) co_return;
        if (removeComplete && stillWanted && !stillWanted(id)) {
            TdLog::d(kTag, QStringLiteral("removeLeftPlacements ") + QString::number(id) +
                               QStringLiteral(" skipped"));
            continue;
        }
        // An interrupted step is undone first, so what is left are whole placements. A game
        // whose records cannot be handled is reported, and the sweep goes on with the next.
        const GamePlacements where = _dirs.placementsOf(id);
        auto recover = [](GamePlacements g) { return recoverGame(g); };
        const SweepOutcome recovered =
            co_await _compute(recover, where, QStringLiteral("modRecover"));
        if (alive.expired()) co_return;
        if (recovered.attention != PlacementAttention::none) _setAttention(id, recovered.attention);
        // A recovery-only sweep, or a game with an incomplete placement, stops after the undo.
        if (!removeComplete || !recovered.complete) continue;
        // A game that still runs (the app ended before it, and started again) keeps its
        // files until its program ends.
        const bool runs = co_await _programRunsInside(recovered.completeFolders);
        if (alive.expired()) co_return;
        if (runs) {
            TdLog::d(kTag, QStringLiteral("removeLeftPlacements ") + QString::number(id) +
                               QStringLiteral(" waits, the game runs in ") +
                               recovered.completeFolders.join(QStringLiteral(", ")));
            // Its files stay, and the game is looked at again after `runningGameCheck`.
            _checkLaterForExit(id);
            continue;
        }
        TdLog::d(kTag, QStringLiteral("removeLeftPlacements ") + QString::number(id));
        bool ok = true;
        // Without a stored record `ok` stays true and only the journals are swept.
        if (const TavrelGameDaoPtr record = _records._storedRecordOf(id)) {
            std::vector<TavrelGameDaoPtr> one{record};
            ok = (co_await _removeModFiles(std::move(one))).empty();
            if (alive.expired()) co_return;
        }
        // Placements at places the game is no longer listed at are known only to the journals.
        auto removeRest = [](GamePlacements g) { return removeJournaledPlacements(g); };
        const SweepOutcome rest = co_await _compute(removeRest, where, QStringLiteral("modRemove"));
        if (alive.expired()) co_return;
        // Only a reason is recorded here; a sweep without a reason never clears an earlier one.
        if (rest.attention != PlacementAttention::none) _setAttention(id, rest.attention);
        if (!ok || !rest.ok)
            TdLog::w(kTag, QStringLiteral("removeLeftPlacements ") + QString::number(id) +
                               QStringLiteral(" failed, the files stay"));
    }
}

}  // namespace tavrel
