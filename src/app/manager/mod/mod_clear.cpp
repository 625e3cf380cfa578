#include "manager/mod/mod_clear.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "facility/archive/zip_reader.h"
#include "manager/mod/mod_file_ops.h"
#include "manager/mod/mod_paths.h"
#include "manager/mod/mod_undo.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace placement {

namespace {

using json = nlohmann::ordered_json;

struct Match {
    QString path;
    QStringList segments;
    modfs::Digest digest;
};

// A place of its own for this clearing: the date folder, or a numbered sibling when an
// earlier clearing of the same second made it.
QString freshPlace(const QString& base) {
    QString place = base;
    for (int n = 2; modfs::exists(place) && n < 1000; ++n) place = base + u'-' + QString::number(n);
    return place;
}

}  // namespace

MovedOut moveArchiveMatches(const PlacementSpot& spot, const FolderIdentity& folder,
                            const QStringList& names, const QSet<QString>& untouchable) {
    MovedOut out;
    const QString modPath = joinUnder(spot.installPath, spot.modSegments);
    QString error;
    auto reader = spot.archivePath.isEmpty() ? nullptr : ZipReader::open(spot.archivePath, &error);
    std::vector<ZipEntry> entries;
    if (!reader || !reader->listEntries(&entries, &error) || entries.size() > kMaxArchiveEntries)
        return out;
    std::vector<Match> matches;
    for (const ZipEntry& e : entries) {
        if (e.isFolder) continue;
        const ContainedPath c = containRelative(e.name);
        if (!c.ok()) continue;
        if (!names.isEmpty() && std::none_of(names.begin(), names.end(), [&](const QString& n) {
                return targetKey(*c.segments) == targetKey({n});
            }))
            continue;
        if (linkOnTheWay(modPath, *c.segments)) continue;
        const QString path = joinUnder(modPath, *c.segments);
        if (!modfs::exists(path) || untouchable.contains(foldedPathText(path))) continue;
        const auto have = modfs::digestOf(path);
        if (!have || *have != modfs::Digest{e.size, e.crc}) {
            out.left << path;
            continue;
        }
        matches.push_back({path, *c.segments, *have});
    }
    if (matches.empty()) return out;
    if (spot.recoverDir.isEmpty()) {
        for (const Match& m : matches) out.left << m.path;
        return out;
    }
    // Copied and checked first, the index next: a file leaves the game folder only once its
    // copy and the note of where it came from are on the disk.
    const QString place = freshPlace(spot.recoverDir);
    if (!modfs::createFolders(place, &error)) {
        TdLog::w(kTag, QStringLiteral("to make ") + place + QStringLiteral(" error"), error);
        for (const Match& m : matches) out.left << m.path;
        out.ok = false;
        return out;
    }
    json index = json::array();
    std::vector<const Match*> copied;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const Match& m = matches[i];
        const QString kept = QString::number(i + 1) + u'_' + m.segments.last();
        const QString to = place + u'\\' + kept;
        if (!modfs::copyAtomic(m.path, to, &error) || modfs::digestOf(to) != m.digest) {
            TdLog::w(kTag,
                     QStringLiteral("to keep ") + m.path + QStringLiteral(" in ") + to +
                         QStringLiteral(" error"),
                     error);
            out.left << m.path;
            out.ok = false;
            continue;
        }
        index.push_back({{"from", m.path.toStdString()},
                         {"file", kept.toStdString()},
                         {"size", m.digest.size},
                         {"crc", m.digest.crc}});
        copied.push_back(&m);
    }
    if (copied.empty() ||
        !modfs::writeBytesAtomic(place + u'\\' + kRecoveredIndex,
                                 QByteArray::fromStdString(index.dump(1)), &error)) {
        if (!copied.empty())
            TdLog::w(kTag,
                     QStringLiteral("to write the index of ") + place + QStringLiteral(" error"),
                     error);
        for (const Match* m : copied) out.left << m->path;
        out.ok = out.ok && copied.empty();
        return out;
    }
    out.place = place;
    for (const Match* m : copied) {
        deletedThisRun::add(m->path, folder);
        if (!modfs::deleteFileIfExists(m->path, &error)) {
            TdLog::w(kTag, QStringLiteral("to move ") + m->path + QStringLiteral(" error"), error);
            out.left << m->path;
            out.ok = false;
            continue;
        }
        TdLog::w(kTag, QStringLiteral("moved, no record tells whose it is, ") + m->path +
                           QStringLiteral(" to ") + place);
        out.moved << m->path;
    }
    return out;
}

}  // namespace placement

using namespace placement;

