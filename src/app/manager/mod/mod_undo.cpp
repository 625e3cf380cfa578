#include "manager/mod/mod_undo.h"

#include <algorithm>

#include "manager/mod/mod_file_ops.h"
#include "manager/mod/mod_paths.h"
#include "utils/log/xlog.h"

namespace tavrel::placement {

namespace {

// A backup the undo would put back (its target is gone or holds the mod's bytes) that no
// longer holds what the game's file held when it was backed up: cut short, changed, or
// replaced by another file. None when every such backup is whole.
std::optional<QString> changedBackup(const QString& dir, const Journal& j) {
    for (std::size_t i = 0; i < j.targets.size(); ++i) {
        const Target& t = j.targets[i];
        if (!t.existed || !t.originalSize || !t.originalCrc) continue;
        const QString backup = backupPath(dir, i);
        if (!modfs::exists(backup)) continue;
        if (modfs::exists(t.path)) {
            const auto have = modfs::digestOf(t.path);
            if (!have || *have != modfs::Digest{t.size, t.crc}) continue;
        }
        const auto want = modfs::digestOf(backup);
        if (!want || *want != modfs::Digest{*t.originalSize, *t.originalCrc}) return backup;
    }
    return std::nullopt;
}

}  // namespace

// Puts the game folder back as the journal found it, over files that are still the mod's
// only. Safe to repeat and to interrupt.
// With `left`, at the user's word: what cannot be put back (a backup gone) is left as it is
// and named there instead of keeping the record.
UndoResult undoJournal(const QString& dir, Journal j, QStringList* left) {
    if (j.installPath.isEmpty() || !modfs::isFolder(j.installPath)) {
        TdLog::w(kTag, QStringLiteral("placement kept for later, install folder out of reach, ") +
                           j.installPath);
        return {Undo::deferred, PlacementAttention::folderMoved};
    }
    // A backup that is not what the game's file was is never put back as the game's: nothing
    // is replaced, the placement stays as it is (record and tag), and the user is told.
    if (const auto changed = changedBackup(dir, j)) {
        TdLog::w(kTag, QStringLiteral("backup changed since made, placement kept, ") + *changed);
        logAttention(PlacementAttention::changedBackup, *changed);
        if (left) *left << *changed;
        return {Undo::failed, PlacementAttention::changedBackup};
    }
    QString error;
    // A complete placement is marked first, so that an interrupted removal is finished at the
    // next start rather than kept as complete. An unfinished one is undone either way (and
    // needs no write for it: the disk may be what failed).
    // The files the game deleted while modded are noted with the mark, so that an
    // interrupted removal still tells them from the ones it has not put back yet.
    if (j.state == u"placed") {
        j.state = QStringLiteral("removing");
        std::vector<std::size_t> gone;
        for (std::size_t i = 0; i < j.targets.size(); ++i)
            if (j.targets[i].existed && !modfs::exists(j.targets[i].path) &&
                !deletedThisRun::contains(j.targets[i].path))
                gone.push_back(i);
        j.goneAtRemoval = std::move(gone);
        if (!saveJournal(dir, j, &error)) {
            TdLog::w(kTag, QStringLiteral("to mark removal ") + dir + QStringLiteral(" error"),
                     error);
            logAttention(PlacementAttention::notChecked, journalPath(dir) + u' ' + error);
            return {Undo::failed, PlacementAttention::notChecked};
        }
    }
    auto goneBefore = [&j](std::size_t i) {
        return j.goneAtRemoval && std::find(j.goneAtRemoval->begin(), j.goneAtRemoval->end(), i) !=
                                      j.goneAtRemoval->end();
    };
    UndoResult result;
    // A step that failed for no reason of its own leaves the folder unchecked, which the
    // user is told; a known reason (a missing backup) is told instead.
    // A file step that failed while the game's files are put back stops the undo before the
    // mod's new files go (a missing backup is no such step: the rest goes as ever).
    bool restoring = false, restoreFailed = false;
    auto fail = [&](PlacementAttention why = PlacementAttention::notChecked) {
        result.undo = Undo::failed;
        if (restoring && why == PlacementAttention::notChecked) restoreFailed = true;
        if (result.why == PlacementAttention::none || result.why == PlacementAttention::notChecked)
            result.why = why;
    };
    // A complete placement: the game's files are put back first and the mod's own new files
    // go only once all of them are, the tag last: a restore that fails (a file in use, a copy
    // across volumes onto a full disk) leaves the placement whole with its tag, for the next
    // step to finish, rather than half taken out.
    // An unfinished one was never whole: the mod's new files (those still holding its bytes)
    // go first, so that the space they hold is there for the restores when the disk filled.
    const bool unfinished = j.state == u"placing";
    std::vector<std::size_t> order;
    auto add = [&](auto&& which) {
        for (std::size_t i = j.targets.size(); i-- > 0;)
            if (which(j.targets[i])) order.push_back(i);
    };
    const auto existed = [](const Target& t) { return t.existed; };
    const auto added = [](const Target& t) { return !t.existed && !t.tag; };
    const auto addedTag = [](const Target& t) { return !t.existed && t.tag; };
    if (unfinished) {
        add(added);
        add(addedTag);
        add(existed);
    } else {
        add(existed);
        add(added);
        add(addedTag);
    }
    for (const std::size_t i : order) {
        const Target& t = j.targets[i];
        if (!t.existed && restoreFailed) break;
        restoring = t.existed;
        const QString backup = backupPath(dir, i);
        if (!modfs::deleteFileIfExists(t.path + modfs::kTempSuffix, &error) ||
            !modfs::deleteFileIfExists(backup + modfs::kTempSuffix, &error)) {
            TdLog::w(kTag, QStringLiteral("to delete temporary file of ") + t.path, error);
            fail();
            continue;
        }
        if (!modfs::exists(t.path)) {
            // Nothing the app wrote is there. What the game deleted while modded stays
            // deleted; any other missing file that has its backup is the game's, put back.
            if (!t.existed) continue;
            if (goneBefore(i) || !modfs::exists(backup)) {
                TdLog::w(kTag, QStringLiteral("left deleted, removed by the game since placed, ") +
                                   t.path);
                if (left && !goneBefore(i)) *left << t.path;
                continue;
            }
            if (!modfs::restoreAtomic(backup, t.path, &error)) {
                TdLog::w(kTag, QStringLiteral("to restore ") + t.path + QStringLiteral(" error"),
                         error);
                fail(PlacementAttention::notChecked);
            }
            continue;
        }
        const auto have = modfs::digestOf(t.path);
        if (!have) {
            TdLog::w(kTag, QStringLiteral("to read ") + t.path + QStringLiteral(" error"));
            fail();
            continue;
        }
        const bool isMods = *have == modfs::Digest{t.size, t.crc};
        if (!t.existed) {
            if (!isMods) {
                TdLog::w(kTag, QStringLiteral("left in place, changed since placed, ") + t.path);
                if (left) *left << t.path;
                continue;
            }
            if (!modfs::deleteFileIfExists(t.path, &error)) {
                TdLog::w(kTag, QStringLiteral("to delete ") + t.path + QStringLiteral(" error"),
                         error);
                fail();
            }
            continue;
        }
        const bool haveBackup = modfs::exists(backup);
        // The game's own bytes there and not the mod's: never replaced, or put back already.
        // Where the mod's bytes equal the game's, the game's own file (its inode and times)
        // still goes back over the mod's copy.
        if (haveBackup && !isMods) {
            const auto want = modfs::digestOf(backup);
            if (want && *want == *have) continue;
        }
        if (!isMods) {
            // The game rewrote it while modded (an update): its file is kept, the backup goes.
            TdLog::w(kTag,
                     QStringLiteral("left in place, changed by the game since placed, ") + t.path);
            if (left) *left << t.path;
            continue;
        }
        if (!haveBackup) {
            // A backup is made before its target is replaced: an unfinished placement without
            // one never replaced the file. Otherwise the game's own file is lost to us.
            if (j.state == u"placing") continue;
            TdLog::w(kTag, QStringLiteral("backup missing, ") + backup + QStringLiteral(" for ") +
                               t.path);
            if (left) {
                *left << t.path;
                continue;
            }
            logAttention(PlacementAttention::missingBackup, t.path);
            fail(PlacementAttention::missingBackup);
            continue;
        }
        if (!modfs::restoreAtomic(backup, t.path, &error)) {
            TdLog::w(kTag, QStringLiteral("to restore ") + t.path + QStringLiteral(" error"),
                     error);
            fail();
        }
    }
    for (auto it = j.folders.crbegin(); it != j.folders.crend(); ++it) {
        if (!modfs::removeFolderIfEmpty(*it, &error)) {
            TdLog::w(kTag, QStringLiteral("to delete ") + *it + QStringLiteral(" error"), error);
            fail();
        }
    }
    if (result.undo == Undo::failed) return result;
    if (!modfs::deleteFileIfExists(journalPath(dir), &error)) {
        TdLog::w(kTag, QStringLiteral("to delete journal ") + dir + QStringLiteral(" error"),
                 error);
        return {Undo::failed, PlacementAttention::notChecked};
    }
    modfs::removeTree(dir, &error);  // the backups; the game folder is as it was
    return result;
}

// A record whose game folder is gone is undone in `installPath` when that folder holds what
// the record lists (sizes and CRC-32s): the game folder was moved. The rebased record is
// saved first, so an interrupted undo goes on there.
// `loose`, at the user's word: the record is moved whatever the folder holds now, since the
// undo touches only files that still hold the mod's bytes.
std::optional<Journal> rebasedOnto(const QString& dir, const Journal& j, const QString& installPath,
                                   bool loose) {
    if (installPath.isEmpty() || !modfs::isFolder(installPath) || (j.state == u"placing" && !loose))
        return std::nullopt;
    auto move = [&](const QString& path) -> std::optional<QString> {
        const auto s = segmentsBelow(path, j.installPath);
        if (!s) return std::nullopt;
        return joinUnder(installPath, *s);
    };
    Journal r = j;
    r.installPath = installPath;
    const auto mod = move(j.modPath);
    if (!mod) return std::nullopt;
    r.modPath = *mod;
    for (QString& f : r.folders) {
        const auto m = move(f);
        if (!m) return std::nullopt;
        f = *m;
    }
    for (std::size_t i = 0; i < r.targets.size(); ++i) {
        Target& t = r.targets[i];
        const auto m = t.tag ? std::optional<QString>(tagPathOf(installPath)) : move(t.path);
        if (!m) return std::nullopt;
        t.path = *m;
        if (loose) continue;
        const auto have = modfs::exists(t.path) ? modfs::digestOf(t.path) : std::nullopt;
        const bool isMods = have && *have == modfs::Digest{t.size, t.crc};
        if (t.tag && !isMods) return std::nullopt;  // the tag is always there when placed
        if (isMods || (!t.existed && !have)) continue;
        const auto backup = t.existed ? modfs::digestOf(backupPath(dir, i)) : std::nullopt;
        if (!(have && backup && *have == *backup)) return std::nullopt;
    }
    QString error;
    if (!saveJournal(dir, r, &error)) return std::nullopt;
    TdLog::d(kTag, QStringLiteral("placement follows its moved folder, ") + j.installPath +
                       QStringLiteral(" to ") + installPath);
    return r;
}

UndoResult undoFound(const Found& f, const PlacementSpot& spot, const FolderIdentity& folder) {
    if (!f.rec.j && f.rec.setAsideNot()) {
        // Kept as it is: tried again at the next step.
        logAttention(PlacementAttention::notChecked, f.rec.damage);
        return {Undo::failed, PlacementAttention::notChecked};
    }
    if (!f.rec.j) return {Undo::failed, setAside(f.dir, f.rec.damage)};
    Journal j = *f.rec.j;
    if (!leadsTo(j.installPath, folder)) {
        const auto r = rebasedOnto(f.dir, j, spot.installPath);
        if (!r) {
            logAttention(PlacementAttention::folderMoved, j.installPath);
            return {Undo::deferred, PlacementAttention::folderMoved};
        }
        j = *r;
    }
    return undoJournal(f.dir, j);
}

}  // namespace tavrel::placement
