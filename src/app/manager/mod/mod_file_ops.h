#pragma once

// The few file steps the mod work is made of, all through the Windows-path file layer and
// all answering with a result and a reason instead of throwing. A file is only ever
// replaced whole: written under a temporary name beside it, flushed, then renamed over it.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavrel::modfs {

// Suffix of the temporary name a file is written under before it takes its own name.
inline const QString kTempSuffix = QStringLiteral(".tavrel-part");

std::uint32_t attributesOf(const QString& path);  // kINVALID_FILE_ATTRIBUTES when absent
bool exists(const QString& path);
bool isFolder(const QString& path);
QString win32Text(std::uint32_t code);

struct Digest {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool operator==(const Digest&) const = default;
};
// Size and CRC-32 of a file, read in chunks; none when it cannot be read.
std::optional<Digest> digestOf(const QString& path);
std::optional<std::uint64_t> sizeOf(const QString& path);

// Writes `target` through a temporary file: `produce` gets a sink for the bytes and
// answers false to give up. The temporary file is gone afterwards whatever happened.
// `syncName` also waits for the new name to reach the disk: for what later steps rely on
// (journal, backups); a mod file needs only its bytes flushed, the journal covers its name.
using Sink = std::function<bool(const char*, std::size_t)>;
bool writeAtomic(const QString& target, const std::function<bool(const Sink&)>& produce,
                 QString* error, bool syncName = true);
bool writeBytesAtomic(const QString& target, const QByteArray& bytes, QString* error);
// Runs file steps (a flush and a rename, say) on a few threads of its own while the caller
// writes the next files, in order of arrival: the waits for the disk overlap the writing
// and each other, and the file system commits flushes that wait together in one go. Once a
// step failed the steps not yet started are dropped and add() refuses.
class Finisher {
public:
    using Step = std::function<bool(QString* error)>;
    // At most `queued` steps wait at once; add() waits for room beyond that, so the written
    // but unflushed bytes stay bounded.
    explicit Finisher(int threads, std::size_t queued);
    ~Finisher();  // drops what did not start and waits for the rest
    Finisher(const Finisher&) = delete;
    Finisher& operator=(const Finisher&) = delete;
    bool add(Step step);
    // Waits for every step: false with the first failure's reason.
    bool finish(QString* error);
    // Drops the steps not started and waits for the running ones.
    void stop();

private:
    struct State;
    std::unique_ptr<State> _s;
};

// writeAtomic in two steps, for a Finisher: the bytes go to the temporary name, and the step
// answered flushes them, closes the file and renames it over `target` (on any thread). None
// when the bytes could not be written; the temporary file is gone then.
std::optional<Finisher::Step> writeStaged(const QString& target,
                                          const std::function<bool(const Sink&)>& produce,
                                          QString* error, bool syncName = true);
// writeAtomic of bytes already in memory as one step for a Finisher: the temporary name is
// made, written, flushed, closed and renamed over `target` all on the finisher's thread, so
// the caller's thread only makes the bytes. The temporary file is gone when a step fails.
Finisher::Step writeBytesStep(const QString& target, QByteArray bytes, bool syncName = true);
// A copy that keeps the file's attributes (mode) and last write time, put in place by a rename.
bool copyAtomic(const QString& from, const QString& to, QString* error);
// The backup of a file about to be replaced by a rename: a hard link where the volume allows,
// else copyAtomic. Never use it for a file that may later be written in place.
bool backupAtomic(const QString& from, const QString& to, QString* error);
// backupAtomic in its three steps, for many backups that must all be on the disk before the
// first target is replaced: staged together, flushed together, renamed together (the last
// rename waiting for the folder, and so for the names before it), the file system commits
// them at once rather than twice per file. Each step deletes `to`'s temporary name when it
// fails.
// The temporary name of `to` becomes a second name of `from` (else a copy of it), unflushed.
bool stageBackup(const QString& from, const QString& to, QString* error);
// The bytes of `to`'s temporary name reach the disk.
bool flushStaged(const QString& to, QString* error);
// The temporary name takes the name `to`; `syncName` waits for the folder's names to reach
// the disk.
bool renameStaged(const QString& to, QString* error, bool syncName);
// Puts a backup made by backupAtomic back over `to` by renaming, never writing its bytes
// (a link of the backup, else the backup itself); copyAtomic only across volumes.
bool restoreAtomic(const QString& backup, const QString& to, QString* error);
// Renames a file or folder; an existing target is not replaced.
bool rename(const QString& from, const QString& to, QString* error);
std::optional<QByteArray> readSmall(const QString& path, std::uint32_t maxBytes = 1 << 20);

// Deleting what is absent succeeds.
bool deleteFileIfExists(const QString& path, QString* error);
// A folder with everything in it; links inside are removed, never followed.
bool removeTree(const QString& path, QString* error);
// Removes an empty folder; a missing or non-empty one is left and still succeeds.
bool removeFolderIfEmpty(const QString& path, QString* error);
bool createFolder(const QString& path, QString* error);   // one level; existing is fine
bool createFolders(const QString& path, QString* error);  // with missing parents

struct Entry {
    QString name;
    std::uint32_t attributes = 0;
};
// The entries of a folder without "." and "..".
std::vector<Entry> listFolder(const QString& path);

}  // namespace tavrel::modfs
