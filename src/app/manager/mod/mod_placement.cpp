#include "manager/mod/mod_placement.h"

#include <QSet>
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "facility/archive/zip_reader.h"
#include "facility/digest/crc32.h"
#include "manager/mod/mod_file_ops.h"
#include "manager/mod/mod_paths.h"
#include "platform/seam/files.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {

using json = nlohmann::ordered_json;

const QString kTag = QStringLiteral("Windows3DModRepo");
const QString kModTag = QStringLiteral("Windows3DModRepo.Mod");
const QString kConfigTag = QStringLiteral("Windows3DModRepo.GameConfig");

const QString kJournal = QStringLiteral("journal.json");
const QString kTagName = QStringLiteral("modVersion.st");

std::string u8(const QString& s) { return s.toStdString(); }
QString fromU8(const json& j) {
    return j.is_string() ? QString::fromStdString(j.get<std::string>()) : QString();
}

// ---- the journal ----

struct Target {
    QString path;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool existed = false;
    bool tag = false;
};

struct Journal {
    QString state;  // "placing", "placed", "removing"
    QString installPath;
    QString modPath;
    QStringList folders;  // created by the placement, in creation order
    std::vector<Target> targets;
};

QString journalPath(const QString& dir) { return dir + u'\\' + kJournal; }
QString backupPath(const QString& dir, std::size_t i) {
    return dir + QStringLiteral("\\backup\\") + QString::number(i);
}

bool saveJournal(const QString& dir, const Journal& j, QString* error) {
    json doc;
    doc["state"] = u8(j.state);
    doc["installPath"] = u8(j.installPath);
    doc["modPath"] = u8(j.modPath);
    json folders = json::array();
    for (const auto& f : j.folders) folders.push_back(u8(f));
    doc["folders"] = folders;
    json targets = json::array();
    for (const auto& t : j.targets)
        targets.push_back({{"path", u8(t.path)},
                           {"size", t.size},
                           {"crc", t.crc},
                           {"existed", t.existed},
                           {"tag", t.tag}});
    doc["targets"] = targets;
    return modfs::writeBytesAtomic(journalPath(dir), QByteArray::fromStdString(doc.dump()), error);
}

// None when there is no journal; a journal that cannot be read is kept and reported.
std::optional<Journal> loadJournal(const QString& dir, bool* unreadable) {
    *unreadable = false;
    const QString path = journalPath(dir);
    if (!modfs::exists(path)) return std::nullopt;
    const auto bytes = modfs::readSmall(path, 64u << 20);
    json doc = bytes ? json::parse(bytes->toStdString(), nullptr, false) : json();
    if (!doc.is_object() || !doc["targets"].is_array() || !doc["folders"].is_array()) {
        *unreadable = true;
        return std::nullopt;
    }
    Journal j;
    j.state = fromU8(doc["state"]);
    j.installPath = fromU8(doc["installPath"]);
    j.modPath = fromU8(doc["modPath"]);
    for (const auto& f : doc["folders"]) j.folders << fromU8(f);
    for (const auto& t : doc["targets"]) {
        if (!t.is_object()) continue;
        Target x;
        x.path = fromU8(t.value("path", json()));
        x.size = t.value("size", std::uint64_t{0});
        x.crc = t.value("crc", std::uint32_t{0});
        x.existed = t.value("existed", false);
        x.tag = t.value("tag", false);
        j.targets.push_back(x);
    }
    return j;
}

enum class Undo { done, failed, deferred };

