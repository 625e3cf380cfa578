#include "manager/mod/mod_placement.h"

#include <QCryptographicHash>
#include <QMutex>
#include <QSet>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "facility/digest/crc32.h"
#include "manager/mod/mod_clear.h"
#include "manager/mod/mod_config_copy.h"
#include "manager/mod/mod_file_ops.h"
#include "manager/mod/mod_journal.h"
#include "manager/mod/mod_paths.h"
#include "manager/mod/mod_placement_shared.h"
#include "manager/mod/mod_undo.h"
#include "platform/path/win_path.h"
#include "platform/seam/files.h"
#include "platform/seam/toolhelp.h"
#include "utils/log/xlog.h"

namespace tavrel {

QString toText(PlacementAttention a) {
    switch (a) {
    case PlacementAttention::none:
        return QStringLiteral("none");
    case PlacementAttention::unknownPlacement:
        return QStringLiteral("unknownPlacement");
    case PlacementAttention::missingBackup:
        return QStringLiteral("missingBackup");
    case PlacementAttention::folderMoved:
        return QStringLiteral("folderMoved");
    case PlacementAttention::damagedJournal:
        return QStringLiteral("damagedJournal");
    case PlacementAttention::notChecked:
        return QStringLiteral("notChecked");
    case PlacementAttention::inUseByOtherEdition:
        return QStringLiteral("inUseByOtherEdition");
    case PlacementAttention::changedBackup:
        return QStringLiteral("changedBackup");
    case PlacementAttention::notPlaced:
        return QStringLiteral("notPlaced");
    }
    return QStringLiteral("none");
}

namespace placement {

namespace p = platform;

// ---- paths as Windows compares them ----

// One spelling of a folder: either separator, repeated separators, "." and ".." all give
// the same text (a scanner may keep a library path's doubled backslashes, a user may type
// another form), and the case is folded as the file system compares names.
QString canonical(QString path) {
    path.replace(u'/', u'\\');
    QString root;
    if (path.startsWith(QStringLiteral("\\\\"))) {
        root = QStringLiteral("\\\\");
        path = path.mid(2);
    } else if (path.size() >= 2 && path[1] == u':') {
        root = path.left(2) + u'\\';
        path = path.mid(2);
    } else if (path.startsWith(u'\\')) {
        root = QStringLiteral("\\");
    }
    QStringList kept;
    for (const QString& part : path.split(u'\\', Qt::SkipEmptyParts)) {
        if (part == u".") continue;
        if (part == u"..") {
            if (!kept.isEmpty()) kept.removeLast();
            continue;
        }
        kept << part;
    }
    return root + kept.join(u'\\');
}
QString foldedPath(const QString& path) {
    return QString::fromStdU16String(p::winpath::folded(canonical(path).toStdU16String()));
}
bool samePath(const QString& a, const QString& b) { return foldedPath(a) == foldedPath(b); }

// The plain names that lead from `base` to `path`: empty when they are one folder, none when
// `path` is not inside `base`.
std::optional<QStringList> segmentsBelow(const QString& path, const QString& base) {
    const QString fp = foldedPath(path), fb = foldedPath(base);
    if (fp == fb) return QStringList{};
    const QString prefix = fb.endsWith(u'\\') ? fb : fb + u'\\';
    if (!fp.startsWith(prefix)) return std::nullopt;
    const ContainedPath c = containRelative(canonical(path).mid(prefix.size()));
    if (!c.ok()) return std::nullopt;
    return c.segments;
}

// One record per game folder, whoever placed it and however its path is spelled: named by
// the folder's canonical, folded path.
QString folderKey(const QString& installPath) {
    return QString::fromLatin1(
        QCryptographicHash::hash(foldedPath(installPath).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(32));
}
QString tagPathOf(const QString& installPath) { return installPath + u'\\' + kTagName; }

// ---- the journal ----

QString journalPath(const QString& dir) { return dir + u'\\' + kJournal; }
QString backupPath(const QString& dir, std::size_t i) {
    return dir + QStringLiteral("\\backup\\") + QString::number(i);
}

bool saveJournal(const QString& dir, const Journal& j, QString* error) {
    return modfs::writeBytesAtomic(journalPath(dir), journalBytes(j), error);
}

// Whether the journal describes a placement in its game folder: every path inside it, one
// tag file last, and a backup only for targets that existed.
QString describesFolder(const QString& dir, const Journal& j) {
    if (j.state != u"placing" && j.state != u"placed" && j.state != u"removing")
        return QStringLiteral("unknown state ") + j.state;
    const auto parsed = p::winpath::parse(j.installPath.toStdU16String());
    if (j.installPath.isEmpty() || !parsed.path || !j.installPath.contains(u':'))
        return QStringLiteral("install path not a drive path");
    if (!segmentsBelow(j.modPath, j.installPath)) return QStringLiteral("mod path outside");
    if (j.targets.empty() || !j.targets.back().tag ||
        !samePath(j.targets.back().path, tagPathOf(j.installPath)))
        return QStringLiteral("no tag file target");
    for (std::size_t i = 0; i + 1 < j.targets.size(); ++i) {
        const auto s = segmentsBelow(j.targets[i].path, j.modPath);
        if (j.targets[i].tag || !s || s->isEmpty())
            return QStringLiteral("target outside the mod path: ") + j.targets[i].path;
    }
    for (const QString& f : j.folders) {
        const auto s = segmentsBelow(f, j.modPath);
        if (!s || s->isEmpty()) return QStringLiteral("folder outside the mod path: ") + f;
    }
    for (const auto& e : modfs::listFolder(dir + QStringLiteral("\\backup"))) {
        QString name = e.name;
        if (name.endsWith(modfs::kTempSuffix)) name.chop(modfs::kTempSuffix.size());
        // Only target numbers are ours: a file manager leaves its own files in any folder.
        if (name.isEmpty() || name.size() > 5 ||
            !std::all_of(name.begin(), name.end(),
                         [](QChar c) { return c.isDigit() && c < u'\x80'; }))
            continue;
        const qulonglong i = name.toULongLong();
        if (i >= j.targets.size() || !j.targets[i].existed)
            return QStringLiteral("a backup no target has: ") + e.name;
    }
    return {};
}

Loaded loadRecord(const QString& dir) {
    Loaded r;
    if (dir.isEmpty() || !modfs::exists(journalPath(dir))) return r;
    r.present = true;
    const QString path = journalPath(dir);
    const auto size = modfs::sizeOf(path);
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
    for (int n = 2; modfs::exists(to) && n < 1000; ++n)
        to = dir + kSetAside + u'-' + QString::number(n);
    if (!modfs::rename(dir, to, &error))
        TdLog::w(kTag, QStringLiteral("to set aside ") + dir + QStringLiteral(" error"), error);
    TdLog::w(kTag,
             QStringLiteral("placement record set aside, ") + dir + QStringLiteral(", ") + why);
    logAttention(PlacementAttention::damagedJournal, dir);
    return PlacementAttention::damagedJournal;
}

// ---- the cross-process lock of a game folder's record ----

FolderLock::FolderLock(const QString& store, const QString& key) {
    if (store.isEmpty()) {
        _held = true;  // no store: nothing is shared
        return;
    }
    auto& files = p::filesApi();
    QString error;
    modfs::createFolders(store, &error);
    const QString path = store + u'\\' + key + QStringLiteral(".lock");
    _h = files.createFileW(path.toStdU16String().c_str(), p::kGENERIC_READ | p::kGENERIC_WRITE,
                           p::kFILE_SHARE_READ | p::kFILE_SHARE_WRITE | p::kFILE_SHARE_DELETE,
                           p::kOPEN_ALWAYS, 0);
    _held = _h != p::kINVALID_FILE_HANDLE && files.lockFileEx(_h, p::kLOCKFILE_EXCLUSIVE_LOCK);
    if (!_held)
        TdLog::w(kTag, QStringLiteral("placement lock ") + path + QStringLiteral(" error, ") +
                           modfs::win32Text(files.getLastError()));
}
FolderLock::~FolderLock() {
    if (_h == p::kINVALID_FILE_HANDLE) return;
    auto& files = p::filesApi();
    if (_held) files.unlockFileEx(_h);
    files.closeHandle(_h);
}

// A placement holds its folder's lock from the copy to the tag: the other edition cannot
// replace the files in between. The copy leaves the lock here, the tag step takes it.
namespace {
class LocksUntilTag {
public:
    void keep(const QString& key, std::unique_ptr<FolderLock> lock) {
        QMutexLocker hold(&_m);
        _locks[key] = std::move(lock);
    }
    std::unique_ptr<FolderLock> take(const QString& key) {
        QMutexLocker hold(&_m);
        const auto it = _locks.find(key);
        if (it == _locks.end()) return nullptr;
        auto lock = std::move(it->second);
        _locks.erase(it);
        return lock;
    }

private:
    QMutex _m;
    std::map<QString, std::unique_ptr<FolderLock>> _locks;
};
LocksUntilTag& locksUntilTag() {
    static LocksUntilTag l;
    return l;
}
}  // namespace

void keepLockForTag(const QString& key, std::unique_ptr<FolderLock> lock) {
    locksUntilTag().keep(key, std::move(lock));
}
std::unique_ptr<FolderLock> takeLockForTag(const QString& key) { return locksUntilTag().take(key); }

// ---- records in the store ----

struct StoreRecord {
    QString dir;
    std::int64_t gameId = 0;
    QString key;
};

// The record folders of the store ("<gameId>-<key>"); set-aside ones are not records.
std::vector<StoreRecord> storeRecords(const QString& store) {
    std::vector<StoreRecord> out;
    if (store.isEmpty()) return out;
    for (const auto& e : modfs::listFolder(store)) {
        if (!(e.attributes & p::kFILE_ATTRIBUTE_DIRECTORY) || e.name.contains(u'.')) continue;
        const qsizetype dash = e.name.indexOf(u'-');
        bool ok = false;
        const std::int64_t id = e.name.left(dash).toLongLong(&ok);
        if (dash <= 0 || !ok || e.name.size() - dash - 1 != 32) continue;
        out.push_back({store + u'\\' + e.name, id, e.name.mid(dash + 1)});
    }
    return out;
}

// The set-aside records of a game folder, by its key; and the earlier version's own.
QStringList setAsideRecords(const PlacementSpot& spot, const QString& key) {
    QStringList out;
    auto scan = [&out](const QString& folder, auto&& matches) {
        for (const auto& e : modfs::listFolder(folder))
            if ((e.attributes & p::kFILE_ATTRIBUTE_DIRECTORY) && e.name.contains(kSetAside) &&
                matches(e.name.left(e.name.indexOf(kSetAside))))
                out << folder + u'\\' + e.name;
    };
    if (!spot.store.isEmpty())
        scan(spot.store, [&key](const QString& base) { return base.endsWith(u'-' + key); });
    if (!spot.placementDir.isEmpty()) {
        const qsizetype cut = spot.placementDir.lastIndexOf(u'\\');
        const QString name = spot.placementDir.mid(cut + 1);
        scan(spot.placementDir.left(cut), [&name](const QString& base) { return base == name; });
    }
    return out;
}

// The record that describes the spot's game folder: the shared one of the folder (also one
// made under another spelling of its path), an earlier version's own, the shared one of
// this game whose recorded folder is gone (moved), or a set-aside one that reads whole now.
Found findRecord(const PlacementSpot& spot) {
    const QString key = folderKey(spot.installPath);
    const auto all = storeRecords(spot.store);
    for (const auto& r : all)
        if (r.key == key) return {r.dir, loadRecord(r.dir)};
    if (Loaded l = loadRecord(spot.placementDir); l.present) return {spot.placementDir, l};
    std::vector<std::pair<QString, Loaded>> loaded;
    for (const auto& r : all) {
        Loaded l = loadRecord(r.dir);
        if (l.j && samePath(l.j->installPath, spot.installPath)) return {r.dir, l};
        if (r.gameId == spot.gameId) loaded.emplace_back(r.dir, std::move(l));
    }
    for (auto& [dir, l] : loaded)
        if (l.j && !modfs::isFolder(l.j->installPath)) return {dir, l};
    Found none;
    for (const QString& dir : setAsideRecords(spot, key)) {
        none.setAsideExists = true;
        Loaded l = loadRecord(dir);
        if (l.j && samePath(l.j->installPath, spot.installPath)) {
            TdLog::d(kTag, QStringLiteral("set-aside record reads whole, ") + dir);
            return {dir, l, true};
        }
    }
    return none;
}

QString newRecordDir(const PlacementSpot& spot) {
    if (spot.store.isEmpty()) return spot.placementDir;
    return spot.store + u'\\' + QString::number(spot.gameId) + u'-' + folderKey(spot.installPath);
}

// The files this process deleted from game folders by name (a tag without a record): a
// record found later that needs one of them back still has its backup, and uses it.
namespace {
class DeletedThisRun {
public:
    void add(const QString& path) {
        QMutexLocker hold(&_m);
        _paths.insert(foldedPath(path));
    }
    bool contains(const QString& path) {
        QMutexLocker hold(&_m);
        return _paths.contains(foldedPath(path));
    }
    // A new placement in the folder starts from what is there now.
    void forgetUnder(const QString& folder) {
        QMutexLocker hold(&_m);
        const QString prefix = foldedPath(folder) + u'\\';
        _paths.removeIf([&prefix](const QString& p) { return p.startsWith(prefix); });
    }

private:
    QMutex _m;
    QSet<QString> _paths;
};
DeletedThisRun& deletedSet() {
    static DeletedThisRun d;
    return d;
}
}  // namespace

void noteDeletedThisRun(const QString& path) { deletedSet().add(path); }
bool deletedThisRun(const QString& path) { return deletedSet().contains(path); }
void forgetDeletedUnder(const QString& folder) { deletedSet().forgetUnder(folder); }

struct GameRecord {
    QString dir;
    QString key;  // empty: an earlier version's record, locked by its journal's folder
};
std::vector<GameRecord> recordsOf(const GamePlacements& game) {
    std::vector<GameRecord> out;
    const QString placed = game.gameDataDir + QStringLiteral("\\placed");
    for (const auto& e : modfs::listFolder(placed))
        if ((e.attributes & p::kFILE_ATTRIBUTE_DIRECTORY) && !e.name.contains(u'.'))
            out.push_back({placed + u'\\' + e.name, {}});
    for (const auto& r : storeRecords(game.store))
        if (r.gameId == game.gameId) out.push_back({r.dir, r.key});
    return out;
}

// Runs `step` on each record of the game under its folder's lock. A record made by the other
// edition is left to it; a damaged one is set aside.
template <class Step>
SweepOutcome eachRecord(const GamePlacements& game, Step step) {
    SweepOutcome out;
    auto attention = [&](PlacementAttention a) {
        if (a != PlacementAttention::none) out.attention = a;
    };
    for (const GameRecord& r : recordsOf(game)) {
        QString key = r.key;
        if (key.isEmpty()) {
            const Loaded first = loadRecord(r.dir);
            key = first.j ? folderKey(first.j->installPath) : QStringLiteral("legacy");
        }
        FolderLock lock(game.store, key);
        if (!lock.held()) {
            out.ok = false;
            attention(PlacementAttention::notChecked);
            continue;
        }
        const Loaded l = loadRecord(r.dir);
        if (!l.present) {
            QString error;
            if (modfs::isFolder(r.dir)) modfs::removeTree(r.dir, &error);  // a finished clean-up
            continue;
        }
        // The other edition's record is its own to judge, whatever this build makes of it.
        if (!r.key.isEmpty() && !l.owner.isEmpty() && l.owner != game.owner) continue;
        if (!l.j && l.setAsideNot()) {
            out.ok = false;
            logAttention(PlacementAttention::notChecked, l.damage);
            attention(PlacementAttention::notChecked);
            continue;
        }
        if (!l.j) {
            out.ok = false;
            attention(setAside(r.dir, l.damage));
            continue;
        }
        if (!r.key.isEmpty() && l.j->owner != game.owner) continue;
        step(r.dir, *l.j, out, attention);
    }
    return out;
}

}  // namespace placement

using namespace placement;

QByteArray modTagContent(const QString& version) {
    return QStringLiteral("{version: %1}").arg(version).toUtf8();
}

QStringList writeModTags(const ModTagJob& job) {
    QStringList failed;
    const QByteArray content = modTagContent(job.version);
    for (const auto& spot : job.spots) {
        QString error;
        const QString key = folderKey(spot.installPath);
        std::unique_ptr<FolderLock> lock = takeLockForTag(key);
        if (!lock) lock = std::make_unique<FolderLock>(spot.store, key);
        const QString dir = newRecordDir(spot);
        // A journal that cannot be read this moment (another program has it open, a passing
        // I/O error) is read again before the placement is given up untagged.
        Loaded l = lock->held() ? loadRecord(dir) : Loaded{};
        for (int again = 0; again < 2 && l.unreadable; ++again) l = loadRecord(dir);
        std::optional<Journal> j = l.j;
        if (j && !samePath(j->installPath, spot.installPath)) j.reset();
        const auto tagIt = j ? std::find_if(j->targets.begin(), j->targets.end(),
                                            [](const Target& t) { return t.tag; })
                             : std::vector<Target>::iterator{};
        // A placement kept in place already carries this version's tag.
        if (j && j->state == u"placed" && j->version == job.version) continue;
        // Only this edition's own placement of this version gets its tag: another one in
        // progress there is the other edition's, which tags it itself.
        const bool own = j && j->owner == spot.owner && j->version == job.version;
        bool ok = j && j->state == u"placing" && tagIt != j->targets.end() && own;
        if (!ok)
            error = j && !own ? QStringLiteral("the placement there is not this one")
                              : QStringLiteral("no placement in progress");
        if (ok) {
            const auto index = static_cast<std::size_t>(tagIt - j->targets.begin());
            tagIt->size = static_cast<std::uint64_t>(content.size());
            tagIt->crc = Crc32::of(content.constData(), static_cast<std::size_t>(content.size()));
            const bool backedUp = modfs::exists(backupPath(dir, index));
            if (tagIt->existed && !backedUp) {
                const auto was = modfs::digestOf(tagIt->path);
                ok = was.has_value();
                if (was) {
                    tagIt->originalSize = was->size;
                    tagIt->originalCrc = was->crc;
                } else {
                    error = QStringLiteral("the tag file cannot be read");
                }
            }
            // The coming content goes into the journal before the file is written.
            ok = ok && saveJournal(dir, *j, &error) &&
                 (!tagIt->existed || backedUp ||
                  modfs::backupAtomic(tagIt->path, backupPath(dir, index), &error)) &&
                 modfs::writeBytesAtomic(tagIt->path, content, &error);
            if (ok) {
                j->state = QStringLiteral("placed");
                ok = saveJournal(dir, *j, &error);
                if (!ok) j->state = QStringLiteral("placing");  // the journal on the disk
            }
        }
        if (!ok) {
            TdLog::w(kTag,
                     QStringLiteral("_generatorModTagFile to ") + spot.installPath +
                         QStringLiteral(" error"),
                     error);
            failed << spot.installPath;
            // A placement without its tag is not installed: its files go as they came. The
            // undo of an unfinished placement writes nothing, so a full disk does not stop it.
            // Another edition's is left to it.
            if (j && own && j->state == u"placing" && undoJournal(dir, *j).undo != Undo::done)
                TdLog::w(kTag, QStringLiteral("_generatorModTagFile roll back incomplete, ") +
                                   spot.installPath);
        }
    }
    return failed;
}

void releaseTagLocks(const std::vector<PlacementSpot>& spots) {
    for (const auto& spot : spots) takeLockForTag(folderKey(spot.installPath));
}

RemoveOutcome removePlacement(const PlacementSpot& spot) {
    if (spot.installPath.isEmpty() || !spot.contained) return {};
    const QString modPath = spot.destination;
    FolderLock lock(spot.store, folderKey(spot.installPath));
    if (!lock.held()) return {false, PlacementAttention::notChecked};
    const Found found = findRecord(spot);
    if (found.rec.present) {
        TdLog::v(kTag, QStringLiteral("try to delete ") + modPath + QStringLiteral("/dxgi.dll"));
        const UndoResult u = undoFound(found, spot);
        if (u.undo != Undo::done)
            TdLog::w(kTag,
                     QStringLiteral("to delete ") + modPath + QStringLiteral("/dxgi.dll error"));
        return {u.undo == Undo::done, u.why};
    }
    // Only a tag file shows that files were placed here without a record.
    if (!modfs::exists(tagPathOf(spot.installPath))) return {};
    // A record of the folder that was set aside still knows what was the game's: nothing is
    // taken by name while it is there.
    if (found.setAsideExists) {
        logAttention(PlacementAttention::damagedJournal, spot.installPath);
        return {false, PlacementAttention::damagedJournal};
    }
    // Only the fixed files whose bytes are this archive's entries of the same name, and
    // those moved into the recoverable place, not deleted: no record says they are the mod's.
    moveArchiveMatches(spot, {QStringLiteral("dxgi.dll"), QStringLiteral("dxgi.dll.bak")});
    logAttention(PlacementAttention::unknownPlacement, spot.installPath);
    return {false, PlacementAttention::unknownPlacement};
}

SweepOutcome removeJournaledPlacements(const GamePlacements& game) {
    return eachRecord(
        game, [](const QString& dir, const Journal& j, SweepOutcome& out, auto&& attention) {
            const UndoResult u = undoJournal(dir, j);
            if (u.undo == Undo::done) return;
            out.ok = false;
            out.complete = true;
            if (u.undo == Undo::deferred)
                logAttention(PlacementAttention::folderMoved, j.installPath);
            attention(u.why);
        });
}

SweepOutcome recoverGame(const GamePlacements& game) {
    SweepOutcome out = eachRecord(
        game, [](const QString& dir, const Journal& j, SweepOutcome& o, auto&& attention) {
            if (j.state == u"placed") {
                o.complete = true;
                o.completeFolders << j.installPath;
                return;
            }
            TdLog::d(kTag, QStringLiteral("recover interrupted ") + j.state + QStringLiteral(", ") +
                               j.modPath);
            const UndoResult u = undoJournal(dir, j);
            if (u.undo == Undo::done) return;
            o.ok = false;
            if (u.undo == Undo::deferred)
                logAttention(PlacementAttention::folderMoved, j.installPath);
            attention(u.why);
        });
    clearConfigCopyLeftovers(game.gameDataDir);
    return out;
}

bool programRunsInside(const QStringList& folders) {
    if (folders.isEmpty()) return false;
    auto& api = p::toolhelpApi();
    const p::SnapshotHandle snap = api.createToolhelp32Snapshot(p::kTH32CS_SNAPPROCESS, 0);
    if (snap == p::kINVALID_HANDLE_VALUE) {
        TdLog::w(kTag, QStringLiteral("the running programs cannot be listed, error ") +
                           QString::number(api.getLastError()));
        return true;
    }
    p::ProcessEntry32W e;
    e.dwSize = sizeof e;
    std::u16string image(32768, u'\0');
    bool found = false;
    bool more = api.process32FirstW(snap, &e) != 0;
    for (; more && !found; more = !found && api.process32NextW(snap, &e) != 0) {
        const p::ProcessHandle h =
            api.openProcess(p::kPROCESS_QUERY_LIMITED_INFORMATION, 0, e.th32ProcessID);
        if (!h) continue;
        auto size = static_cast<std::uint32_t>(image.size());
        if (api.queryFullProcessImageNameW(h, 0, image.data(), &size) != 0) {
            const QString path = QString::fromUtf16(image.data(), static_cast<qsizetype>(size));
            for (const QString& folder : folders) {
                const auto below = segmentsBelow(path, folder);
                if (below && !below->isEmpty()) {
                    TdLog::d(kTag, QStringLiteral("a program runs inside ") + folder +
                                       QStringLiteral(", ") + path);
                    found = true;
                    break;
                }
            }
        }
        api.closeHandle(h);
    }
    // A walk cut short by an error is no evidence that the game ended.
    const bool cut =
        !found && api.getLastError() != static_cast<std::uint32_t>(p::kERROR_NO_MORE_FILES);
    api.closeHandle(snap);
    if (cut) TdLog::w(kTag, QStringLiteral("the list of running programs was cut short"));
    return found || cut;
}

bool hasCompletePlacements(const GamePlacements& game) {
    for (const GameRecord& r : recordsOf(game)) {
        const Loaded l = loadRecord(r.dir);
        if (l.j && l.j->state == u"placed" && (r.key.isEmpty() || l.j->owner == game.owner))
            return true;
    }
    return false;
}

std::vector<std::int64_t> gamesWithPlacementData(const QString& ownDataRoot, const QString& store,
                                                 const QString& owner) {
    std::vector<std::int64_t> ids;
    for (const auto& e : modfs::listFolder(ownDataRoot)) {
        if (!(e.attributes & p::kFILE_ATTRIBUTE_DIRECTORY) || !e.name.startsWith(u"mod_")) continue;
        bool ok = false;
        const std::int64_t id = e.name.mid(4).toLongLong(&ok);
        if (!ok) continue;
        const QString dir = ownDataRoot + u'\\' + e.name;
        if (modfs::exists(dir + QStringLiteral("\\placed")) ||
            modfs::exists(dir + QStringLiteral("\\config_backup")))
            ids.push_back(id);
    }
    for (const auto& r : storeRecords(store)) {
        const Loaded l = loadRecord(r.dir);
        if (!l.present || !l.j || l.j->owner == owner) ids.push_back(r.gameId);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

}  // namespace tavrel
