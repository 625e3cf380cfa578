#include "manager/mod/mod_extract.h"

#include <QSet>
#include <algorithm>
#include <map>

#include "facility/digest/crc32.h"
#include "manager/mod/mod_file_ops.h"
#include "manager/mod/mod_paths.h"
#include "manager/mod/mod_undo.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace placement {

namespace p = platform;

namespace {

const QString kModTag = QStringLiteral("Windows3DModRepo.Mod");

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

// The staging suffix as names compare.
const QString& stagingKey() {
    static const QString key = targetKey({modfs::kTempSuffix});
    return key;
}

}  // namespace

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
        // A file is written under its name and the staging suffix before it takes its own
        // name: an entry of such a name would be another entry's temporary file.
        if (std::any_of(s.begin(), s.end(), [](const QString& segment) {
                return targetKey({segment}).endsWith(stagingKey());
            })) {
            plan.refusal = QStringLiteral("entry ") + e.name +
                           QStringLiteral(" refused: a name the placement stages under");
            return plan;
        }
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
        // What the game's file holds now is what its backup must hold when it is put back.
        if (t.existed) {
            const auto was = modfs::digestOf(t.path);
            if (!was)
                return refuse(QStringLiteral("cannot be read: ") + t.path,
                              PlacementAttention::notPlaced);
            t.originalSize = was->size;
            t.originalCrc = was->crc;
        }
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
    // A copy that could not be finished is taken out again at once; the game needs attention
    // either way (not placed, or what the undo could not finish).
    auto rollBack = [&]() -> SpotResult {
        const UndoResult u = undoJournal(dir, j);
        if (u.undo != Undo::done) {
            TdLog::w(kModTag, QStringLiteral("_extractModFilesIsolate roll back incomplete, ") +
                                  spot.destination);
            return {false,
                    u.why == PlacementAttention::none ? PlacementAttention::notChecked : u.why,
                    nullptr};
        }
        logAttention(PlacementAttention::notPlaced, spot.destination);
        return {false, PlacementAttention::notPlaced, nullptr};
    };
    for (const QString& made : j.folders) {
        if (!modfs::createFolder(made, &error)) {
            TdLog::w(
                kModTag,
                QStringLiteral("_extractModFilesIsolate due ") + made + QStringLiteral(", error"),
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

}  // namespace placement

using namespace placement;

ModCopyResult extractModFiles(const ModCopyJob& job) {
    ModCopyResult result;
    result.attention.assign(job.spots.size(), PlacementAttention::none);
    auto failAll = [&] {
        for (std::size_t i = 0; i < job.spots.size(); ++i) {
            const auto& s = job.spots[i];
            if (s.destination.isEmpty()) continue;
            result.attention[i] = PlacementAttention::notPlaced;
            if (!result.failed.contains(s.destination)) result.failed << s.destination;
        }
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
            // Every copy that failed is told, also one that changed nothing.
            if (!r.ok && r.attention == PlacementAttention::none)
                r.attention = PlacementAttention::notPlaced;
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

}  // namespace tavrel