// Puts the game folder back as the journal found it. Safe to repeat and to interrupt.
Undo undoJournal(const QString& dir, Journal j) {
    if (j.installPath.isEmpty() || !modfs::isFolder(j.installPath)) {
        TdLog::w(kTag, QStringLiteral("placement kept for later, install folder out of reach, ") +
                           j.installPath);
        return Undo::deferred;
    }
    QString error;
    // A complete placement is marked first, so that an interrupted removal is finished at the
    // next start rather than kept as complete. An unfinished one is undone either way (and
    // needs no write for it: the disk may be what failed).
    if (j.state == u"placed") {
        j.state = QStringLiteral("removing");
        if (!saveJournal(dir, j, &error)) {
            TdLog::w(kTag, QStringLiteral("to mark removal ") + dir + QStringLiteral(" error"),
                     error);
            return Undo::failed;
        }
    }
    bool failed = false;
    for (std::size_t i = j.targets.size(); i-- > 0;) {
        const Target& t = j.targets[i];
        const QString backup = backupPath(dir, i);
        if (!modfs::deleteFileIfExists(t.path + modfs::kTempSuffix, &error) ||
            !modfs::deleteFileIfExists(backup + modfs::kTempSuffix, &error)) {
            TdLog::w(kTag, QStringLiteral("to delete temporary file of ") + t.path, error);
            failed = true;
            continue;
        }
        if (t.existed) {
            // No backup: the target was never replaced.
            if (!modfs::exists(backup)) continue;
            const auto want = modfs::digestOf(backup);
            const auto have = modfs::digestOf(t.path);
            if (want && have && *want == *have) continue;
            if (!modfs::copyAtomic(backup, t.path, &error)) {
                TdLog::w(kTag, QStringLiteral("to restore ") + t.path + QStringLiteral(" error"),
                         error);
                failed = true;
            }
            continue;
        }
        if (!modfs::exists(t.path)) continue;
        const auto have = modfs::digestOf(t.path);
        if (!have || *have != modfs::Digest{t.size, t.crc}) {
            // Not what the app wrote: someone else's file now, left alone.
            TdLog::w(kTag, QStringLiteral("left in place, changed since placed, ") + t.path);
            continue;
        }
        if (!modfs::deleteFileIfExists(t.path, &error)) {
            TdLog::w(kTag, QStringLiteral("to delete ") + t.path + QStringLiteral(" error"), error);
            failed = true;
        }
    }
    for (auto it = j.folders.crbegin(); it != j.folders.crend(); ++it) {
        if (!modfs::removeFolderIfEmpty(*it, &error)) {
            TdLog::w(kTag, QStringLiteral("to delete ") + *it + QStringLiteral(" error"), error);
            failed = true;
        }
    }
    if (failed) return Undo::failed;
    if (!modfs::deleteFileIfExists(journalPath(dir), &error)) {
        TdLog::w(kTag, QStringLiteral("to delete journal ") + dir + QStringLiteral(" error"),
                 error);
        return Undo::failed;
    }
    modfs::removeTree(dir, &error);  // the backups; the game folder is as it was
    return Undo::done;
}

// The files the app's older versions placed, by their fixed names.
bool removeModFileByNames(const QString& modPath) {
    if (modPath.isEmpty()) return true;
    TdLog::v(kTag, QStringLiteral("try to delete ") + modPath + QStringLiteral("/dxgi.dll"));
    QString error;
    const bool ok = modfs::deleteFileIfExists(modPath + QStringLiteral("/dxgi.dll"), &error) &&
                    modfs::deleteFileIfExists(modPath + QStringLiteral("/dxgi.dll.bak"), &error) &&
                    modfs::removeTree(modPath + QStringLiteral("/reshade-shaders"), &error) &&
                    modfs::removeTree(modPath + QStringLiteral("/addon"), &error);
    if (!ok)
        TdLog::w(kTag, QStringLiteral("to delete ") + modPath + QStringLiteral("/dxgi.dll error"),
                 error);
    return ok;
}

bool removeModVersionFile(const QString& installPath) {
    if (installPath.isEmpty()) return true;
    const QString path = installPath + QStringLiteral("/modVersion.st");
    TdLog::d(kTag, QStringLiteral("try to delete ") + path);
    QString error;
    if (!modfs::deleteFileIfExists(path, &error)) {
        TdLog::w(kTag, QStringLiteral("to delete ") + path + QStringLiteral(" error"), error);
        return false;
    }
    return true;
}

QString tagPathOf(const QString& installPath) { return installPath + u'\\' + kTagName; }

