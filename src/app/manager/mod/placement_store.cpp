/*
 * Reads, checks, names and finds the placement records kept on disk, each a folder holding a
 * journal file and backups numbered by target index. loadRecord reads a journal under a size cap,
 * parses it, then checks with describesFolder that it fits its game folder; a journal that parses
 * but fails the check moves to `parsed`, so nothing acts on it. findRecord tries, in order, the
 * store record under the folder identity's key, the edition's own placement folder, a store record
 * whose journal leads to the folder (renamed to the current key through rekeyed), a record of the
 * same game whose folder is gone, and last the set-aside records. setAside renames a record so
 * that storeRecords no longer lists it.
 */
#include "manager/mod/placement_store.h"

#include <algorithm>

#include "manager/mod/mod_file_ops.h"
#include "manager/mod/mod_paths.h"
#include "platform/path/win_path.h"
#include "platform/seam/files.h"
#include "utils/log/xlog.h"

namespace tavrel::placement {

namespace p = platform;

QString tagPathOf(const QString& installPath) { return installPath + u'\\' + kTagName; }

QString journalPath(const QString& dir) { return dir + u'\\' + kJournal; }
// Backups are named by target index, e.g. dir\backup\3 for the fourth target; describesFolder
// relies on this naming when it maps backup files back to targets.
QString backupPath(const QString& dir, std::size_t i) {
    return dir + QStringLiteral("\\backup\\") + QString::number(i);
}

bool saveJournal(const QString& dir, const Journal& j, QString* error) {
    return modfs::writeBytesAtomic(journalPath(dir), journalBytes(j), error);
}

namespace {

// Whether the journal describes a placement in its game folder: every path inside it, one
// tag file last, and a backup only for targets that existed.
QString describesFolder(const QString& dir, const Journal& j) {
    // The checks run in order and the first failure's text is returned; an empty string means the
    // journal fits its folder.
    if (j.state != u"placing" && j.state != u"placed" && j.state != u"removing")
        return QStringLiteral("unknown state ") + j.state;
    const auto parsed = p::winpath::parse(j.installPath.toStdU16String());
    if (j.installPath.isEmpty() || !parsed.path || !j.installPath.contains(u':'))
        return QStringLiteral("install path not a drive path");
    if (!segmentsBelow(j.modPath, j.installPath)) return QStringLiteral("mod path outside");
    // The tag target must be last and its path must fold equal to the install folder's tag path,
    // so a difference only in letter case still passes.
    if (j.targets.empty() || !j.targets.back().tag ||
        foldedPathText(j.targets.back().path) != foldedPathText(tagPathOf(j.installPath)))
        return QStringLiteral("no tag file target");
    // Every target but the last must lie strictly below the mod path: empty segments mean the mod
    // path itself and are rejected, as is a second tag.
    for (std::size_t i = 0; i + 1 < j.targets.size(); ++i) {
        const auto s = segmentsBelow(j.targets[i].path, j.modPath);
        if (j.targets[i].tag || !s || s->isEmpty())
            return QStringLiteral("target outside the mod path: ") + j.targets[i].path;
    }
    for (const QString& f : j.folders) {
        const auto s = segmentsBelow(f, j.modPath);
        if (!s || s->isEmpty()) return QStringLiteral("folder outside the mod path: ") + f;
    }
    // A leftover temporary copy counts as its target's backup once the temporary suffix is
    // stripped.
    for (const auto& e : modfs::listFolder(dir + QStringLiteral("\\backup"))) {
        QString name = e.name;
        if (name.endsWith(modfs::kTempSuffix)) name.chop(modfs::kTempSuffix.size());
        // Only target numbers are ours: a file manager leaves its own files in any folder.
        if (name.isEmpty() || name.size() > 5 ||
            !std::all_of(name.begin(), name.end(),
                         [](QChar c) { return c.isDigit() && c < u'\x80'; }))
            continue;
        const qulonglong i = name.toULongLong();
        // With five targets, a file "7", or a "2" whose target did not exist, makes the whole
        // record damaged.
        if (i >= j.targets.size() || !j.targets[i].existed)
            return QStringLiteral("a backup no target has: ") + e.name;
    }
    return {};
}

}  // namespace

Loaded loadRecord(const QString& dir) {
    Loaded r;
    // No folder or no journal leaves present false, which callers read as no record at all.
    if (dir.isEmpty() || !modfs::exists(journalPath(dir))) return r;
    r.present = true;
    const QString path = journalPath(dir);
    const auto size = modfs::sizeOf(path);
    // When sizeOf fails, size is empty, no read is tried and the record is marked unreadable
    // rather than damaged, so a later step tries again.
    if (size && *size > kMaxJournalBytes) {
        r.damage = QStringLiteral("larger than a journal can be");
        return r;
    }
    const auto bytes = size ? modfs::readSmall(path, kMaxJournalBytes) : std::nullopt;
    if (!bytes) {
        r.unreadable = true;
        r.damage = QStringLiteral("cannot be read now, ") + path;
        return r;
    }
    JournalRead read = parseJournal(*bytes);
    r.owner = read.owner;
    r.foreign = read.foreign;
    r.damage = read.damage;
    r.j = std::move(read.journal);
    // A parsed journal that fails describesFolder is kept only in `parsed`, with the reason in
    // damage.
    if (r.j) {
        r.damage = describesFolder(dir, *r.j);
        if (!r.damage.isEmpty()) {
            r.parsed = std::move(r.j);
            r.j.reset();
        }
    }
    return r;
}

void logAttention(PlacementAttention a, const QString& where) {
    TdLog::w(kTag, QStringLiteral("placement needs attention, ") + toText(a) +
                       QStringLiteral(", ") + where);
}

// A damaged record is renamed (kept for support) so that nothing acts on it again.
PlacementAttention setAside(const QString& dir, const QString& why) {
    QString error;
    QString to = dir + kSetAside;
    // Names run dir.damaged, dir.damaged-2, up to -999; past that the last name is used even if
    // taken, and the failed rename is only logged.
    for (int n = 2; modfs::exists(to) && n < 1000; ++n)
        to = dir + kSetAside + u'-' + QString::number(n);
    if (!modfs::rename(dir, to, &error))
        TdLog::w(kTag, QStringLiteral("to set aside ") + dir + QStringLiteral(" error"), error);
    TdLog::w(kTag,
             QStringLiteral("placement record set aside, ") + dir + QStringLiteral(", ") + why);
    // Attention is reported and damagedJournal returned even when the rename failed.
    logAttention(PlacementAttention::damagedJournal, dir);
    return PlacementAttention::damagedJournal;
}

// The record folders of the store ("<gameId>-<key>"); set-aside ones are not records.
std::vector<StoreRecord> storeRecords(const QString& store) {
    std::vector<StoreRecord> out;
    if (store.isEmpty()) return out;
    for (const auto& e : modfs::listFolder(store)) {
        // Plain files and any name with a dot are skipped; set-aside names contain ".damaged".
        if (!(e.attributes & p::kFILE_ATTRIBUTE_DIRECTORY) || e.name.contains(u'.')) continue;
        const qsizetype dash = e.name.indexOf(u'-');
        bool ok = false;
        const std::int64_t id = e.name.left(dash).toLongLong(&ok);
        // "42-" followed by 32 characters gives id 42 and the 32-character key; a name with no
        // dash or a leading dash fails dash <= 0.
        if (dash <= 0 || !ok || e.name.size() - dash - 1 != 32) continue;
        out.push_back({store + u'\\' + e.name, id, e.name.mid(dash + 1)});
    }
    return out;
}

// The set-aside records of a game folder, by its key or its earlier spelling key; and the
// earlier version's own.
QStringList setAsideRecords(const PlacementSpot& spot, const FolderIdentity& folder) {
    const QString key = folder.key(), earlier = spellingKey(spot.installPath);
    QStringList out;
    // The base is the text before ".damaged", so "42-abc.damaged-2" is matched as "42-abc".
    auto scan = [&out](const QString& parent, auto&& matches) {
        for (const auto& e : modfs::listFolder(parent))
            if ((e.attributes & p::kFILE_ATTRIBUTE_DIRECTORY) && e.name.contains(kSetAside) &&
                matches(e.name.left(e.name.indexOf(kSetAside))))
                out << parent + u'\\' + e.name;
    };
    if (!spot.store.isEmpty())
        scan(spot.store, [&](const QString& base) {
            // Matched by the key suffix alone, whatever game id precedes it.
            return base.endsWith(u'-' + key) || base.endsWith(u'-' + earlier);
        });
    if (!spot.placementDir.isEmpty()) {
        // The edition's own record is set aside beside itself, so its siblings in the parent
        // folder are scanned for its name.
        const qsizetype cut = spot.placementDir.lastIndexOf(u'\\');
        const QString name = spot.placementDir.mid(cut + 1);
        scan(spot.placementDir.left(cut), [&name](const QString& base) { return base == name; });
    }
    return out;
}

QString rekeyed(const QString& store, const StoreRecord& r, const FolderIdentity& folder) {
    const QString key = folder.key();
    if (r.key == key || store.isEmpty()) return r.dir;
    const QString to = store + u'\\' + QString::number(r.gameId) + u'-' + key;
    QString error;
    // Never renames over an existing folder; on any failure the old folder is returned so the
    // caller still works with the record.
    if (modfs::exists(to) || !modfs::rename(r.dir, to, &error)) {
        TdLog::w(kTag, QStringLiteral("placement record kept under its earlier name, ") + r.dir,
                 error);
        return r.dir;
    }
    TdLog::d(kTag, QStringLiteral("placement record named by its folder, ") + r.dir +
                       QStringLiteral(" to ") + to);
    return to;
}

Found findRecord(const PlacementSpot& spot, const FolderIdentity& folder) {
    const QString key = folder.key(), earlier = spellingKey(spot.installPath);
    const auto all = storeRecords(spot.store);
    // An exact key match is returned even when its journal is damaged or unreadable.
    for (const auto& r : all)
        if (r.key == key) return {r.dir, loadRecord(r.dir)};
    if (Loaded l = loadRecord(spot.placementDir); l.present) return {spot.placementDir, l};
    std::vector<std::pair<QString, Loaded>> loaded;
    for (const auto& r : all) {
        Loaded l = loadRecord(r.dir);
        // A record made under another spelling of this folder, or under the key an earlier
        // version gave this spelling: one that reads names its folder itself, so a record
        // of another folder whose spelling folds alike (another case) is not this one's.
        if (l.j ? leadsTo(l.j->installPath, folder) : l.present && r.key == earlier) {
            if (!l.j) return {r.dir, l};
            const QString dir = rekeyed(spot.store, r, folder);
            // After a rename the record is loaded again from its new folder.
            return {dir, dir == r.dir ? l : loadRecord(dir)};
        }
        if (r.gameId == spot.gameId) loaded.emplace_back(r.dir, std::move(l));
    }
    // The first same-game record, in listing order, whose recorded install folder no longer
    // exists.
    for (auto& [dir, l] : loaded)
        if (l.j && !modfs::isFolder(l.j->installPath)) return {dir, l};
    Found none;
    for (const QString& dir : setAsideRecords(spot, folder)) {
        // setAsideExists is set once any set-aside record is seen, even if none reads whole.
        none.setAsideExists = true;
        Loaded l = loadRecord(dir);
        if (l.j && leadsTo(l.j->installPath, folder)) {
            TdLog::d(kTag, QStringLiteral("set-aside record reads whole, ") + dir);
            return {dir, l, true};
        }
    }
    return none;
}

bool mayHaveRecord(const PlacementSpot& spot) {
    if (loadRecord(spot.placementDir).present) return true;
    const QString earlier = spellingKey(spot.installPath);
    const QString spelled = foldedPathText(spot.installPath);
    // Looser than findRecord: it needs no folder identity and compares folded spellings, since the
    // folder itself is not there.
    for (const auto& r : storeRecords(spot.store)) {
        if (r.key == earlier) return true;
        const Loaded l = loadRecord(r.dir);
        if (l.j && (foldedPathText(l.j->installPath) == spelled ||
                    (r.gameId == spot.gameId && !modfs::isFolder(l.j->installPath))))
            return true;
    }
    return false;
}

QString newRecordDir(const PlacementSpot& spot, const FolderIdentity& folder) {
    // Without a shared store the record goes in the edition's own placement folder.
    if (spot.store.isEmpty()) return spot.placementDir;
    return spot.store + u'\\' + QString::number(spot.gameId) + u'-' + folder.key();
}

}  // namespace tavrel::placement
