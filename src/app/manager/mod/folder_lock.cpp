/*
 * Takes a cross-process lock on one folder by opening a lock file in the store of records and
 * holding an exclusive file lock on its handle until the object is destroyed. A process-wide
 * registry holds such locks between the copy and the tag step of a placement. Each lock is filed
 * under the folder's key together with the install path it was kept for, so the tag step can take
 * it back by key and anything left can be dropped by path.
 */
#include "manager/mod/folder_lock.h"

#include <QMutex>
#include <map>

#include "manager/mod/mod_file_ops.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {

namespace p = platform;

const QString kTag = QStringLiteral("Windows3DModRepo");

struct Kept {
    QString installPath;
    std::unique_ptr<FolderLock> lock;
};

class LocksUntilTag {
public:
    void keep(const QString& key, const QString& installPath, std::unique_ptr<FolderLock> lock) {
        QMutexLocker hold(&_m);
        // A key kept twice replaces the earlier entry, and the earlier lock is unlocked and closed
        // by that assignment while the mutex is held.
        _locks[key] = Kept{installPath, std::move(lock)};
    }
    std::unique_ptr<FolderLock> take(const QString& key) {
        QMutexLocker hold(&_m);
        const auto it = _locks.find(key);
        if (it == _locks.end()) return nullptr;
        auto lock = std::move(it->second.lock);
        _locks.erase(it);
        return lock;
    }
    void release(const QString& installPath) {
        // Declared before `hold`, so it is destroyed after the mutex is released: the removed
        // locks are unlocked and closed outside it.
        std::vector<std::unique_ptr<FolderLock>> going;
        QMutexLocker hold(&_m);
        for (auto it = _locks.begin(); it != _locks.end();) {
            if (it->second.installPath == installPath) {
                going.push_back(std::move(it->second.lock));
                it = _locks.erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    QMutex _m;
    std::map<QString, Kept> _locks;
};

LocksUntilTag& locksUntilTag() {
    // Created once and never deleted, so the registry outlives static destruction.
    static auto* l = new LocksUntilTag;
    return *l;
}

}  // namespace

FolderLock::FolderLock(const QString& store, const QString& key) {
    // Without a store no file is opened; `_h` stays invalid, so the destructor does nothing.
    if (store.isEmpty()) {
        _held = true;
        return;
    }
    auto& files = p::filesApi();
    QString error;
    modfs::createFolders(store, &error);
    const QString path = store + u'\\' + key + QStringLiteral(".lock");
    _h = files.createFileW(path.toStdU16String().c_str(), p::kGENERIC_READ | p::kGENERIC_WRITE,
                           p::kFILE_SHARE_READ | p::kFILE_SHARE_WRITE | p::kFILE_SHARE_DELETE,
                           p::kOPEN_ALWAYS, 0);
    // A handle that opened but could not be locked stays open with `_held` false; the destructor
    // then closes it without unlocking.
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

void keepUntilTag(const QString& key, const QString& installPath,
                  std::unique_ptr<FolderLock> lock) {
    locksUntilTag().keep(key, installPath, std::move(lock));
}
std::unique_ptr<FolderLock> takeKeptLock(const QString& key) { return locksUntilTag().take(key); }
void releaseKeptLocks(const QString& installPath) { locksUntilTag().release(installPath); }

}  // namespace tavrel
