#include "manager/mod/mod_placement.h"

#include <QSet>
#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "facility/archive/zip_reader.h"
#include "facility/digest/crc32.h"
#include "manager/mod/deleted_this_run.h"
#include "manager/mod/folder_identity.h"
#include "manager/mod/folder_lock.h"
#include "manager/mod/mod_file_ops.h"
#include "manager/mod/mod_journal.h"
#include "manager/mod/mod_paths.h"
#include "manager/mod/placement_store.h"
#include "platform/path/win_path.h"
#include "platform/seam/files.h"
#include "platform/seam/toolhelp.h"
#include "utils/log/xlog.h"
#include "utils/outside_json.h"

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
    }
    return QStringLiteral("none");
}

namespace {

using json = nlohmann::ordered_json;
namespace p = platform;
using namespace placement;

const QString kModTag = QStringLiteral("Windows3DModRepo.Mod");
const QString kConfigTag = QStringLiteral("Windows3DModRepo.GameConfig");

// The threads that make, write, flush and rename the mod files, and how many files may wait
// for them: at most 64 inflated files of up to kInMemoryFile bytes (16 MiB), or streamed
// files written and not yet flushed.
constexpr int kFinishers = 8;
constexpr std::size_t kFinisherQueue = 64;
// A file up to this size is inflated into memory and handed to the finishers whole; a larger
// one is streamed into its temporary name by the extracting thread.
constexpr std::uint64_t kInMemoryFile = 256 * 1024;
// The threads that flush the backups, which write nothing new and only wait.
constexpr int kBackupFlushers = 8;

std::string u8(const QString& s) { return s.toStdString(); }

// ---- the journal ----

using Target = JournalTarget;

// The record of a config copy: one flat object, read like the journal.
json configTarget(const QByteArray& bytes) {
    auto read = parseOutsideOrderedJson(bytes, OutsideJsonLimits{1});
    return read.ok() ? std::move(*read.value) : json();
}

// ---- undo ----

enum class Undo { done, failed, deferred };
struct UndoResult {
    Undo undo = Undo::done;
    PlacementAttention why = PlacementAttention::none;
};

// Puts the game folder back as the journal found it, over files that are still the mod's
// only. Safe to repeat and to interrupt.
// With `left`, at the user's word: what cannot be put back (a backup gone) is left as it is
// and named there instead of keeping the record.
UndoResult undoJournal(const QString& dir, Journal j, QStringList* left = nullptr) {
    if (j.installPath.isEmpty() || !modfs::isFolder(j.installPath)) {
        TdLog::w(kTag, QStringLiteral("placement kept for later, install folder out of reach, ") +
                           j.installPath);
        return {Undo::deferred, PlacementAttention::folderMoved};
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
    // The game's files are put back first and the mod's own new files go only once all of
    // them are, the tag last: a restore that fails (a copy onto a full disk) leaves the
    // placement whole with its tag, for the next step to finish, rather than half taken out.
    std::vector<std::size_t> order;
    for (std::size_t i = j.targets.size(); i-- > 0;)
        if (j.targets[i].existed) order.push_back(i);
    for (std::size_t i = j.targets.size(); i-- > 0;)
        if (!j.targets[i].existed && !j.targets[i].tag) order.push_back(i);
    for (std::size_t i = j.targets.size(); i-- > 0;)
        if (!j.targets[i].existed && j.targets[i].tag) order.push_back(i);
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
        if (haveBackup) {
            const auto want = modfs::digestOf(backup);
            if (want && *want == *have) continue;  // never replaced, or put back already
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
                                   bool loose = false) {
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

// Undoes what a found record describes, for the spot's game folder `folder`. A record whose
// spelling of its folder leads elsewhere now (or nowhere) is undone in the spot's folder when
// that folder holds what it lists.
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

// A tag without a record: an older version's placement, or one whose record was lost. Only
// the fixed files whose bytes are this archive's entries of the same name are taken out.
// The files of the spot's mod path whose bytes are this archive's entries of the same name:
// only `names` of them, or every file entry when none are given. `left` gets the entries
// there that hold other bytes.
bool removeArchiveFiles(const PlacementSpot& spot, const FolderIdentity& folder,
                        const QStringList& names = {}, QStringList* left = nullptr) {
    const QString modPath = joinUnder(spot.installPath, spot.modSegments);
    QString error;
    auto reader = spot.archivePath.isEmpty() ? nullptr : ZipReader::open(spot.archivePath, &error);
    std::vector<ZipEntry> entries;
    if (!reader || !reader->listEntries(&entries, &error) || entries.size() > kMaxArchiveEntries)
        return true;
    bool ok = true;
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
        if (!modfs::exists(path)) continue;
        const auto have = modfs::digestOf(path);
        if (!have || *have != modfs::Digest{e.size, e.crc}) {
            if (left) *left << path;
            continue;
        }
        TdLog::d(kTag, QStringLiteral("try to delete ") + path);
        deletedThisRun::add(path, folder);
        if (!modfs::deleteFileIfExists(path, &error)) {
            TdLog::w(kTag, QStringLiteral("to delete ") + path + QStringLiteral(" error"), error);
            ok = false;
        }
    }
    return ok;
}
bool removeKnownFixedFiles(const PlacementSpot& spot, const FolderIdentity& folder) {
    return removeArchiveFiles(spot, folder,
                              {QStringLiteral("dxgi.dll"), QStringLiteral("dxgi.dll.bak")});
}

// ---- the archive ----

struct PlannedFile {
    ZipEntry entry;
    QStringList segments;
};

struct ArchivePlan {
    std::vector<PlannedFile> files;
    std::vector<QStringList> folders;  // folder entries and every parent, parents first
    QString refusal;
};

ArchivePlan planArchive(const ZipReader& reader) {
    ArchivePlan plan;
    if (reader.entryCount() > kMaxArchiveEntries) {
        plan.refusal = QStringLiteral("too many entries: %1").arg(reader.entryCount());
        return plan;
    }
    std::vector<ZipEntry> entries;
    QString error;
    if (!reader.listEntries(&entries, &error)) {
        plan.refusal = error;
        return plan;
    }
    std::uint64_t total = 0;
    QSet<QString> fileKeys, folderKeys;
    auto addFolder = [&](const QStringList& segments) {
        const QString key = targetKey(segments);
        if (folderKeys.contains(key)) return;
        folderKeys.insert(key);
        plan.folders.push_back(segments);
    };
    for (const ZipEntry& e : entries) {
        QString name = e.name;
        while (e.isFolder && name.endsWith(u'/')) name.chop(1);
        const ContainedPath c = containRelative(name);
        if (!c.ok()) {
            plan.refusal =
                QStringLiteral("entry ") + e.name + QStringLiteral(" refused: ") + c.reason;
            return plan;
        }
        const QStringList& s = *c.segments;
        for (qsizetype i = 1; i < s.size(); ++i) addFolder(s.mid(0, i));
        if (e.isFolder) {
            addFolder(s);
            continue;
        }
        total += e.size;
        if (total > kMaxArchiveBytes) {
            plan.refusal = QStringLiteral("expands beyond %1 bytes").arg(kMaxArchiveBytes);
            return plan;
        }
        const QString key = targetKey(s);
        if (fileKeys.contains(key)) {
            plan.refusal = QStringLiteral("two entries name ") + e.name;
            return plan;
        }
        fileKeys.insert(key);
        plan.files.push_back({e, s});
    }
    for (const QString& key : fileKeys)
        if (folderKeys.contains(key)) {
            plan.refusal = QStringLiteral("an entry is both a file and a folder: ") + key;
            return plan;
        }
    return plan;
}

// The archive a placement came from, by its entry list: names, sizes and CRC-32s.
std::uint32_t planDigest(const ArchivePlan& plan) {
    Crc32 crc;
    for (const auto& f : plan.files) {
        const QByteArray line = f.entry.name.toUtf8() + '\0' + QByteArray::number(f.entry.size) +
                                '\0' + QByteArray::number(f.entry.crc) + '\n';
        crc.update(line.constData(), static_cast<std::size_t>(line.size()));
    }
    for (const auto& f : plan.folders) {
        const QByteArray line = f.join(u'/').toUtf8() + "/\n";
        crc.update(line.constData(), static_cast<std::size_t>(line.size()));
    }
    return crc.value();
}

struct SpotResult {
    bool ok = false;
    PlacementAttention attention = PlacementAttention::none;
    std::unique_ptr<FolderLock> lock;  // held on success, for the tag step
};

SpotResult placeSpot(const ZipReader& reader, const ArchivePlan& plan, const PlacementSpot& spot,
                     const FolderIdentityRead& identity, const QString& version) {
    const QString modPath = joinUnder(spot.installPath, spot.modSegments);
    auto refuse = [&](const QString& why,
                      PlacementAttention attention = PlacementAttention::none) -> SpotResult {
        TdLog::w(kModTag, QStringLiteral("_extractModFilesIsolate refused ") + spot.destination +
                              QStringLiteral(", ") + why);
        return {false, attention, nullptr};
    };
    if (!spot.contained || spot.placementDir.isEmpty())
        return refuse(QStringLiteral("no placement folder"));
    if (auto link = linkOnTheWay(spot.installPath, spot.modSegments))
        return refuse(QStringLiteral("link on the way: ") + *link);
    if (!modfs::isFolder(modPath)) {
        TdLog::w(kModTag,
                 QStringLiteral("_extractModFilesIsolate destPath not exist, ") + spot.destination);
        return {};
    }
    if (spot.modSegments.isEmpty()) {
        const QString tagKey = targetKey({kTagName});
        for (const auto& f : plan.files)
            if (targetKey(f.segments) == tagKey)
                return refuse(QStringLiteral("an entry names the tag file"));
    }
    if (!identity.identity) {
        logAttention(PlacementAttention::notChecked,
                     spot.installPath + u' ' + modfs::win32Text(identity.error));
        return refuse(QStringLiteral("the game folder cannot be asked what it is"),
                      PlacementAttention::notChecked);
    }
    const FolderIdentity& folder = *identity.identity;
    const auto modFolder = folderIdentityOf(modPath).identity;
    auto lock = std::make_unique<FolderLock>(spot.store, folder.key());
    if (!lock->held())
        return refuse(QStringLiteral("placement record out of reach"),
                      PlacementAttention::notChecked);

    // What stands where the new placement goes: the app's own earlier placement (undone
    // through its record, or kept when it is this archive and version), or one no record
    // describes, which is never guessed at.
    const std::uint32_t digest = planDigest(plan);
    const Found found = findRecord(spot, folder);
    if (found.rec.present) {
        const auto& e = found.rec.j;
        if (e && e->state == u"placed" && leadsTo(e->installPath, folder) && modFolder &&
            leadsTo(e->modPath, *modFolder) && e->archive == digest && e->version == version) {
            TdLog::d(kModTag,
                     QStringLiteral("_extractModFilesIsolate kept in place, ") + spot.destination);
            return {true, PlacementAttention::none, std::move(lock)};
        }
        // The other edition's placement under a running game is that game's: never taken
        // from under it.
        if (e && e->state == u"placed" && !e->owner.isEmpty() && e->owner != spot.owner &&
            programRunsInside({e->installPath})) {
            logAttention(PlacementAttention::inUseByOtherEdition, e->installPath);
            return refuse(QStringLiteral("the other edition's placement is in use"),
                          PlacementAttention::inUseByOtherEdition);
        }
        const UndoResult u = undoFound(found, spot, folder);
        if (u.undo != Undo::done) return refuse(QStringLiteral("earlier placement remains"), u.why);
    } else if (modfs::exists(tagPathOf(spot.installPath))) {
        const auto why = found.setAsideExists ? PlacementAttention::damagedJournal
                                              : PlacementAttention::unknownPlacement;
        logAttention(why, spot.installPath);
        return refuse(QStringLiteral("a placement no record describes"), why);
    }
    const QString dir = newRecordDir(spot, folder);
    QString error;
    // Without a journal the folder can hold only leftovers of an interrupted clean-up.
    modfs::removeTree(dir, &error);

    Journal j;
    j.state = QStringLiteral("placing");
    j.installPath = spot.installPath;
    j.modPath = modPath;
    j.gameId = spot.gameId;
    j.owner = spot.owner;
    j.archive = digest;
    j.version = version;
    for (const QStringList& f : plan.folders) {
        if (auto link = linkOnTheWay(modPath, f)) return refuse(QStringLiteral("link: ") + *link);
        const QString path = joinUnder(modPath, f);
        const auto a = modfs::attributesOf(path);
        if (a == p::kINVALID_FILE_ATTRIBUTES)
            j.folders << path;
        else if (!(a & p::kFILE_ATTRIBUTE_DIRECTORY))
            return refuse(QStringLiteral("a file stands where a folder goes: ") + path);
    }
    for (const PlannedFile& f : plan.files) {
        // Every folder on the way was looked at above (the plan's folders hold each file's
        // parents): only the file's own name is left, in one look.
        Target t;
        t.path = joinUnder(modPath, f.segments);
        t.size = f.entry.size;
        t.crc = f.entry.crc;
        const auto a = modfs::attributesOf(t.path);
        if (a != p::kINVALID_FILE_ATTRIBUTES && (a & p::kFILE_ATTRIBUTE_REPARSE_POINT))
            return refuse(QStringLiteral("link: ") + t.path);
        if (a != p::kINVALID_FILE_ATTRIBUTES && (a & p::kFILE_ATTRIBUTE_DIRECTORY))
            return refuse(QStringLiteral("a folder stands where a file goes: ") + t.path);
        t.existed = a != p::kINVALID_FILE_ATTRIBUTES;
        j.targets.push_back(t);
    }
    {
        Target tag;
        tag.path = tagPathOf(spot.installPath);
        tag.tag = true;
        const auto a = modfs::attributesOf(tag.path);
        if (a != p::kINVALID_FILE_ATTRIBUTES &&
            (a & (p::kFILE_ATTRIBUTE_DIRECTORY | p::kFILE_ATTRIBUTE_REPARSE_POINT)))
            return refuse(QStringLiteral("the tag file is a folder or a link"));
        tag.existed = a != p::kINVALID_FILE_ATTRIBUTES;
        // Its size and CRC-32 are recorded when the tag is written, before the write.
        j.targets.push_back(tag);
    }

    if (!modfs::createFolders(dir + QStringLiteral("\\backup"), &error) ||
        !saveJournal(dir, j, &error)) {
        TdLog::w(kModTag,
                 QStringLiteral("_extractModFilesIsolate journal for ") + spot.destination +
                     QStringLiteral(", error"),
                 error);
        // Nothing was placed yet: the record's folder goes with whatever part of it was made.
        QString ignored;
        modfs::removeTree(dir, &ignored);
        logAttention(PlacementAttention::notChecked, journalPath(dir) + u' ' + error);
        return {false, PlacementAttention::notChecked, nullptr};
    }
    deletedThisRun::forgetUnder(folder);
    auto rollBack = [&]() -> SpotResult {
        if (undoJournal(dir, j).undo != Undo::done)
            TdLog::w(kModTag, QStringLiteral("_extractModFilesIsolate roll back incomplete, ") +
                                  spot.destination);
        return {};
    };
    for (const QString& folder : j.folders) {
        if (!modfs::createFolder(folder, &error)) {
            TdLog::w(
                kModTag,
                QStringLiteral("_extractModFilesIsolate due ") + folder + QStringLiteral(", error"),
                error);
            return rollBack();
        }
    }
    auto failAt = [&](std::size_t i) {
        TdLog::w(kModTag,
                 QStringLiteral("_extractModFilesIsolate due ") + spot.destination + u'/' +
                     plan.files[i].entry.name + QStringLiteral(", error"),
                 error);
        return rollBack();
    };
    // Every backup is on the disk before the first target is replaced. Made one by one
    // (flushed, renamed, the folder synced), each cost two waits for the file system's
    // journal; made together (second names or copies, then every flush, then every rename,
    // the last one waiting for the folder and so for the names before it), they share them.
    std::vector<std::size_t> existing;
    for (std::size_t i = 0; i < plan.files.size(); ++i)
        if (j.targets[i].existed) existing.push_back(i);
    for (const std::size_t i : existing)
        if (!modfs::stageBackup(j.targets[i].path, backupPath(dir, i), &error)) return failAt(i);
    {
        // Each flush of a second name still waits for the disk: several wait at once.
        modfs::Finisher flushes(kBackupFlushers, existing.size() + 1);
        for (const std::size_t i : existing)
            flushes.add([path = backupPath(dir, i)](QString* why) {
                return modfs::flushStaged(path, why);
            });
        if (!flushes.finish(&error)) {
            flushes.stop();
            TdLog::w(kModTag,
                     QStringLiteral("_extractModFilesIsolate backup for ") + spot.destination +
                         QStringLiteral(", error"),
                     error);
            return rollBack();
        }
    }
    for (std::size_t k = 0; k < existing.size(); ++k)
        if (!modfs::renameStaged(backupPath(dir, existing[k]), &error, k + 1 == existing.size()))
            return failAt(existing[k]);
    // Each file is written under its temporary name, flushed and renamed, as ever, but on
    // threads of their own while this one inflates the next files: the making of names in a
    // folder of thousands, the writes and the waits for the disk overlap the inflating and
    // each other (the file system commits flushes that wait together in one go). A small
    // file goes to them whole, from memory; a large one is streamed into its temporary name
    // here and only flushed and renamed there. A failure stops the rest, and the undo takes
    // the temporary names with the rest, whichever of them were made.
    modfs::Finisher finisher(kFinishers, kFinisherQueue);
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        const PlannedFile& f = plan.files[i];
        const Target& t = j.targets[i];
        QString streamError;
        if (f.entry.size <= kInMemoryFile) {
            QByteArray bytes;
            bytes.reserve(static_cast<qsizetype>(f.entry.size));
            if (!reader.stream(
                    f.entry, f.entry.size,
                    [&](const char* b, std::size_t n) {
                        bytes.append(b, static_cast<qsizetype>(n));
                        return true;
                    },
                    &streamError)) {
                error = streamError;
                finisher.stop();
                return failAt(i);
            }
            if (!finisher.add(modfs::writeBytesStep(t.path, std::move(bytes), false))) break;
            continue;
        }
        auto step = modfs::writeStaged(
            t.path,
            [&](const modfs::Sink& sink) {
                return reader.stream(f.entry, f.entry.size, sink, &streamError);
            },
            &error, false);
        if (!step) {
            if (!streamError.isEmpty()) error = streamError + QStringLiteral("; ") + error;
            finisher.stop();
            return failAt(i);
        }
        if (!finisher.add(std::move(*step))) break;
    }
    if (!finisher.finish(&error)) {
        finisher.stop();
        TdLog::w(kModTag,
                 QStringLiteral("_extractModFilesIsolate due ") + spot.destination +
                     QStringLiteral(", error"),
                 error);
        return rollBack();
    }
    return {true, PlacementAttention::none, std::move(lock)};
}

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

ModCopyResult extractModFiles(const ModCopyJob& job) {
    ModCopyResult result;
    result.attention.assign(job.spots.size(), PlacementAttention::none);
    auto failAll = [&] {
        for (const auto& s : job.spots)
            if (!s.destination.isEmpty() && !result.failed.contains(s.destination))
                result.failed << s.destination;
        return result;
    };
    QString error;
    auto reader = ZipReader::open(job.archivePath, &error, kMaxArchiveEntries);
    ArchivePlan plan;
    if (reader) {
        plan = planArchive(*reader);
        error = plan.refusal;
    }
    if (!reader || !plan.refusal.isEmpty()) {
        TdLog::w(kModTag,
                 QStringLiteral("_extractModFilesIsolate due read and decode, ") + job.archivePath +
                     QStringLiteral(", error"),
                 error);
        reader.reset();
        QString deleteError;
        modfs::deleteFileIfExists(job.archivePath, &deleteError);
        return failAll();
    }
    // One folder listed twice (two spellings of it) is placed once: its lock is taken once,
    // and the second spot shares the first one's outcome.
    std::map<FolderIdentity, std::pair<bool, PlacementAttention>> placed;
    for (std::size_t i = 0; i < job.spots.size(); ++i) {
        const auto& spot = job.spots[i];
        if (spot.destination.isEmpty()) continue;
        const FolderIdentityRead identity = folderIdentityOf(spot.installPath);
        bool ok = false;
        if (const auto it = identity.identity ? placed.find(*identity.identity) : placed.end();
            it != placed.end()) {
            TdLog::d(kModTag, QStringLiteral("_extractModFilesIsolate same folder as placed, ") +
                                  spot.destination);
            ok = it->second.first;
            result.attention[i] = it->second.second;
        } else {
            SpotResult r = placeSpot(*reader, plan, spot, identity, job.version);
            result.attention[i] = r.attention;
            ok = r.ok;
            if (identity.identity) placed[*identity.identity] = {r.ok, r.attention};
            if (r.ok && r.lock)
                keepUntilTag(identity.identity->key(), spot.installPath, std::move(r.lock));
        }
        if (!ok && !result.failed.contains(spot.destination)) result.failed << spot.destination;
    }
    return result;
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
        const Loaded l = lock && lock->held() ? loadRecord(dir) : Loaded{};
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
            // The coming content goes into the journal before the file is written.
            ok = saveJournal(dir, *j, &error) &&
                 (!tagIt->existed || modfs::exists(backupPath(dir, index)) ||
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
    removeKnownFixedFiles(spot, folder);
    logAttention(PlacementAttention::unknownPlacement, spot.installPath);
    return {false, PlacementAttention::unknownPlacement};
}

ClearOutcome clearPlacement(const PlacementSpot& spot) {
    ClearOutcome out;
    if (spot.installPath.isEmpty() || !spot.contained) return out;
    // A folder that is not there holds nothing to clear; its records wait for it.
    const FolderIdentityRead identity = folderIdentityOf(spot.installPath);
    if (!identity.identity) return {identity.missing(), {}};
    const FolderIdentity& folder = *identity.identity;
    FolderLock lock(spot.store, folder.key());
    if (!lock.held()) return {false, {}};
    QStringList dirs;
    if (const Found found = findRecord(spot, folder); found.rec.present) dirs << found.dir;
    for (const QString& d : setAsideRecords(spot, folder))
        if (!dirs.contains(d)) dirs << d;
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
        if (l.j) {
            Journal j = *l.j;
            if (!leadsTo(j.installPath, folder) && !modfs::isFolder(j.installPath))
                if (const auto r = rebasedOnto(dir, j, spot.installPath, true)) j = *r;
            if (modfs::isFolder(j.installPath)) {
                const UndoResult u = undoJournal(dir, j, &out.left);
                if (u.undo == Undo::done) continue;
                out.ok = false;
                continue;
            }
        }
        // A record that does not read keeps its backups for support, set aside.
        if (!dir.contains(kSetAside)) setAside(dir, l.damage);
    }
    if (!out.ok) return out;
    // What no record describes any more: only the files that are this archive's, and the tag.
    if (!removeArchiveFiles(spot, folder, {}, &out.left)) out.ok = false;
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
    QString error;
    const QString configs = game.gameDataDir + QStringLiteral("\\config_backup");
    for (const auto& e : modfs::listFolder(configs)) {
        const QString dir = configs + u'\\' + e.name;
        modfs::deleteFileIfExists(dir + QStringLiteral("\\original") + modfs::kTempSuffix, &error);
        const auto bytes = modfs::readSmall(dir + QStringLiteral("\\target.json"));
        if (!bytes) continue;
        const json doc = configTarget(*bytes);
        if (!doc.is_object() || !doc.contains("dest") || !doc["dest"].is_string()) continue;
        const QString dest = QString::fromStdString(doc["dest"].get<std::string>());
        if (!dest.isEmpty()) modfs::deleteFileIfExists(dest + modfs::kTempSuffix, &error);
    }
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

std::vector<int> applyConfigFiles(const std::vector<ConfigJob>& jobs) {
    std::vector<int> codes;
    for (const ConfigJob& job : jobs) {
        const QString dest = joinUnder(job.destBase, job.segments);
        const QString parent = joinUnder(job.destBase, job.segments, job.segments.size() - 1);
        if (auto link = linkOnTheWay(job.destBase, job.segments)) {
            TdLog::w(kConfigTag, QStringLiteral("copyGameConfigFiles for ") + job.gameName +
                                     QStringLiteral(" link on the way, ") + *link);
            codes.push_back(1);
            continue;
        }
        QString ignored;
        // The cache folder is where the download puts the file.
        modfs::createFolders(job.source.left(job.source.lastIndexOf(u'/')), &ignored);
        if (!modfs::exists(job.source)) {
            TdLog::w(kConfigTag, QStringLiteral("copyGameConfigFiles for ") + job.gameName +
                                     QStringLiteral(" configFileDownloadFailed, ") + job.source);
            codes.push_back(3);
            continue;
        }
        if (!modfs::isFolder(parent)) {
            TdLog::w(kConfigTag, QStringLiteral("copyGameConfigFiles for ") + job.gameName +
                                     QStringLiteral(" missingDestDir, ") + parent);
            codes.push_back(2);
            continue;
        }
        QString error;
        const QString original = job.backupDir + QStringLiteral("\\original");
        const QString none = job.backupDir + QStringLiteral("\\none");
        json target;
        target["dest"] = u8(dest);
        // What the copy will leave there, so that an uninstall knows the file is still ours.
        if (const auto d = modfs::digestOf(job.source)) {
            target["size"] = d->size;
            target["crc"] = d->crc;
        }
        // The destination is recorded before a temporary file can appear beside it, and the
        // user's own file is kept once, before the first overwrite.
        bool ok = modfs::createFolders(job.backupDir, &error) &&
                  modfs::writeBytesAtomic(job.backupDir + QStringLiteral("\\target.json"),
                                          QByteArray::fromStdString(target.dump()), &error);
        if (ok && !modfs::exists(original) && !modfs::exists(none))
            ok = modfs::exists(dest) ? modfs::copyAtomic(dest, original, &error)
                                     : modfs::writeBytesAtomic(none, {}, &error);
        ok = ok && modfs::copyAtomic(job.source, dest, &error);
        if (!ok)
            TdLog::w(kConfigTag,
                     QStringLiteral("copy gameConfig ") + job.source + QStringLiteral(" to ") +
                         dest + QStringLiteral(" error"),
                     error);
        codes.push_back(ok ? 0 : 4);
    }
    return codes;
}

bool restoreConfigFile(const ConfigJob& job) {
    const QString dest = joinUnder(job.destBase, job.segments);
    const QString original = job.backupDir + QStringLiteral("\\original");
    const QString none = job.backupDir + QStringLiteral("\\none");
    if (!modfs::exists(original) && !modfs::exists(none)) return true;  // never applied
    if (linkOnTheWay(job.destBase, job.segments)) {
        TdLog::w(kConfigTag, QStringLiteral("restore config, link on the way, ") + dest);
        return false;
    }
    std::optional<modfs::Digest> copied;
    if (const auto bytes = modfs::readSmall(job.backupDir + QStringLiteral("\\target.json"))) {
        const json doc = configTarget(*bytes);
        if (doc.is_object() && doc.contains("size") && doc["size"].is_number_unsigned() &&
            doc.contains("crc") && doc["crc"].is_number_unsigned())
            copied = modfs::Digest{doc["size"].get<std::uint64_t>(),
                                   static_cast<std::uint32_t>(doc["crc"].get<std::uint64_t>())};
    }
    if (!copied) copied = modfs::digestOf(job.source);  // recorded by an earlier version
    QString error;
    bool ok = true;
    const auto have = modfs::exists(dest) ? modfs::digestOf(dest) : std::nullopt;
    if (!have) {
        TdLog::w(kConfigTag, QStringLiteral("restore config, left deleted, ") + dest);
    } else if (!copied || *have != *copied) {
        TdLog::w(kConfigTag, QStringLiteral("restore config, kept, changed since copied, ") + dest);
    } else if (modfs::exists(original)) {
        ok = modfs::copyAtomic(original, dest, &error);
    } else {
        ok = modfs::deleteFileIfExists(dest, &error);
    }
    if (ok) ok = modfs::removeTree(job.backupDir, &error);
    if (!ok)
        TdLog::w(kConfigTag, QStringLiteral("restore config ") + dest + QStringLiteral(" error"),
                 error);
    return ok;
}

}  // namespace tavrel
