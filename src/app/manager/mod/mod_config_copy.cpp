/*
 * Copies downloaded config files into game folders, keeps what they replace, and later puts things
 * back. `applyConfigFiles` gives each job its own backup folder: it writes `target.json`
 * (destination plus the copy's size and crc), then saves the user's file as `original` (or an
 * empty `none` when there was none), and only then overwrites the destination. `restoreConfigFile`
 * reads that record to check the destination still holds the copied bytes before restoring or
 * deleting it. `clearConfigCopyLeftovers` walks the same backup folders and removes temporary
 * files left by interrupted atomic writes.
 */
#include "manager/mod/mod_config_copy.h"

#include <nlohmann/json.hpp>

#include "manager/mod/mod_file_ops.h"
#include "manager/mod/mod_paths.h"
#include "utils/log/xlog.h"
#include "utils/outside_json.h"

namespace tavrel {

namespace {

using json = nlohmann::ordered_json;

const QString kConfigTag = QStringLiteral("Windows3DModRepo.GameConfig");

std::string u8(const QString& s) { return s.toStdString(); }

// The record of a config copy: one flat object, read like the journal.
json configTarget(const QByteArray& bytes) {
    // A record that fails to parse becomes a null json, which every caller rejects through its
    // `is_object` check.
    auto read = parseOutsideOrderedJson(bytes, OutsideJsonLimits{1});
    return read.ok() ? std::move(*read.value) : json();
}

}  // namespace

// Returns one code per job, in job order: 0 copied, 1 a link on the way, 2 no destination folder,
// 3 no downloaded source, 4 a write failed.
std::vector<int> applyConfigFiles(const std::vector<ConfigJob>& jobs) {
    std::vector<int> codes;
    for (const ConfigJob& job : jobs) {
        const QString dest = joinUnder(job.destBase, job.segments);
        // The folder that must already hold the file; it is checked, never created.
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
        // Only the first apply saves a backup. Applying twice keeps the user's file from the first
        // run as `original`, not the mod's copy from the second.
        if (ok && !modfs::exists(original) && !modfs::exists(none))
            ok = modfs::exists(dest) ? modfs::copyAtomic(dest, original, &error)
                                     : modfs::writeBytesAtomic(none, {}, &error);
        // The copy runs only if the record and the backup were both written, so a failed backup
        // never leads to an overwrite.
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
    // With neither `original` nor `none` present, nothing was ever replaced, so there is nothing
    // to restore.
    if (!modfs::exists(original) && !modfs::exists(none)) return true;  // never applied
    if (linkOnTheWay(job.destBase, job.segments)) {
        TdLog::w(kConfigTag, QStringLiteral("restore config, link on the way, ") + dest);
        return false;
    }
    std::optional<modfs::Digest> copied;
    if (const auto bytes = modfs::readSmall(job.backupDir + QStringLiteral("\\target.json"))) {
        const json doc = configTarget(*bytes);
        // Both values must be unsigned numbers. The crc is narrowed to 32 bits to match
        // `modfs::Digest`.
        if (doc.is_object() && doc.contains("size") && doc["size"].is_number_unsigned() &&
            doc.contains("crc") && doc["crc"].is_number_unsigned())
            copied = modfs::Digest{doc["size"].get<std::uint64_t>(),
                                   static_cast<std::uint32_t>(doc["crc"].get<std::uint64_t>())};
    }
    // Without a usable record, the current source's bytes stand in as what was copied.
    if (!copied) copied = modfs::digestOf(job.source);  // recorded by an earlier version
    QString error;
    bool ok = true;
    // A missing or changed destination is left alone, but `ok` stays true, so the backup folder is
    // still removed below.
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
    // The backups go only after a successful restore; after a failed one they remain, so a later
    // call can try again.
    if (ok) ok = modfs::removeTree(job.backupDir, &error);
    if (!ok)
        TdLog::w(kConfigTag, QStringLiteral("restore config ") + dest + QStringLiteral(" error"),
                 error);
    return ok;
}

void clearConfigCopyLeftovers(const QString& gameDataDir) {
    QString error;
    const QString configs = gameDataDir + QStringLiteral("\\config_backup");
    for (const auto& e : modfs::listFolder(configs)) {
        const QString dir = configs + u'\\' + e.name;
        // A temporary file beside `original` is what an interrupted backup copy leaves.
        modfs::deleteFileIfExists(dir + QStringLiteral("\\original") + modfs::kTempSuffix, &error);
        const auto bytes = modfs::readSmall(dir + QStringLiteral("\\target.json"));
        if (!bytes) continue;
        const json doc = configTarget(*bytes);
        if (!doc.is_object() || !doc.contains("dest") || !doc["dest"].is_string()) continue;
        const QString dest = QString::fromStdString(doc["dest"].get<std::string>());
        // Only a destination named by a readable record is touched, and only its temporary sibling
        // is deleted.
        if (!dest.isEmpty()) modfs::deleteFileIfExists(dest + modfs::kTempSuffix, &error);
    }
}

}  // namespace tavrel
