// The mod repository's file operations: mod files at game start and exit, uninstall and
// config files. The file work itself runs on workers (mod_placement.h); these steps pick the
// games, keep the records and lists and hold each game's lock.

#include <QDateTime>
#include <QSet>
#include <QStringList>
#include <QTimeZone>
#include <QTimer>
#include <algorithm>

#include "manager/mod/mod_paths.h"
#include "manager/mod/mod_placement.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "utils/async.h"
#include "utils/compute.h"
#include "utils/log/xlog.h"
#include "utils/windows_api.h"
#include "utils/windows_utils.h"

namespace tavrel {

namespace {

// Log tags: a general one, plus narrower ones for config-file and database steps.
const QString kTag = QStringLiteral("Windows3DModRepo");
const QString kConfigTag = QStringLiteral("Windows3DModRepo.GameConfig");
const QString kDbTag = QStringLiteral("Windows3DModRepo.Database");

// Renders a missing number as the text `null` for the uninstall event's parameters.
QString numberOrNull(const std::optional<std::int64_t>& v) {
    return v ? QString::number(*v) : QStringLiteral("null");
}

QStringList namesOf(const std::vector<InstalledPair>& pairs) {
    QStringList names;
    for (const auto& p : pairs) names << p.first->gameName;
    return names;
}

}  // namespace

// Each game's data lives in the folder `mod_<gameId>` under the app's own data dir; game 42 gets
// `ownDataDir("mod_42")`.
QString Windows3DModRepo::gameDataDir(std::int64_t gameId) const {
    return _deps.ownDataDir(QStringLiteral("mod_") + QString::number(gameId));
}

// An injected store wins. Otherwise local app data is used when it looks like a valid drive path,
// and the own data root as the last choice.
QString Windows3DModRepo::placementStore() const {
    if (!_deps.placementStore.isEmpty()) return _deps.placementStore;
    const QString local = WindowsAPI::getAppDataLocalPath();
    if (WindowsUtils::isValidWindowsDriver(local))
        return local + QStringLiteral("\\Tavrel\\placements");
    return ownDataRoot() + QStringLiteral("\\placements");
}

// Bundles the folders the workers need for one game; `_sweepPlacements` also builds this with game
// id 0 to list every game.
GamePlacements Windows3DModRepo::placementsOf(std::int64_t gameId) const {
    return GamePlacements{gameDataDir(gameId), placementStore(), ownDataRoot(), gameId};
}

// Cleared files go to `<root>\cleared\<gameId>\<UTC time as yyyyMMdd-HHmmss>`, taken from
// `_nowMs`, so clears in different seconds land in separate folders.
QString Windows3DModRepo::recoverDirOf(std::int64_t gameId) const {
    const QString stamp = QDateTime::fromMSecsSinceEpoch(_nowMs(), QTimeZone::utc())
                              .toString(QStringLiteral("yyyyMMdd-HHmmss"));
    return ownDataRoot() + QStringLiteral("\\cleared\\") + QString::number(gameId) + u'\\' + stamp;
}

// Keeps the per-game attention map copy-on-write: readers of the old snapshot never see it change,
// and a new value is published only on a real change.
void Windows3DModRepo::_setAttention(std::int64_t gameId, PlacementAttention why) {
    const auto& now = *placementsNeedingAttention.value();
    const auto it = now.find(gameId);
    // Nothing to do when clearing a game that has no entry, or when setting the reason it already
    // has.
    if (why == PlacementAttention::none ? it == now.end() : (it != now.end() && it->second == why))
        return;
    auto next = std::make_shared<AttentionMap>(now);
    if (why == PlacementAttention::none) {
        next->erase(gameId);
        TdLog::d(kTag, QStringLiteral("placement of ") + QString::number(gameId) +
                           QStringLiteral(" is in order again"));
    } else {
        (*next)[gameId] = why;
        TdLog::w(kTag, QStringLiteral("placement of ") + QString::number(gameId) +
                           QStringLiteral(" needs attention, ") + toText(why));
    }
    // Publishing a new pointer, rather than editing the map in place, is what lets observers of
    // `placementsNeedingAttention` see the change.
    placementsNeedingAttention = std::shared_ptr<const AttentionMap>(std::move(next));
}

// Strips trailing separators, so `C:\data\` becomes `C:\data` and appended parts like
// `\placements` get a single separator.
QString Windows3DModRepo::ownDataRoot() const {
    QString root = _deps.ownDataDir(QString());
    while (root.endsWith(u'\\') || root.endsWith(u'/')) root.chop(1);
    return root;
}

// Joins the install path with the relative path after its first `/`. With install `D:\G` and rel
// `G/bin`, the result is `D:\G/bin`; a rel without `/` gives the install path itself. If either
// part is empty, the result is empty, and that means there is no placement.
QString Windows3DModRepo::_getModPath(const InstalledPair& pair) const {
    const QString install = pair.second->installPath.value_or(QString());
    const QString rel = pair.first->modRelativePath.value_or(QString());
    if (install.isEmpty() || rel.isEmpty()) return {};
    const qsizetype cut = rel.indexOf(u'/');
    return install + (cut < 0 ? QString() : rel.mid(cut));
}

namespace {

// The plain values the workers get for one installed pair.
PlacementSpot spotOf(const Windows3DModRepo& repo, const InstalledPair& pair,
                     const GamePlacements& where, const QString& recoverDir) {
    // Fields not set here keep the `PlacementSpot` defaults; only a refused path sets `contained`
    // to false.
    PlacementSpot spot;
    spot.destination = repo._getModPath(pair);
    spot.installPath = pair.second->installPath.value_or(QString());
    spot.store = where.store;
    spot.owner = where.owner;
    spot.gameId = where.gameId;
    spot.archivePath = where.gameDataDir + QStringLiteral("/mod");
    spot.recoverDir = recoverDir;
    // With no destination, the spot carries no segments or placement dir; such a spot is later
    // left out of tagging.
    if (spot.destination.isEmpty()) return spot;
    const ContainedPath rel =
        containModRelativePath(pair.first->modRelativePath.value_or(QString()));
    const QString platformGameId = pair.first->platformGameId.value_or(QString());
    // The platform id becomes part of a folder name, so it must be a single safe name. The
    // relative path must pass containment too.
    if (!rel.ok() || !isSingleSafeName(platformGameId)) {
        TdLog::w(kTag, QStringLiteral("mod path refused, ") + spot.destination +
                           QStringLiteral(", ") +
                           (rel.ok() ? QStringLiteral("platform id") : rel.reason));
        spot.contained = false;
        return spot;
    }
    spot.modSegments = *rel.segments;
    // For example `<gameDataDir>\placed\<platformType>_<platformGameId>`, one folder per launcher
    // edition of the game.
    spot.placementDir = where.gameDataDir + QStringLiteral("\\placed\\") +
                        QString::number(pair.first->platformType) + u'_' + platformGameId;
    return spot;
}

// Runs on a worker through `_compute`; it only logs and passes the extraction result back.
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

// Runs on a worker; the returned list holds the install paths whose tag could not be written.
QStringList modTagWorker(ModTagJob job) {
    QStringList paths;
    for (const auto& s : job.spots) paths << s.installPath;
    TdLog::d(kTag, QStringLiteral("generatorModVersion ") + job.version +
                       QStringLiteral(", destPaths [") + paths.join(QStringLiteral(", ")) + u']');
    return writeModTags(job);
}

}  // namespace

// Holds the game's lock for the whole copy. It uses only the first installed pair of that game and
// returns false when the game is not installed or its copy failed.
QCoro::Task<bool> Windows3DModRepo::addModFileForGame(std::int64_t gameId) {
    auto guard = co_await _gameLock.acquire(gameId);
    std::optional<InstalledPair> found;
    for (const auto& p : *installed3DGames.value())
        if (p.first->gameId == gameId) {
            found = p;
            break;
        }
    if (!found) co_return false;
    std::vector<InstalledPair> one{*found};
    const auto failed = co_await _checkGameModFiles(std::move(one));
    co_return failed.empty();
}

// Groups the pairs by game, keeping the order in which each game first appears. It starts one copy
// per game with that game's stored mod version, then awaits them in that order and joins their
// failures.
QCoro::Task<std::vector<InstalledPair>> Windows3DModRepo::_checkGameModFiles(
    std::vector<InstalledPair> pairs) {
    std::vector<std::int64_t> order;
    std::map<std::int64_t, std::vector<InstalledPair>> groups;
    for (const auto& p : pairs) {
        if (!groups.count(p.first->gameId)) order.push_back(p.first->gameId);
        groups[p.first->gameId].push_back(p);
    }
    std::vector<QCoro::Task<std::vector<InstalledPair>>> running;
    for (const auto id : order) {
        const TavrelGameDaoPtr stored = _storedRecordOf(id);
        // Version 0 stands in when there is no stored record or it has no mod version.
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

QCoro::Task<std::vector<InstalledPair>> Windows3DModRepo::_copyModFilesForMod(
    std::int64_t version, std::int64_t modId, std::vector<InstalledPair> pairs) {
    // `_alive` expires when the repository goes away; each check after an await stops before
    // touching members.
    std::weak_ptr<int> alive = _alive;
    const GamePlacements where = placementsOf(modId);
    ModCopyJob job;
    job.modId = QString::number(modId);
    job.archivePath = where.gameDataDir + QStringLiteral("/mod");
    job.version = QString::number(version);
    std::vector<PlacementSpot> spots;
    for (const auto& p : pairs) spots.push_back(spotOf(*this, p, where, recoverDirOf(modId)));
    job.spots = spots;
    const ModCopyResult copied =
        co_await _compute(modCopyWorker, std::move(job), QStringLiteral("modCopy"));
    // If the repository is gone, the tag locks the copy took are released, and no failures or
    // attention are recorded.
    if (alive.expired()) {
        releaseTagLocks(spots);
        co_return std::vector<InstalledPair>{};
    }
    const QStringList& failedPaths = copied.failed;
    PlacementAttention attention = PlacementAttention::none;
    // When several spots report a reason, the last one that is not `none` wins.
    for (const auto a : copied.attention)
        if (a != PlacementAttention::none) attention = a;
    std::vector<InstalledPair> failed;
    std::vector<bool> isFailed(pairs.size(), false);
    // The worker reports failures by destination path; each path marks the first spot with that
    // destination.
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
    // The tag carries the same version number the copy used.
    ModTagJob tags;
    tags.version = QString::number(version);
    // A tag belongs to a placement: a copy without a mod path got no files and gets no tag.
    for (std::size_t i = 0; i < spots.size(); ++i)
        if (!isFailed[i] && !spots[i].installPath.isEmpty() && !spots[i].destination.isEmpty())
            tags.spots.push_back(spots[i]);
    QStringList tagFailed;
    // The tag worker runs only when at least one spot qualifies, so `tagFailed` stays empty
    // otherwise.
    if (!tags.spots.empty())
        tagFailed = co_await _compute(modTagWorker, std::move(tags), QStringLiteral("modTag"));
    releaseTagLocks(spots);  // those the tag step did not take (a failed copy's are none)
    // After a tag step with a gone repository, failures are returned but attention is left alone.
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
    // Attention is set whenever there is a reason. It is cleared only when nothing failed; a
    // failure without a reason leaves the previous state in place.
    if (attention != PlacementAttention::none)
        _setAttention(modId, attention);
    else if (failed.empty() && tagFailed.isEmpty())
        _setAttention(modId, PlacementAttention::none);
    co_return failed;
}

// Same as the two-argument form with no predicate, so the removal is always wanted.
QCoro::Task<bool> Windows3DModRepo::deleteModFileForGame(std::int64_t gameId) {
    co_return co_await deleteModFileForGame(gameId, {});
}

QCoro::Task<bool> Windows3DModRepo::deleteModFileForGame(std::int64_t gameId,
                                                         std::function<bool()> stillWanted) {
    auto guard = co_await _gameLock.acquire(gameId);
    // The predicate is asked after the lock is held, so a request that waited behind another step
    // can drop out if it is no longer wanted.
    if (stillWanted && !stillWanted()) {
        TdLog::d(kTag, QStringLiteral("deleteModFileForGame ") + QString::number(gameId) +
                           QStringLiteral(" skipped"));
        co_return false;
    }
    // Looked up by catalogue id; with no stored record there is nothing to remove and the result
    // is false.
    const TavrelGameDaoPtr record = _storedRecordOf(gameId);
    if (!record) co_return false;
    std::vector<TavrelGameDaoPtr> one{record};
    const auto failed = co_await _removeModFiles(std::move(one));
    co_return failed.empty();
}

// Removes placements one pair at a time on a worker. A success clears `use3D` in memory and queues
// its database write, and a failure is collected. Games among the records that have no installed
// pair are then swept through their journals. Finally attention is updated per game and the queued
// writes are awaited.
QCoro::Task<std::vector<InstalledPair>> Windows3DModRepo::_removeModFiles(
    std::vector<TavrelGameDaoPtr> records) {
    std::weak_ptr<int> alive = _alive;
    const auto pairs = _getInstalled3DGamesInfo(records);
    std::vector<InstalledPair> failed;
    std::vector<QCoro::Task<>> updates;
    QSet<std::int64_t> paired;
    std::map<std::int64_t, PlacementAttention> outcome;
    // Makes sure every handled game has an entry, even a `none` one, and keeps the latest reason
    // that is not `none`.
    auto note = [&outcome](std::int64_t id, PlacementAttention a) {
        auto& o = outcome[id];
        if (a != PlacementAttention::none) o = a;
    };
    for (const auto& pair : pairs) {
        const std::int64_t id = pair.first->gameId;
        paired.insert(id);
        const PlacementSpot spot = spotOf(*this, pair, placementsOf(id), recoverDirOf(id));
        auto work = [](PlacementSpot s) { return removePlacement(s); };
        const RemoveOutcome r = co_await _compute(work, spot, QStringLiteral("modRemove"));
        if (alive.expired()) co_return failed;
        note(id, r.attention);
        if (r.ok) {
            pair.second->use3D = std::nullopt;
            updates.push_back(_deps.clearUse3D(*pair.second));
        } else {
            failed.push_back(pair);
            // A failure without a reason resets the game's outcome to `none`, so the attention
            // pass below leaves that failed game as it was.
            if (r.attention == PlacementAttention::none) outcome[id] = PlacementAttention::none;
        }
    }
    // A game no longer listed may still hold files the app placed: its journals know where.
    for (const auto& r : records) {
        // Inserting into `paired` also makes a game listed twice among the records swept only
        // once.
        if (paired.contains(r->gameId)) continue;
        paired.insert(r->gameId);
        // Named, not temporaries in the co_await: g++ 12 destroys such temporaries twice.
        const GamePlacements where = placementsOf(r->gameId);
        auto work = [](GamePlacements g) { return removeJournaledPlacements(g); };
        const SweepOutcome o = co_await _compute(work, where, QStringLiteral("modRemove"));
        if (alive.expired()) co_return failed;
        note(r->gameId, o.attention);
        if (!o.ok)
            TdLog::w(kTag, QStringLiteral("placements of unlisted ") + r->gameName +
                               QStringLiteral(" remain"));
    }
    // Each game gets its reason. A game whose pairs all succeeded has it cleared to `none`.
    for (const auto& [id, why] : outcome) {
        const bool pairFailed = std::any_of(failed.begin(), failed.end(), [id = id](const auto& p) {
            return p.first->gameId == id;
        });
        // A failure without a reason (a locked file, say) leaves the state as it was.
        if (why != PlacementAttention::none || !pairFailed) _setAttention(id, why);
    }
    // Database writes are awaited only after all file work, so the file steps are not held up by
    // them.
    for (auto& u : updates) co_await std::move(u);
    co_return failed;
}

QCoro::Task<Windows3DModRepo::ClearedPlacement> Windows3DModRepo::clearPlacementAttention(
    std::int64_t gameId) {
    // Holds the game's lock. It gathers every installed pair and its non-empty install folders,
    // refuses while a program runs in any of them, and then clears each placement, merging what
    // was left, moved and where.
    auto guard = co_await _gameLock.acquire(gameId);
    std::weak_ptr<int> alive = _alive;
    ClearedPlacement result;
    std::vector<InstalledPair> pairs;
    QStringList folders;
    for (const auto& p : *installed3DGames.value())
        if (p.first->gameId == gameId) {
            pairs.push_back(p);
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
        const PlacementSpot spot = spotOf(*this, pair, placementsOf(gameId), recoverDirOf(gameId));
        auto work = [](PlacementSpot s) { return clearPlacement(s); };
        const ClearOutcome o = co_await _compute(work, spot, QStringLiteral("modRemove"));
        if (alive.expired()) co_return result;
        // The overall result stays ok only if every pair's clear succeeded.
        result.ok = result.ok && o.ok;
        result.left << o.left;
        result.moved << o.moved;
        if (!o.movedTo.isEmpty()) {
            // Destinations from several pairs are joined with `, `.
            if (!result.movedTo.isEmpty()) result.movedTo += QStringLiteral(", ");
            result.movedTo += o.movedTo;
        }
        if (o.ok) {
            pair.second->use3D = std::nullopt;
            co_await _deps.clearUse3D(*pair.second);
            if (alive.expired()) co_return result;
        }
    }
    TdLog::d(kTag, QStringLiteral("clearPlacementAttention ") + QString::number(gameId) +
                       (result.ok ? QStringLiteral(", done") : QStringLiteral(", failed")) +
                       QStringLiteral(", left [") + result.left.join(QStringLiteral(", ")) +
                       QStringLiteral("], moved [") + result.moved.join(QStringLiteral(", ")) +
                       QStringLiteral("] to ") + result.movedTo);
    // Success clears the attention; any failure marks it `notChecked`.
    _setAttention(gameId, result.ok ? PlacementAttention::none : PlacementAttention::notChecked);
    co_return result;
}

// Sweep in recovery mode only: interrupted steps are undone, but complete placements stay.
QCoro::Task<> Windows3DModRepo::recoverPlacements() { co_await _sweepPlacements(false, {}); }

QCoro::Task<> Windows3DModRepo::removeLeftPlacements(
    std::function<bool(std::int64_t)> stillWanted) {
    // Stored so that the delayed exit checks in `_checkWaitingForExit` apply the same predicate.
    _leftStillWanted = stillWanted;
    co_await _sweepPlacements(true, std::move(stillWanted));
}

QCoro::Task<bool> Windows3DModRepo::_programRunsInside(QStringList folders) {
    // An injected check takes precedence over the default; either way it runs on a worker.
    std::function<bool(QStringList)> ask = _deps.programRunsInside;
    if (!ask) ask = [](QStringList f) { return programRunsInside(f); };
    auto work = [ask](QStringList f) { return ask(std::move(f)); };
    co_return co_await _compute(work, std::move(folders), QStringLiteral("modRecover"));
}

// Batches games waiting for a program to end: ids gather in `_waitingForExit`, and only one timer
// is pending at a time. When it fires after `runningGameCheck`, it sweeps the whole batch.
void Windows3DModRepo::_checkLaterForExit(std::int64_t gameId) {
    _waitingForExit.insert(gameId);
    if (_exitCheckPending) return;
    _exitCheckPending = true;
    std::weak_ptr<int> alive = _alive;
    QTimer::singleShot(_deps.runningGameCheck, [this, alive] {
        if (alive.expired()) return;
        // The flag is reset before the sweep, so a game found still running during this sweep
        // schedules a fresh timer.
        _exitCheckPending = false;
        fireAndForget(_checkWaitingForExit(), kTag);
    });
}

QCoro::Task<> Windows3DModRepo::_checkWaitingForExit() {
    std::set<std::int64_t> ids;
    // The swap takes the batch and leaves the set empty for ids added during the sweep.
    ids.swap(_waitingForExit);
    if (ids.empty()) co_return;
    co_await _sweepPlacements(true, _leftStillWanted, std::move(ids));
}

QCoro::Task<> Windows3DModRepo::_sweepPlacements(bool removeComplete,
                                                 std::function<bool(std::int64_t)> stillWanted,
                                                 std::optional<std::set<std::int64_t>> only) {
    std::weak_ptr<int> alive = _alive;
    // Named, not temporaries in the co_await: g++ 12 destroys such temporaries twice.
    const GamePlacements all{ownDataRoot(), placementStore(), ownDataRoot(), 0};
    auto list = [](GamePlacements g) {
        return gamesWithPlacementData(g.gameDataDir, g.store, g.owner);
    };
    auto ids = co_await _compute(list, all, QStringLiteral("modRecover"));
    // With `only`, just the given games are swept, for example the batch from an exit check.
    if (only) std::erase_if(ids, [&only](std::int64_t id) { return !only->count(id); });
    for (const auto id : ids) {
        if (alive.expired()) co_return;
        auto guard = co_await _gameLock.acquire(id);
        if (alive.expired()) co_return;
        // Checked after the lock is taken, so a game no longer wanted by then is skipped.
        if (removeComplete && stillWanted && !stillWanted(id)) {
            TdLog::d(kTag, QStringLiteral("removeLeftPlacements ") + QString::number(id) +
                               QStringLiteral(" skipped"));
            continue;
        }
        // An interrupted step is undone first, so what is left are whole placements. A game
        // whose records cannot be handled is reported, and the sweep goes on with the next.
        const GamePlacements where = placementsOf(id);
        auto recover = [](GamePlacements g) { return recoverGame(g); };
        const SweepOutcome recovered =
            co_await _compute(recover, where, QStringLiteral("modRecover"));
        if (alive.expired()) co_return;
        if (recovered.attention != PlacementAttention::none) _setAttention(id, recovered.attention);
        // Only in removal mode, and only when recovery left whole placements, does removal go on.
        if (!removeComplete || !recovered.complete) continue;
        // A game that still runs (the app ended before it, and started again) keeps its
        // files until its program ends.
        const bool runs = co_await _programRunsInside(recovered.completeFolders);
        if (alive.expired()) co_return;
        if (runs) {
            TdLog::d(kTag, QStringLiteral("removeLeftPlacements ") + QString::number(id) +
                               QStringLiteral(" waits, the game runs in ") +
                               recovered.completeFolders.join(QStringLiteral(", ")));
            // The game is queued for a later check, and the sweep moves to the next id.
            _checkLaterForExit(id);
            continue;
        }
        TdLog::d(kTag, QStringLiteral("removeLeftPlacements ") + QString::number(id));
        bool ok = true;
        // Placements the stored record still points to are removed first; the journals then cover
        // places the record no longer names.
        if (const TavrelGameDaoPtr record = _storedRecordOf(id)) {
            std::vector<TavrelGameDaoPtr> one{record};
            ok = (co_await _removeModFiles(std::move(one))).empty();
            if (alive.expired()) co_return;
        }
        // Placements at places the game is no longer listed at are known only to the journals.
        auto removeRest = [](GamePlacements g) { return removeJournaledPlacements(g); };
        const SweepOutcome rest = co_await _compute(removeRest, where, QStringLiteral("modRemove"));
        if (alive.expired()) co_return;
        if (rest.attention != PlacementAttention::none) _setAttention(id, rest.attention);
        if (!ok || !rest.ok)
            TdLog::w(kTag, QStringLiteral("removeLeftPlacements ") + QString::number(id) +
                               QStringLiteral(" failed, the files stay"));
    }
}

// ---- uninstall ----

QCoro::Task<std::vector<InstalledPair>> Windows3DModRepo::deleteMod(std::int64_t gameId) {
    // Under the game's lock, these steps run in order. Files are removed, configs are restored
    // only if that succeeded, and the record is deleted only if both succeeded. The supported
    // games are reloaded in every case, and an uninstall event reports the outcome.
    auto guard = co_await _gameLock.acquire(gameId);
    std::weak_ptr<int> alive = _alive;
    TdLog::d(kTag, QStringLiteral("deleteMod ") + QString::number(gameId));
    const TavrelGameDaoPtr record = _storedRecordOf(gameId);
    TdLog::d(kTag, QStringLiteral("toDelete from game ") +
                       (record ? record->gameName : QStringLiteral("null")));
    if (!record) co_return std::vector<InstalledPair>{};
    std::vector<TavrelGameDaoPtr> one{record};
    auto failed = co_await _removeModFiles(one);
    if (alive.expired()) co_return failed;
    if (failed.empty()) failed = co_await _restoreGameConfigs(one);
    if (alive.expired()) co_return failed;
    if (failed.empty()) co_await _deleteModFromDb(record);
    if (alive.expired()) co_return failed;
    co_await _loadSupportGamesFromDb();
    if (alive.expired()) co_return failed;
    nlohmann::ordered_json params;
    params["game_name"] = record->gameName.toStdString();
    // The event says `Success` only when the failure list is empty after every step.
    params["uninstall_result"] = failed.empty() ? "Success" : "Fail";
    params["mod_version"] = numberOrNull(record->modVersion).toStdString();
    params["profile_version"] = numberOrNull(record->configVersion).toStdString();
    _deps.reportEvent(QStringLiteral("game_mod_uninstall_complete"), std::move(params));
    co_return failed;
}

QCoro::Task<std::vector<InstalledPair>> Windows3DModRepo::deleteMods(
    std::vector<TavrelGameDaoPtr> records) {
    QStringList names;
    std::vector<std::int64_t> ids;
    for (const auto& r : records) {
        names << r->gameName;
        ids.push_back(r->gameId);
    }
    TdLog::d(kTag, QStringLiteral("deleteMod ") + names.join(QStringLiteral(", ")));
    // An empty request returns before any lock is taken.
    if (records.empty()) co_return std::vector<InstalledPair>{};
    // Locks every game in the request for the whole chain, which then follows the same order as
    // `deleteMod`.
    auto guards = co_await _gameLock.acquireAll(ids);
    std::weak_ptr<int> alive = _alive;
    auto failed = co_await _removeModFiles(records);
    if (alive.expired()) co_return failed;
    if (failed.empty()) failed = co_await _restoreGameConfigs(records);
    if (alive.expired()) co_return failed;
    if (failed.empty()) co_await _deleteModsFromDb(records);
    if (alive.expired()) co_return failed;
    co_await _loadSupportGamesFromDb();
    co_return failed;
}

QCoro::Task<std::vector<InstalledPair>> Windows3DModRepo::_restoreGameConfigs(
    std::vector<TavrelGameDaoPtr> records) {
    // Only a config file inside the game folder is the game's own file to give back; the
    // others live in the user's profile and stay as applied.
    std::vector<ConfigJob> jobs;
    std::vector<InstalledPair> queued;
    // Config path type 1 is the game's install folder in `configBase`; each restore uses the copy
    // kept in the game's store folder and its backup dir.
    for (const auto& pair : _getInstalled3DGamesInfo(records)) {
        const TavrelGameDao& r = *pair.first;
        const QString install = pair.second->installPath.value_or(QString());
        const ContainedPath rel = containRelative(r.configRelativePath.value_or(QString()));
        const QString platformGameId = r.platformGameId.value_or(QString());
        if (r.configPathType != std::optional<std::int64_t>(1) || install.isEmpty() || !rel.ok() ||
            !isSingleSafeName(platformGameId))
            continue;
        ConfigJob job;
        job.gameName = r.gameName;
        job.source = _getGameConfigStorePath(r).value_or(QString());
        job.destBase = install;
        job.segments = *rel.segments;
        job.backupDir = gameDataDir(r.gameId) + QStringLiteral("\\config_backup\\") +
                        QString::number(r.platformType) + u'_' + platformGameId;
        jobs.push_back(job);
        queued.push_back(pair);
    }
    std::vector<InstalledPair> failed;
    if (jobs.empty()) co_return failed;
    auto work = [](std::vector<ConfigJob> all) {
        std::vector<bool> out;
        for (const auto& j : all) out.push_back(restoreConfigFile(j));
        return out;
    };
    const auto ok = co_await _compute(work, std::move(jobs), QStringLiteral("gameConfig"));
    // Results line up with `queued` by index, and the loop is bounded by both sizes.
    for (std::size_t i = 0; i < queued.size() && i < ok.size(); ++i)
        if (!ok[i]) failed.push_back(queued[i]);
    co_return failed;
}

QCoro::Task<> Windows3DModRepo::_deleteModFromDb(TavrelGameDaoPtr record) {
    TdLog::d(kDbTag, QStringLiteral("_deleteModFromDb [") + record->gameName + u']');
    auto& database = db();
    const std::int64_t id = record->id;
    // Deletes by the record's row id, not its catalogue game id.
    co_await database.writeTxn([&database, id] { database.tavrelGameDaos().deleteById(id); });
}

QCoro::Task<> Windows3DModRepo::_deleteModsFromDb(std::vector<TavrelGameDaoPtr> records) {
    QStringList names;
    std::vector<std::int64_t> ids;
    for (const auto& r : records) {
        names << r->gameName;
        ids.push_back(r->id);
    }
    TdLog::d(kDbTag,
             QStringLiteral("_deleteModFromDb [") + names.join(QStringLiteral(", ")) + u']');
    auto& database = db();
    // `ids` is captured by reference; the transaction is awaited before this function returns.
    auto write = [&database, &ids] { database.tavrelGameDaos().deleteAll(ids); };
    co_await database.writeTxn(write);
}

// ---- config files ----

QCoro::Task<> Windows3DModRepo::_installModFilesForGame(std::vector<std::int64_t> gameIds,
                                                        bool withConfig) {
    // A step of installMod, which holds the game's lock.
    std::weak_ptr<int> alive = _alive;
    std::vector<InstalledPair> pairs;
    for (const auto& p : *installed3DGames.value())
        if (std::find(gameIds.begin(), gameIds.end(), p.first->gameId) != gameIds.end())
            pairs.push_back(p);
    if (withConfig) {
        std::vector<InstalledPair> kept;
        std::vector<TavrelGameDaoPtr> records;
        for (const auto& p : pairs)
            if (p.first->useConfigFile.value_or(false)) {
                kept.push_back(p);
                records.push_back(p.first);
            }
        (void)co_await _copyGameConfigFiles(kept);
        if (alive.expired()) co_return;
        co_await _updateGameDao(records);
    }
    QStringList ids;
    for (const auto id : gameIds) ids << QString::number(id);
    TdLog::d(kTag, QStringLiteral("_installModFilesForGame ") + ids.join(QStringLiteral(", ")) +
                       QStringLiteral(", failures list "));
}

std::optional<QString> Windows3DModRepo::_getGameConfigStorePath(const TavrelGameDao& r) const {
    if (!r.configRelativePath) return std::nullopt;
    // Only the last segment is kept: `cfg/user/settings.ini` gives `settings.ini`, and a path
    // ending in `/` gives none.
    const QString name = r.configRelativePath->section(u'/', -1);
    if (name.isEmpty()) return std::nullopt;
    // For example `<gameDataDir>/<platformType>_<platformGameId>/settings.ini`.
    return gameDataDir(r.gameId) + u'/' + QString::number(r.platformType) + u'_' +
           r.platformGameId.value_or(QString()) + u'/' + name;
}

namespace {
std::optional<QString> configBase(std::int64_t type, const LocalApp& app) {
    // Maps a config path type to its base folder: 1 is the game's install path, 2 to 7 are user
    // and system folders, and any other number has no base.
    switch (type) {
    case 1:
        return app.installPath;
    case 2:
        return WindowsAPI::getAppDataLocalPath();
    case 3:
        return WindowsAPI::getAppDataRoamingPath();
    case 4:
        return WindowsAPI::getDocumentsPath();
    case 5:
        return WindowsAPI::getAppDataLocalLowPath();
    case 6:
        return WindowsAPI::getCurrentUserPath();
    case 7:
        return WindowsAPI::getSystemDiskPath();
    default:
        return std::nullopt;
    }
}
}  // namespace

std::optional<QString> Windows3DModRepo::_getGameConfigDestFilePath(
    const InstalledPair& pair) const {
    const TavrelGameDao& r = *pair.first;
    // No destination without a path type and a non-empty relative path.
    if (!r.configPathType || !r.configRelativePath || r.configRelativePath->isEmpty())
        return std::nullopt;
    const auto base = configBase(*r.configPathType, *pair.second);
    if (!base || base->isEmpty()) return std::nullopt;
    // The relative path is appended whole, unlike the store path, which keeps only the file name.
    return *base + u'/' + *r.configRelativePath;
}

QCoro::Task<std::vector<InstalledPair>> Windows3DModRepo::_copyGameConfigFiles(
    std::vector<InstalledPair> pairs) {
    TdLog::d(kConfigTag, QStringLiteral("copyGameConfigFiles for ") +
                             namesOf(pairs).join(QStringLiteral(", ")));
    std::vector<InstalledPair> failed;
    if (pairs.empty()) co_return failed;
    std::weak_ptr<int> alive = _alive;
    std::vector<ConfigJob> jobs;
    std::vector<InstalledPair> queued;
    // Each usable pair becomes a job. Unusable ones fail at once with a state code: 1 for a
    // missing or refused path, 2 for a base that is not a drive path. All jobs go to one worker,
    // whose per-job codes, where 0 means success, are stored on the records.
    for (const auto& pair : pairs) {
        TavrelGameDao& r = *pair.first;
        if (!r.useConfigFile.value_or(false)) continue;
        const auto store = _getGameConfigStorePath(r);
        const auto dest = _getGameConfigDestFilePath(pair);
        const ContainedPath rel = containRelative(r.configRelativePath.value_or(QString()));
        const QString platformGameId = r.platformGameId.value_or(QString());
        if (!store || store->isEmpty() || !dest || dest->isEmpty() || !rel.ok() ||
            !isSingleSafeName(platformGameId)) {
            if (dest && !rel.ok())
                TdLog::w(kConfigTag, QStringLiteral("copyGameConfigFiles for ") + r.gameName +
                                         QStringLiteral(" refused path, ") + rel.reason);
            r.configStateCode = 1;
            failed.push_back(pair);
            continue;
        }
        // A present destination means `configBase` already gave a non-empty value for this path
        // type.
        const QString base = *configBase(*r.configPathType, *pair.second);
        if (!WindowsUtils::isValidWindowsDriver(base)) {
            // An error text in place of a folder: there is no parent folder to copy into.
            TdLog::w(kConfigTag, QStringLiteral("copyGameConfigFiles for ") + r.gameName +
                                     QStringLiteral(" missingDestDir, ") + base);
            r.configStateCode = 2;
            failed.push_back(pair);
            continue;
        }
        ConfigJob job;
        job.gameName = r.gameName;
        job.source = *store;
        job.destBase = base;
        job.segments = *rel.segments;
        job.backupDir = gameDataDir(r.gameId) + QStringLiteral("\\config_backup\\") +
                        QString::number(r.platformType) + u'_' + platformGameId;
        jobs.push_back(job);
        queued.push_back(pair);
    }
    std::vector<int> codes;
    if (!jobs.empty())
        codes = co_await _compute([](std::vector<ConfigJob> j) { return applyConfigFiles(j); },
                                  std::move(jobs), QStringLiteral("gameConfig"));
    if (alive.expired()) co_return failed;
    for (std::size_t i = 0; i < queued.size() && i < codes.size(); ++i) {
        // Codes line up with `queued` by index.
        queued[i].first->configStateCode = codes[i];
        if (codes[i] != 0) failed.push_back(queued[i]);
    }
    if (!failed.empty())
        TdLog::w(kConfigTag, QStringLiteral("copy config failed list: ") +
                                 namesOf(failed).join(QStringLiteral(", ")));
    else
        TdLog::d(kConfigTag, QStringLiteral("copy config all success"));
    co_return failed;
}

// Brings each record's config state in line with the stored record for the same game. A record
// without a code takes the stored one; otherwise the stored record takes the record's. Records are
// then written back only when their row still exists.
QCoro::Task<> Windows3DModRepo::_updateGameDao(std::vector<TavrelGameDaoPtr> records) {
    if (records.empty()) co_return;
    for (const auto& r : records) {
        // By catalogue id: two games may share a name.
        const TavrelGameDaoPtr found = _storedRecordOf(r->gameId);
        if (!found || found == r) continue;
        if (!r->configStateCode)
            r->configStateCode = found->configStateCode;
        else
            found->configStateCode = r->configStateCode;
    }
    auto& database = db();
    // Named, not a temporary in the co_await: a temporary capturing a list is destroyed twice
    // by g++ 12.
    auto write = [&database, &records] {
        auto& table = database.tavrelGameDaos();
        QSet<std::int64_t> ids;
        // Rows deleted in the meantime are not recreated by `put`.
        for (const auto& s : table.findAllNow()) ids.insert(s->id);
        for (const auto& r : records)
            if (ids.contains(r->id)) table.put(*r);
    };
    co_await database.writeTxn(write);
}

}  // namespace tavrel
