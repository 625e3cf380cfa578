#pragma once

// The cross-process lock of one game folder. Both editions may run at once and the game lock
// is in-process only, so every file step on a game folder holds a lock file in the store of
// records, named by the folder's identity: two spellings of one folder take one lock. The
// lock goes with its handle, also when the process is killed.
//
// A lock is taken once per folder and step: a second lock of a folder this step holds
// would wait for itself (a second handle of the same lock file), so a step that meets one
// folder under two spellings does its work there once.

#include <QString>
#include <memory>

#include "platform/seam/files.h"

namespace tavrel {

class FolderLock {
public:
    // `key`: the folder identity's key (or, for a record whose folder is out of reach, the
    // key the record is stored under). No store: nothing is shared, the lock is held.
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
// Process-wide; kept by the folder's key and the spelling the copy was given.
void keepUntilTag(const QString& key, const QString& installPath, std::unique_ptr<FolderLock> lock);
std::unique_ptr<FolderLock> takeKeptLock(const QString& key);
// Lets go of the locks kept for the tag step of a copy given this install path.
void releaseKeptLocks(const QString& installPath);

}  // namespace tavrel