// Clears what stands where a new placement goes: the app's own earlier placement (through
// its journal) or an older version's (by the fixed names). Then the folder is empty.
bool clearEarlierPlacement(const PlacementSpot& spot) {
    bool unreadable = false;
    const auto j = loadJournal(spot.placementDir, &unreadable);
    if (unreadable) {
        TdLog::w(kTag, QStringLiteral("unreadable journal kept, ") + spot.placementDir);
        return false;
    }
    if (j) {
        if (undoJournal(spot.placementDir, *j) != Undo::done) return false;
    } else if (modfs::exists(tagPathOf(spot.installPath))) {
        const QString modPath = joinUnder(spot.installPath, spot.modSegments);
        if (!removeModFileByNames(modPath) || !removeModVersionFile(spot.installPath)) return false;
    }
    QString error;
    // Without a journal the folder can hold only leftovers of an interrupted clean-up.
    modfs::removeTree(spot.placementDir, &error);
    return true;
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

bool placeSpot(const ZipReader& reader, const ArchivePlan& plan, const PlacementSpot& spot) {
    const QString modPath = joinUnder(spot.installPath, spot.modSegments);
    auto refuse = [&](const QString& why) {
        TdLog::w(kModTag, QStringLiteral("_extractModFilesIsolate refused ") + spot.destination +
                              QStringLiteral(", ") + why);
        return false;
    };
    if (!spot.contained || spot.placementDir.isEmpty())
        return refuse(QStringLiteral("no placement folder"));
    if (auto link = linkOnTheWay(spot.installPath, spot.modSegments))
        return refuse(QStringLiteral("link on the way: ") + *link);
    if (!modfs::isFolder(modPath)) {
        TdLog::w(kModTag,
                 QStringLiteral("_extractModFilesIsolate destPath not exist, ") + spot.destination);
        return false;
    }
    if (spot.modSegments.isEmpty()) {
        const QString tagKey = targetKey({kTagName});
        for (const auto& f : plan.files)
            if (targetKey(f.segments) == tagKey)
                return refuse(QStringLiteral("an entry names the tag file"));
    }
    if (!clearEarlierPlacement(spot)) return refuse(QStringLiteral("earlier placement remains"));

    Journal j;
    j.state = QStringLiteral("placing");
    j.installPath = spot.installPath;
    j.modPath = modPath;
    for (const QStringList& f : plan.folders) {
        if (auto link = linkOnTheWay(modPath, f)) return refuse(QStringLiteral("link: ") + *link);
        const QString path = joinUnder(modPath, f);
        const auto a = modfs::attributesOf(path);
        if (a == platform::kINVALID_FILE_ATTRIBUTES)
            j.folders << path;
        else if (!(a & platform::kFILE_ATTRIBUTE_DIRECTORY))
            return refuse(QStringLiteral("a file stands where a folder goes: ") + path);
    }
    for (const PlannedFile& f : plan.files) {
        if (auto link = linkOnTheWay(modPath, f.segments))
            return refuse(QStringLiteral("link: ") + *link);
        Target t;
        t.path = joinUnder(modPath, f.segments);
        t.size = f.entry.size;
        t.crc = f.entry.crc;
        const auto a = modfs::attributesOf(t.path);
        if (a != platform::kINVALID_FILE_ATTRIBUTES && (a & platform::kFILE_ATTRIBUTE_DIRECTORY))
            return refuse(QStringLiteral("a folder stands where a file goes: ") + t.path);
        t.existed = a != platform::kINVALID_FILE_ATTRIBUTES;
        j.targets.push_back(t);
    }
    {
        Target tag;
        tag.path = tagPathOf(spot.installPath);
        tag.tag = true;
        const auto a = modfs::attributesOf(tag.path);
        if (a != platform::kINVALID_FILE_ATTRIBUTES &&
            (a & (platform::kFILE_ATTRIBUTE_DIRECTORY | platform::kFILE_ATTRIBUTE_REPARSE_POINT)))
            return refuse(QStringLiteral("the tag file is a folder or a link"));
        tag.existed = a != platform::kINVALID_FILE_ATTRIBUTES;
        // Its size and CRC-32 are recorded when the tag is written, before the write.
        j.targets.push_back(tag);
    }

    QString error;
    if (!modfs::createFolders(spot.placementDir + QStringLiteral("\\backup"), &error) ||
        !saveJournal(spot.placementDir, j, &error)) {
        TdLog::w(kModTag,
                 QStringLiteral("_extractModFilesIsolate journal for ") + spot.destination +
                     QStringLiteral(", error"),
                 error);
        return false;
    }
    auto rollBack = [&] {
        if (undoJournal(spot.placementDir, j) != Undo::done)
            TdLog::w(kModTag, QStringLiteral("_extractModFilesIsolate roll back incomplete, ") +
                                  spot.destination);
        return false;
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
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        const PlannedFile& f = plan.files[i];
        const Target& t = j.targets[i];
        auto fail = [&] {
            TdLog::w(kModTag,
                     QStringLiteral("_extractModFilesIsolate due ") + spot.destination + u'/' +
                         f.entry.name + QStringLiteral(", error"),
                     error);
            return rollBack();
        };
        if (t.existed && !modfs::copyAtomic(t.path, backupPath(spot.placementDir, i), &error))
            return fail();
        QString streamError;
        const bool ok = modfs::writeAtomic(
            t.path,
            [&](const modfs::Sink& sink) {
                return reader.stream(f.entry, f.entry.size, sink, &streamError);
            },
            &error, false);
        if (!ok) {
            if (!streamError.isEmpty()) error = streamError + QStringLiteral("; ") + error;
            return fail();
        }
    }
    return true;
}

}  // namespace