namespace {

// What a record set aside still tells, though it does not describe its folder as a whole:
// inside the spot's install folder, a backup that still holds the game's recorded bytes goes
// back over the mod's bytes, and a file the mod added goes while it holds the mod's bytes.
// The record itself stays, for support.
bool undoSetAside(const QString& dir, const Journal& j, const PlacementSpot& spot,
                  const FolderIdentity& folder, QStringList* left) {
    bool ok = true;
    QString error;
    auto inside = [&spot](const QString& path) {
        const auto s = segmentsBelow(path, spot.installPath);
        return s && !s->isEmpty() && !linkOnTheWay(spot.installPath, *s);
    };
    auto gone = [&j](std::size_t i) {
        return j.goneAtRemoval && std::find(j.goneAtRemoval->begin(), j.goneAtRemoval->end(), i) !=
                                      j.goneAtRemoval->end();
    };
    for (std::size_t i = 0; i < j.targets.size(); ++i) {
        const Target& t = j.targets[i];
        if (t.tag || !inside(t.path)) continue;
        const auto have = modfs::exists(t.path) ? modfs::digestOf(t.path) : std::nullopt;
        const bool isMods = have && *have == modfs::Digest{t.size, t.crc};
        if (!t.existed) {
            if (!isMods) continue;
            deletedThisRun::add(t.path, folder);
            if (!modfs::deleteFileIfExists(t.path, &error)) ok = false;
            continue;
        }
        const QString backup = backupPath(dir, i);
        if ((have && !isMods) || gone(i) || !modfs::exists(backup)) continue;
        const auto want = modfs::digestOf(backup);
        if (!want || (t.originalSize && *want != modfs::Digest{*t.originalSize, *t.originalCrc})) {
            TdLog::w(kTag, QStringLiteral("backup changed since made, not put back, ") + backup);
            *left << t.path;
            continue;
        }
        if (!modfs::restoreAtomic(backup, t.path, &error)) {
            TdLog::w(kTag, QStringLiteral("to restore ") + t.path + QStringLiteral(" error"),
                     error);
            ok = false;
        }
    }
    for (auto it = j.folders.crbegin(); it != j.folders.crend(); ++it)
        if (inside(*it)) modfs::removeFolderIfEmpty(*it, &error);
    return ok;
}

}  // namespace

ClearOutcome clearPlacement(const PlacementSpot& spot) {
    ClearOutcome out;
    if (spot.installPath.isEmpty() || !spot.contained) return out;
    // A folder that is not there holds nothing to clear; its records wait for it.
    const FolderIdentityRead identity = folderIdentityOf(spot.installPath);
    if (!identity.identity) {
        out.ok = identity.missing();
        return out;
    }
    const FolderIdentity& folder = *identity.identity;
    FolderLock lock(spot.store, folder.key());
    if (!lock.held()) {
        out.ok = false;
        return out;
    }
    QStringList dirs;
    if (const Found found = findRecord(spot, folder); found.rec.present) dirs << found.dir;
    for (const QString& d : setAsideRecords(spot, folder))
        if (!dirs.contains(d)) dirs << d;
    // Whatever a record lists is that record's to tell: never taken by its bytes.
    QSet<QString> listed;
    QString error;
    for (const QString& dir : dirs) {
        const Loaded l = loadRecord(dir);
        if (l.setAsideNot()) {
            // Not this build's to judge, or not readable now: kept, and said so.
            TdLog::w(kTag, QStringLiteral("clear placement, record kept, ") + l.damage);
            out.ok = false;
            out.left << journalPath(dir);
            continue;
        }
        for (const Journal* j : {l.j ? &*l.j : nullptr, l.parsed ? &*l.parsed : nullptr})
            if (j)
                for (const Target& t : j->targets) listed.insert(foldedPathText(t.path));
        if (l.j) {
            Journal j = *l.j;
            if (!leadsTo(j.installPath, folder) && !modfs::isFolder(j.installPath))
                if (const auto r = rebasedOnto(dir, j, spot.installPath, true)) j = *r;
            for (const Target& t : j.targets) listed.insert(foldedPathText(t.path));
            if (modfs::isFolder(j.installPath)) {
                const UndoResult u = undoJournal(dir, j, &out.left);
                if (u.undo != Undo::done) out.ok = false;
                continue;
            }
        }
        if (l.parsed && !undoSetAside(dir, *l.parsed, spot, folder, &out.left)) out.ok = false;
        // A record that does not read keeps its backups for support, set aside.
        if (!dir.contains(kSetAside)) setAside(dir, l.damage);
    }
    if (!out.ok) return out;
    // What no record describes: only the files that are this archive's, moved and not
    // deleted; and the tag.
    const MovedOut moved = moveArchiveMatches(spot, folder, {}, listed);
    out.ok = moved.ok;
    out.left << moved.left;
    out.moved = moved.moved;
    out.movedTo = moved.place;
    const QString tag = tagPathOf(spot.installPath);
    if (const auto bytes = modfs::exists(tag) ? modfs::readSmall(tag, 64) : std::nullopt) {
        if (bytes->startsWith("{version: ") && bytes->endsWith('}')) {
            if (!modfs::deleteFileIfExists(tag, &error)) {
                TdLog::w(kTag, QStringLiteral("to delete ") + tag + QStringLiteral(" error"),
                         error);
                out.ok = false;
            }
        } else {
            out.left << tag;
        }
    } else if (modfs::exists(tag)) {
        out.left << tag;
    }
    out.left.removeDuplicates();
    for (const QString& f : out.left)
        TdLog::w(kTag, QStringLiteral("clear placement, left as it is, ") + f);
    return out;
}

}  // namespace tavrel
