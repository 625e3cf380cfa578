#include "manager/mod/mod_placement.h"

#include <QSet>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "facility/digest/crc32.h"
#include "manager/mod/deleted_this_run.h"
#include "manager/mod/folder_identity.h"
#include "manager/mod/folder_lock.h"
#include "manager/mod/mod_clear.h"
#include "manager/mod/mod_config_copy.h"
#include "manager/mod/mod_file_ops.h"
#include "manager/mod/mod_journal.h"
#include "manager/mod/mod_paths.h"
#include "manager/mod/mod_undo.h"
#include "manager/mod/placement_store.h"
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

namespace {

namespace p = platform;
using namespace placement;

// Every record of one game this edition answers for: its own earlier-version records and
// the shared ones it made. A damaged shared record is set aside by whoever finds it.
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
        // Locked as the folder its journal names (whatever key the record has); a record
        // whose folder is out of reach, by its own key.
        const Loaded first = loadRecord(r.dir);
        const std::optional<FolderIdentity> folder =
            first.j ? folderIdentityOf(first.j->installPath).identity : std::nullopt;
        const QString key = folder            ? folder->key()
                            : r.key.isEmpty() ? QStringLiteral("legacy")
                                              : r.key;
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
        const QString dir = !r.key.isEmpty() && folder
                                ? rekeyed(game.store, {r.dir, game.gameId, r.key}, *folder)
                                : r.dir;
        step(dir, *l.j, out, attention);
    }
    return out;
}

}  // namespace

QByteArray modTagContent(const QString& version) {
    return QStringLiteral("{version: %1}").arg(version).toUtf8();
}

QStringList writeModTags(const ModTagJob& job) {
    QStringList failed;
    const QByteArray content = modTagContent(job.version);
    for (const auto& spot : job.spots) {
        QString error;
        const std::optional<FolderIdentity> folder = folderIdentityOf(spot.installPath).identity;
        std::unique_ptr<FolderLock> lock;
        if (folder) lock = takeKeptLock(folder->key());
        if (folder && !lock) lock = std::make_unique<FolderLock>(spot.store, folder->key());
        const QString dir = folder ? newRecordDir(spot, *folder) : QString();
        // A journal that cannot be read this moment (another program has it open, a passing
        // I/O error) is read again before the placement is given up untagged.
        Loaded l = lock && lock->held() ? loadRecord(dir) : Loaded{};
        for (int again = 0; again < 2 && l.unreadable; ++again) l = loadRecord(dir);
        std::optional<Journal> j = l.j;
        if (j && !leadsTo(j->installPath, *folder)) j.reset();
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
    for (const auto& spot : spots) releaseKeptLocks(spot.installPath);
}

RemoveOutcome removePlacement(const PlacementSpot& spot) {
    if (spot.installPath.isEmpty() || !spot.contained) return {};
    const QString modPath = spot.destination;
    const FolderIdentityRead identity = folderIdentityOf(spot.installPath);
    if (!identity.identity) {
        if (!identity.missing()) {
            logAttention(PlacementAttention::notChecked,
                         spot.installPath + u' ' + modfs::win32Text(identity.error));
            return {false, PlacementAttention::notChecked};
        }
        // Nothing of a folder that is not there can be taken out; a record of it waits.
        if (!mayHaveRecord(spot)) return {};
        TdLog::w(kTag, QStringLiteral("placement kept for later, install folder out of reach, ") +
                           spot.installPath);
        return {false, PlacementAttention::folderMoved};
    }
    const FolderIdentity& folder = *identity.identity;
    FolderLock lock(spot.store, folder.key());
    if (!lock.held()) return {false, PlacementAttention::notChecked};
    const Found found = findRecord(spot, folder);
    if (found.rec.present) {
        TdLog::v(kTag, QStringLiteral("try to delete ") + modPath + QStringLiteral("/dxgi.dll"));
        const UndoResult u = undoFound(found, spot, folder);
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
    moveArchiveMatches(spot, folder, {QStringLiteral("dxgi.dll"), QStringLiteral("dxgi.dll.bak")});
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
    // The folders as the file system knows them. One that is not there holds no program; one
    // that cannot be asked now gives no evidence that its game ended.
    std::map<FolderIdentity, QString> wanted;
    for (const QString& folder : folders) {
        const FolderIdentityRead r = folderIdentityOf(folder);
        if (r.identity) {
            wanted.emplace(*r.identity, folder);
        } else if (!r.missing()) {
            TdLog::w(kTag, QStringLiteral("the game folder cannot be asked what it is, ") + folder +
                               u' ' + modfs::win32Text(r.error));
            return true;
        }
    }
    if (wanted.empty()) return false;
    auto& api = p::toolhelpApi();
    const p::SnapshotHandle snap = api.createToolhelp32Snapshot(p::kTH32CS_SNAPPROCESS, 0);
    if (snap == p::kINVALID_HANDLE_VALUE) {
        TdLog::w(kTag, QStringLiteral("the running programs cannot be listed, error ") +
                           QString::number(api.getLastError()));
        return true;
    }
    // A program runs inside a folder when the chain of folders its executable lies in holds
    // that folder, however the executable's path spells it. The folders met are asked once.
    std::map<QString, std::optional<FolderIdentity>> asked;
    auto inside = [&](QString path) -> const QString* {
        path.replace(u'/', u'\\');
        for (qsizetype cut = path.lastIndexOf(u'\\'); cut > 0; cut = path.lastIndexOf(u'\\')) {
            path.truncate(cut);
            const QString folder = path.endsWith(u':') ? path + u'\\' : path;
            auto it = asked.find(folder);
            if (it == asked.end())
                it = asked.emplace(folder, folderIdentityOf(folder).identity).first;
            if (it->second)
                if (const auto w = wanted.find(*it->second); w != wanted.end()) return &w->second;
        }
        return nullptr;
    };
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
            if (const QString* folder = inside(path)) {
                TdLog::d(kTag, QStringLiteral("a program runs inside ") + *folder +
                                   QStringLiteral(", ") + path);
                found = true;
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