QByteArray modTagContent(const QString& version) {
    return QStringLiteral("{version: %1}").arg(version).toUtf8();
}

QStringList extractModFiles(const ModCopyJob& job) {
    QStringList failed;
    auto failAll = [&] {
        for (const auto& s : job.spots)
            if (!s.destination.isEmpty() && !failed.contains(s.destination))
                failed << s.destination;
        return failed;
    };
    QString error;
    auto reader = ZipReader::open(job.archivePath, &error);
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
    for (const auto& spot : job.spots) {
        if (spot.destination.isEmpty()) continue;
        if (!placeSpot(*reader, plan, spot) && !failed.contains(spot.destination))
            failed << spot.destination;
    }
    return failed;
}

QStringList writeModTags(const ModTagJob& job) {
    QStringList failed;
    const QByteArray content = modTagContent(job.version);
    for (const auto& spot : job.spots) {
        QString error;
        bool unreadable = false;
        auto j = loadJournal(spot.placementDir, &unreadable);
        const auto tagIt = j ? std::find_if(j->targets.begin(), j->targets.end(),
                                            [](const Target& t) { return t.tag; })
                             : std::vector<Target>::iterator{};
        bool ok = j && j->state == u"placing" && tagIt != j->targets.end();
        if (!ok) error = QStringLiteral("no placement in progress");
        if (ok) {
            const auto index = static_cast<std::size_t>(tagIt - j->targets.begin());
            tagIt->size = static_cast<std::uint64_t>(content.size());
            tagIt->crc = Crc32::of(content.constData(), static_cast<std::size_t>(content.size()));
            // The coming content goes into the journal before the file is written.
            ok = saveJournal(spot.placementDir, *j, &error) &&
                 (!tagIt->existed || modfs::exists(backupPath(spot.placementDir, index)) ||
                  modfs::copyAtomic(tagIt->path, backupPath(spot.placementDir, index), &error)) &&
                 modfs::writeBytesAtomic(tagIt->path, content, &error);
            if (ok) {
                j->state = QStringLiteral("placed");
                ok = saveJournal(spot.placementDir, *j, &error);
            }
        }
        if (!ok) {
            TdLog::w(kTag,
                     QStringLiteral("_generatorModTagFile to ") + spot.installPath +
                         QStringLiteral(" error"),
                     error);
            failed << spot.installPath;
        }
    }
    return failed;
}

