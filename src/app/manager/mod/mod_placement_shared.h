#pragma once

// What the files of the placement work share: folders as the file system compares them,
// the records in the store and their lock, and the few notes every step leaves. Internal to
// the mod file work (mod_placement, mod_extract, mod_undo, mod_clear).

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "manager/mod/mod_journal.h"
#include "manager/mod/mod_placement.h"
#include "platform/seam/files.h"

namespace tavrel::placement {

inline const QString kTag = QStringLiteral("Windows3DModRepo");
inline const QString kModTag = QStringLiteral("Windows3DModRepo.Mod");
inline const QString kJournal = QStringLiteral("journal.json");
inline const QString kTagName = QStringLiteral("modVersion.st");
inline const QString kSetAside = QStringLiteral(".damaged");

// ---- paths as Windows compares them ----
QString canonical(QString path);
QString foldedPath(const QString& path);
bool samePath(const QString& a, const QString& b);
// The plain names that lead from `base` to `path`: empty when they are one folder, none when
// `path` is not inside `base`.
std::optional<QStringList> segmentsBelow(const QString& path, const QString& base);
QString folderKey(const QString& installPath);
QString tagPathOf(const QString& installPath);

// ---- the journal of a record ----
using Target = JournalTarget;
QString journalPath(const QString& dir);
QString backupPath(const QString& dir, std::size_t i);
bool saveJournal(const QString& dir, const Journal& j, QString* error);

struct Loaded {
    bool present = false;      // a journal is there
    std::optional<Journal> j;  // none when present and damaged, unreadable or foreign
    QString damage;            // why it is not acted on
    // It could not be read this time (shared by another program, an I/O error): neither
    // damaged nor to be acted on; the next step tries again.
    bool unreadable = false;
    bool foreign = false;  // a later version's record: left alone
    QString owner;         // who made it, whenever the text names one
    // What the text holds when it parses as a journal but does not describe its folder (a
    // set-aside record): what it lists is still known, though nothing acts on it as a whole.
    std::optional<Journal> parsed;
    bool setAsideNot() const { return unreadable || foreign; }
};
Loaded loadRecord(const QString& dir);

void logAttention(PlacementAttention a, const QString& where);
// A damaged record is renamed (kept for support) so that nothing acts on it again.
PlacementAttention setAside(const QString& dir, const QString& why);

// ---- the cross-process lock of a game folder's record ----

// Both editions may run at once, and the game lock is in-process only: the file work on a
// game folder holds a lock file beside its record. Released when the handle goes, also when
// the process is killed.
class FolderLock {
public:
    FolderLock(const QString& store, const QString& key);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return _held; }

private:
    platform::Handle _h = platform::kINVALID_FILE_HANDLE;
    bool _held = false;
};

// A placement holds its folder's lock from the copy to the tag: the other edition cannot
// replace the files in between. The copy leaves the lock here, the tag step takes it.
void keepLockForTag(const QString& key, std::unique_ptr<FolderLock> lock);
std::unique_ptr<FolderLock> takeLockForTag(const QString& key);

// ---- records in the store ----
struct Found {
    QString dir;  // empty: no record
    Loaded rec;
    // A record of this folder was set aside earlier: its files are not to be guessed at.
    bool setAsideExists = false;
};
// The set-aside records of a game folder, by its key; and the earlier version's own.
QStringList setAsideRecords(const PlacementSpot& spot, const QString& key);
// The record that describes the spot's game folder.
Found findRecord(const PlacementSpot& spot);
QString newRecordDir(const PlacementSpot& spot);

// The files this process deleted from game folders by name (a tag without a record): a
// record found later that needs one of them back still has its backup, and uses it.
void noteDeletedThisRun(const QString& path);
bool deletedThisRun(const QString& path);
// A new placement in the folder starts from what is there now.
void forgetDeletedUnder(const QString& folder);

}  // namespace tavrel::placement