bool removePlacement(const PlacementSpot& spot) {
    if (spot.installPath.isEmpty()) return true;
    const QString modPath = spot.destination;
    if (!spot.placementDir.isEmpty()) {
        bool unreadable = false;
        const auto j = loadJournal(spot.placementDir, &unreadable);
        if (unreadable) {
            TdLog::w(kTag, QStringLiteral("unreadable journal kept, ") + spot.placementDir);
            return false;
        }
        if (j) {
            TdLog::v(kTag,
                     QStringLiteral("try to delete ") + modPath + QStringLiteral("/dxgi.dll"));
            const Undo u = undoJournal(spot.placementDir, *j);
            if (u == Undo::failed)
                TdLog::w(kTag, QStringLiteral("to delete ") + modPath +
                                   QStringLiteral("/dxgi.dll error"));
            return u != Undo::failed;
        }
    }
    if (!spot.contained) return true;  // nothing was ever written through a refused path
    // Only a tag file shows that an older version placed files here by the fixed names.
    if (!modfs::exists(tagPathOf(spot.installPath))) return true;
    const bool files = removeModFileByNames(modPath);
    const bool tag = removeModVersionFile(spot.installPath);
    return files && tag;
}

bool removeJournaledPlacements(const QString& gameDataDir) {
    bool ok = true;
    const QString placed = gameDataDir + QStringLiteral("\\placed");
    for (const auto& e : modfs::listFolder(placed)) {
        if (!(e.attributes & platform::kFILE_ATTRIBUTE_DIRECTORY)) continue;
        const QString dir = placed + u'\\' + e.name;
        bool unreadable = false;
        const auto j = loadJournal(dir, &unreadable);
        if (unreadable) ok = false;
        if (j && undoJournal(dir, *j) == Undo::failed) ok = false;
    }
    return ok;
}

void recoverGame(const QString& gameDataDir) {
    QString error;
    const QString placed = gameDataDir + QStringLiteral("\\placed");
    for (const auto& e : modfs::listFolder(placed)) {
        if (!(e.attributes & platform::kFILE_ATTRIBUTE_DIRECTORY)) continue;
        const QString dir = placed + u'\\' + e.name;
        bool unreadable = false;
        const auto j = loadJournal(dir, &unreadable);
        if (unreadable) {
            TdLog::w(kTag, QStringLiteral("unreadable journal kept, ") + dir);
            continue;
        }
        if (!j) {
            modfs::removeTree(dir, &error);  // leftovers of a finished clean-up
            continue;
        }
        if (j->state == u"placed") continue;
        TdLog::d(kTag, QStringLiteral("recover interrupted ") + j->state + QStringLiteral(", ") +
                           j->modPath);
        undoJournal(dir, *j);
    }
    const QString configs = gameDataDir + QStringLiteral("\\config_backup");
    for (const auto& e : modfs::listFolder(configs)) {
        const QString dir = configs + u'\\' + e.name;
        modfs::deleteFileIfExists(dir + QStringLiteral("\\original") + modfs::kTempSuffix, &error);
        const auto bytes = modfs::readSmall(dir + QStringLiteral("\\target.json"));
        if (!bytes) continue;
        const json doc = json::parse(bytes->toStdString(), nullptr, false);
        if (!doc.is_object()) continue;
        const QString dest = fromU8(doc.value("dest", json()));
        if (!dest.isEmpty()) modfs::deleteFileIfExists(dest + modfs::kTempSuffix, &error);
    }
}

bool hasCompletePlacements(const QString& gameDataDir) {
    const QString placed = gameDataDir + QStringLiteral("\\placed");
    for (const auto& e : modfs::listFolder(placed)) {
        if (!(e.attributes & platform::kFILE_ATTRIBUTE_DIRECTORY)) continue;
        bool unreadable = false;
        const auto j = loadJournal(placed + u'\\' + e.name, &unreadable);
        if (j && j->state == u"placed") return true;
    }
    return false;
}

std::vector<std::int64_t> gamesWithPlacementData(const QString& ownDataRoot) {
    std::vector<std::int64_t> ids;
    for (const auto& e : modfs::listFolder(ownDataRoot)) {
        if (!(e.attributes & platform::kFILE_ATTRIBUTE_DIRECTORY) || !e.name.startsWith(u"mod_"))
            continue;
        bool ok = false;
        const std::int64_t id = e.name.mid(4).toLongLong(&ok);
        if (!ok) continue;
        const QString dir = ownDataRoot + u'\\' + e.name;
        if (modfs::exists(dir + QStringLiteral("\\placed")) ||
            modfs::exists(dir + QStringLiteral("\\config_backup")))
            ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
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

}  // namespace tavrel
