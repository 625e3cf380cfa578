/*
 * Wraps one platform file API in the operations that edit game folders: attribute queries, CRC-32
 * digests, bounded reads, atomic writes, backups and restores, and folder creation, listing and
 * removal. Every write goes to the target's name plus kTempSuffix. That file is flushed, then
 * renamed over the target with replace-existing, so a reader sees either the old file or the whole
 * new one. writeStaged writes the bytes at once and defers the flush, close and rename to a
 * Finisher::Step. Finisher runs such steps on a pool with a bounded queue, keeps only the first
 * failure and drops the queued rest. Failures are reported as "what path, Win32 error N".
 */
#include "manager/mod/mod_file_ops.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "facility/digest/crc32.h"
#include "platform/seam/files.h"
#include "utils/async/compute.h"

namespace tavrel::modfs {

namespace {

namespace p = platform;

// The platform calls take UTF-16; the temporary string lives until the end of the full expression
// that uses c_str().
std::u16string w(const QString& s) { return s.toStdU16String(); }

// Closes the handle when leaving scope.
struct HandleGuard {
    // Code that closes the handle itself sets h to kINVALID_FILE_HANDLE, so the destructor never
    // closes it a second time.
    p::Handle h;
    ~HandleGuard() {
        if (h != p::kINVALID_FILE_HANDLE) p::filesApi().closeHandle(h);
    }
};

// Always returns false, so callers can write `return setError(...)` or `ok = setError(...)`; with
// a null error it only returns false. It reads the last error when called, so it must run straight
// after the failing call.
bool setError(QString* error, const QString& what) {
    if (error) *error = what + QStringLiteral(", ") + win32Text(p::filesApi().getLastError());
    return false;
}

// Streams the file to sink in 64 KiB chunks; false if the open or a read fails or sink returns
// false, true at end of file.
bool readAll(const QString& path, const Sink& sink) {
    auto& files = p::filesApi();
    HandleGuard in{files.createFileW(w(path).c_str(), p::kGENERIC_READ, p::kFILE_SHARE_READ,
                                     p::kOPEN_EXISTING, 0)};
    if (in.h == p::kINVALID_FILE_HANDLE) return false;
    std::array<char, 1 << 16> buffer;
    for (;;) {
        std::uint32_t n = 0;
        if (!files.readFile(in.h, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &n))
            return false;
        // A successful read of zero bytes marks end of file.
        if (n == 0) return true;
        if (!sink(buffer.data(), n)) return false;
    }
}

}  // namespace

// kINVALID_FILE_ATTRIBUTES means the path could not be queried, which exists and isFolder treat as
// absent.
std::uint32_t attributesOf(const QString& path) {
    return p::filesApi().getFileAttributesW(w(path).c_str());
}
bool exists(const QString& path) { return attributesOf(path) != p::kINVALID_FILE_ATTRIBUTES; }
bool isFolder(const QString& path) {
    const auto a = attributesOf(path);
    return a != p::kINVALID_FILE_ATTRIBUTES && (a & p::kFILE_ATTRIBUTE_DIRECTORY);
}

QString win32Text(std::uint32_t code) { return QStringLiteral("Win32 error %1").arg(code); }

// The size is summed from the same chunks the CRC sees, so both describe one read; nullopt if the
// file cannot be opened or read.
std::optional<Digest> digestOf(const QString& path) {
    Digest d;
    Crc32 crc;
    if (!readAll(path, [&](const char* b, std::size_t n) {
            crc.update(b, n);
            d.size += n;
            return true;
        }))
        return std::nullopt;
    d.crc = crc.value();
    return d;
}

// Takes the size from the entry findFirstFileW returns, without opening the file.
std::optional<std::uint64_t> sizeOf(const QString& path) {
    p::FindData data;
    auto& files = p::filesApi();
    const p::Handle find = files.findFirstFileW(w(path).c_str(), &data);
    if (find == p::kINVALID_FILE_HANDLE) return std::nullopt;
    files.findClose(find);
    return data.fileSize;
}

// produce pushes content through the sink and returns false to abort. The temporary name is
// created anew each time, and on any failure it is deleted and the target keeps its old content;
// syncName adds write-through to the rename.
bool writeAtomic(const QString& target, const std::function<bool(const Sink&)>& produce,
                 QString* error, bool syncName) {
    auto& files = p::filesApi();
    const QString temp = target + kTempSuffix;
    bool ok = true;
    {
        HandleGuard out{
            files.createFileW(w(temp).c_str(), p::kGENERIC_WRITE, 0, p::kCREATE_ALWAYS, 0)};
        if (out.h == p::kINVALID_FILE_HANDLE)
            return setError(error, QStringLiteral("open ") + temp);
        const Sink sink = [&](const char* b, std::size_t n) {
            while (n > 0) {
                // Chunks of at most 1 GiB fit the 32-bit length of writeFile: 3 GiB plus 5 bytes
                // goes as three 1 GiB writes, then 5.
                const auto part = static_cast<std::uint32_t>(std::min<std::size_t>(n, 1u << 30));
                std::uint32_t written = 0;
                // A short write counts as a failure.
                if (!files.writeFile(out.h, b, part, &written) || written != part) {
                    setError(error, QStringLiteral("write ") + temp);
                    return false;
                }
                b += part;
                n -= part;
            }
            return true;
        };
        ok = produce(sink);
        if (ok && !files.flushFileBuffers(out.h))
            ok = setError(error, QStringLiteral("flush ") + temp);
        // A close failure is recorded only when nothing failed before, so the first error's text
        // is kept; the handle is then marked closed for the guard.
        if (out.h != p::kINVALID_FILE_HANDLE && !files.closeHandle(out.h) && ok)
            ok = setError(error, QStringLiteral("close ") + temp);
        out.h = p::kINVALID_FILE_HANDLE;
    }
    // The rename runs only after a successful flush and close, and replaces the target in one
    // step.
    if (ok && !files.moveFileExW(
                  w(temp).c_str(), w(target).c_str(),
                  p::kMOVEFILE_REPLACE_EXISTING | (syncName ? p::kMOVEFILE_WRITE_THROUGH : 0u)))
        ok = setError(error, QStringLiteral("rename to ") + target);
    if (!ok) files.deleteFileW(w(temp).c_str());
    return ok;
}

// Splits writeAtomic in two: the bytes are written now on the caller's thread, and the returned
// step flushes, closes and renames later, for example on a Finisher thread. It returns nullopt,
// with the temporary name deleted, when the open or a write fails.
std::optional<Finisher::Step> writeStaged(const QString& target,
                                          const std::function<bool(const Sink&)>& produce,
                                          QString* error, bool syncName) {
    auto& files = p::filesApi();
    const QString temp = target + kTempSuffix;
    // Owned by the step: a step dropped unrun closes the file, and the undo that follows a
    // failure deletes its temporary name.
    const std::shared_ptr<HandleGuard> out(new HandleGuard{
        files.createFileW(w(temp).c_str(), p::kGENERIC_WRITE, 0, p::kCREATE_ALWAYS, 0)});
    if (out->h == p::kINVALID_FILE_HANDLE) {
        setError(error, QStringLiteral("open ") + temp);
        return std::nullopt;
    }
    const bool ok = produce([&](const char* b, std::size_t n) {
        while (n > 0) {
            const auto part = static_cast<std::uint32_t>(std::min<std::size_t>(n, 1u << 30));
            std::uint32_t written = 0;
            if (!files.writeFile(out->h, b, part, &written) || written != part)
                return setError(error, QStringLiteral("write ") + temp);
            b += part;
            n -= part;
        }
        return true;
    });
    if (!ok) {
        // exchange marks the handle closed so the guard does not close it again.
        files.closeHandle(std::exchange(out->h, p::kINVALID_FILE_HANDLE));
        files.deleteFileW(w(temp).c_str());
        return std::nullopt;
    }
    return [out, temp, target, syncName](QString* why) {
        auto& f = p::filesApi();
        // A failed flush still goes on to close the handle, so it is released in every case; only
        // the rename is skipped.
        bool done = f.flushFileBuffers(out->h) || setError(why, QStringLiteral("flush ") + temp);
        if (!f.closeHandle(std::exchange(out->h, p::kINVALID_FILE_HANDLE)) && done)
            done = setError(why, QStringLiteral("close ") + temp);
        if (done && !f.moveFileExW(w(temp).c_str(), w(target).c_str(),
                                   p::kMOVEFILE_REPLACE_EXISTING |
                                       (syncName ? p::kMOVEFILE_WRITE_THROUGH : 0u)))
            done = setError(why, QStringLiteral("rename to ") + target);
        if (!done) f.deleteFileW(w(temp).c_str());
        return done;
    };
}

// The bytes are moved into the closure, so the step owns them and can run after the caller's array
// is gone.
Finisher::Step writeBytesStep(const QString& target, QByteArray bytes, bool syncName) {
    return [target, bytes = std::move(bytes), syncName](QString* why) {
        return writeAtomic(
            target,
            [&](const Sink& sink) {
                return sink(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            },
            why, syncName);
    };
}

// Shared by a Finisher and its pool threads. The lock guards every field but pool; threads and
// queued are set once, in the constructor.
struct Finisher::State {
    int threads = 1;
    // The most steps waiting at once; add blocks while the queue holds this many.
    std::size_t queued = 1;
    bool started = false;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Step> steps;
    int running = 0;
    bool stopping = false;
    bool failed = false;
    QString error;
    // Its threads run work() until the finisher stops; last, so they end before the rest goes.
    WorkerPool pool{QStringLiteral("modFinish"), 1};

    // Each pool thread loops here, running steps with the lock released, so up to `threads` steps
    // run at once. The first failing step stores its message and clears the queue; later failures
    // are ignored.
    void work() {
        std::unique_lock g(lock);
        for (;;) {
            changed.wait(g, [&] { return stopping || !steps.empty(); });
            if (steps.empty()) return;  // stopping
            Step step = std::move(steps.front());
            steps.pop_front();
            // Counted before unlocking, so finish cannot see an empty queue and no running step
            // while a step is between pop and run.
            ++running;
            changed.notify_all();  // room for add()
            g.unlock();
            QString why;
            const bool ok = step(&why);
            g.lock();
            --running;
            // Queued steps cleared here are destroyed unrun; a writeStaged step's guard then
            // closes its file.
            if (!ok && !failed) {
                failed = true;
                error = why;
                steps.clear();
            }
            // Wakes finish, which waits for running to reach zero, and add, which waits on failed
            // or on room in the queue.
            changed.notify_all();
        }
    }
};

// Both counts are clamped to at least 1: Finisher(0, 0) runs one thread with a queue of one step.
Finisher::Finisher(int threads, std::size_t queued) : _s(std::make_unique<State>()) {
    _s->threads = std::max(1, threads);
    _s->queued = std::max<std::size_t>(1, queued);
    _s->pool.setMaxThreadCount(_s->threads);
}

Finisher::~Finisher() { stop(); }

// Blocks while the queue is full. After a failure or stop it returns false and drops the step
// unqueued.
bool Finisher::add(Step step) {
    State& s = *_s;
    {
        std::unique_lock g(s.lock);
        // Started with the first step, so a placement with nothing to finish starts none.
        if (!s.started && !s.stopping) {
            s.started = true;
            // Workers hold s by reference; stop, run by the destructor, joins them before State is
            // freed.
            for (int i = 0; i < s.threads; ++i) s.pool.start([&s] { s.work(); });
        }
        s.changed.wait(g, [&] { return s.failed || s.stopping || s.steps.size() < s.queued; });
        if (s.failed || s.stopping) return false;
        s.steps.push_back(std::move(step));
    }
    s.changed.notify_all();
    return true;
}

// Waits until the queue is empty and no step runs, then returns false, with the first failure's
// message, if any step failed. Threads keep running, so steps can still be added after a
// successful finish; with no step ever added it returns true at once.
bool Finisher::finish(QString* error) {
    State& s = *_s;
    std::unique_lock g(s.lock);
    s.changed.wait(g, [&] { return s.steps.empty() && s.running == 0; });
    if (s.failed && error) *error = s.error;
    return !s.failed;
}

// Drops the queued steps unrun; from then on add refuses new ones.
void Finisher::stop() {
    State& s = *_s;
    {
        std::lock_guard g(s.lock);
        s.stopping = true;
        s.steps.clear();
    }
    s.changed.notify_all();
    // The running steps end, then the pool's threads are joined.
    s.pool.stop();
}

// Runs the step at once on the calling thread, with writeBytesStep's default for syncName.
bool writeBytesAtomic(const QString& target, const QByteArray& bytes, QString* error) {
    return writeBytesStep(target, bytes)(error);
}

// The first half of committing a temporary name filled by stageCopy or stageBackup. If the
// temporary name cannot be opened, including when it is missing, this returns true and leaves the
// failure to renameStaged.
bool flushStaged(const QString& to, QString* error) {
    auto& files = p::filesApi();
    const QString temp = to + kTempSuffix;
    bool ok = true;
    // A read-only copy cannot be opened for writing on Windows; it is renamed unflushed.
    const p::Handle h =
        files.createFileW(w(temp).c_str(), p::kGENERIC_WRITE, 0, p::kOPEN_EXISTING, 0);
    if (h != p::kINVALID_FILE_HANDLE) {
        if (!files.flushFileBuffers(h)) ok = setError(error, QStringLiteral("flush ") + temp);
        if (!files.closeHandle(h) && ok) ok = setError(error, QStringLiteral("close ") + temp);
    }
    // Only a failed flush or close deletes the temporary name.
    if (!ok) files.deleteFileW(w(temp).c_str());
    return ok;
}

// On failure the temporary name is deleted and the target is left as it was.
bool renameStaged(const QString& to, QString* error, bool syncName) {
    auto& files = p::filesApi();
    const QString temp = to + kTempSuffix;
    if (files.moveFileExW(
            w(temp).c_str(), w(to).c_str(),
            p::kMOVEFILE_REPLACE_EXISTING | (syncName ? p::kMOVEFILE_WRITE_THROUGH : 0u)))
        return true;
    setError(error, QStringLiteral("rename to ") + to);
    files.deleteFileW(w(temp).c_str());
    return false;
}

namespace {

// The temporary name's bytes reach the disk, then it takes the final name.
bool flushAndRename(const QString& to, QString* error) {
    // Renames only after a successful flush, and always with write-through.
    return flushStaged(to, error) && renameStaged(to, error, true);
}

// The temporary name of `to` as a copy of `from` that keeps its attributes and last write
// time, unflushed.
bool stageCopy(const QString& from, const QString& to, QString* error) {
    auto& files = p::filesApi();
    const QString temp = to + kTempSuffix;
    // CopyFileW keeps the file's attributes and last write time, so a backup put back is the
    // file the game had, not a new one.
    if (files.copyFileW(w(from).c_str(), w(temp).c_str(), 0)) return true;
    setError(error, QStringLiteral("copy ") + from);
    files.deleteFileW(w(temp).c_str());
    return false;
}

}  // namespace

bool copyAtomic(const QString& from, const QString& to, QString* error) {
    return stageCopy(from, to, error) && flushAndRename(to, error);
}

// Tries a hard link at the temporary name first and falls back to a copy when the source cannot be
// queried, is a folder or a reparse point, or the link fails.
bool stageBackup(const QString& from, const QString& to, QString* error) {
    // A second name of the file shares its bytes, mode and last write time and costs no copy.
    // It stays the file the game had because a target is only ever replaced by a rename,
    // never written in place. Links, other volumes and a leftover temporary name take the
    // copy.
    const auto a = attributesOf(from);
    if (a != p::kINVALID_FILE_ATTRIBUTES &&
        !(a & (p::kFILE_ATTRIBUTE_DIRECTORY | p::kFILE_ATTRIBUTE_REPARSE_POINT))) {
        const QString temp = to + kTempSuffix;
        // A failed link sets no error; only a failed copy is reported.
        if (p::filesApi().createHardLinkW(w(temp).c_str(), w(from).c_str())) return true;
    }
    return stageCopy(from, to, error);
}

bool backupAtomic(const QString& from, const QString& to, QString* error) {
    return stageBackup(from, to, error) && flushAndRename(to, error);
}

// Tries three ways in order: a link renamed onto the target, which keeps the backup; a rename of
// the backup itself; and a copy. Only the copy sets error.
bool restoreAtomic(const QString& backup, const QString& to, QString* error) {
    auto& files = p::filesApi();
    const auto replace = p::kMOVEFILE_REPLACE_EXISTING | p::kMOVEFILE_WRITE_THROUGH;
    // No byte is written, so a full disk cannot stop it: a second name of the backup takes
    // the target's name (the backup stays, and a repeated undo finds the file put back), or
    // the backup itself is renamed. A backup's bytes are on the disk already (the game's own
    // file, or a flushed copy). Only a backup on another volume is copied back.
    const QString temp = to + kTempSuffix;
    if (files.createHardLinkW(w(temp).c_str(), w(backup).c_str())) {
        if (files.moveFileExW(w(temp).c_str(), w(to).c_str(), replace)) return true;
        // The link is removed when its rename fails, so the next attempt finds no leftover
        // temporary name.
        files.deleteFileW(w(temp).c_str());
    }
    // After this rename the backup's own name no longer exists.
    if (files.moveFileExW(w(backup).c_str(), w(to).c_str(), replace)) return true;
    return copyAtomic(backup, to, error);
}

// Returns nullopt both when the file cannot be read and when it holds more than maxBytes. With
// maxBytes 100, a 100-byte file is returned, and a 150-byte file fails on its first chunk.
std::optional<QByteArray> readSmall(const QString& path, std::uint32_t maxBytes) {
    QByteArray out;
    bool tooBig = false;
    if (!readAll(path, [&](const char* b, std::size_t n) {
            if (static_cast<std::size_t>(out.size()) + n > maxBytes) {
                tooBig = true;
                return false;
            }
            out.append(b, static_cast<qsizetype>(n));
            return true;
        }))
        return std::nullopt;
    return out;
}

// Without the replace flag the rename fails when `to` already exists.
bool rename(const QString& from, const QString& to, QString* error) {
    return p::filesApi().moveFileExW(w(from).c_str(), w(to).c_str(), p::kMOVEFILE_WRITE_THROUGH) ||
           setError(error, QStringLiteral("rename ") + from);
}

// A missing path counts as success. A folder is removed with removeDirectoryW, so only an empty
// folder or a link is taken.
bool deleteFileIfExists(const QString& path, QString* error) {
    const auto a = attributesOf(path);
    if (a == p::kINVALID_FILE_ATTRIBUTES) return true;
    auto& files = p::filesApi();
    // A link to a folder is removed as a folder, the link itself.
    const bool ok = (a & p::kFILE_ATTRIBUTE_DIRECTORY) ? files.removeDirectoryW(w(path).c_str())
                                                       : files.deleteFileW(w(path).c_str());
    return ok || setError(error, QStringLiteral("delete ") + path);
}

// Deletes depth first and stops at the first failure, leaving removed entries gone. A
// reparse-point folder is not descended into, so only the link goes and the contents it points at
// stay; a missing path counts as success.
bool removeTree(const QString& path, QString* error) {
    const auto a = attributesOf(path);
    if (a == p::kINVALID_FILE_ATTRIBUTES) return true;
    auto& files = p::filesApi();
    if (!(a & p::kFILE_ATTRIBUTE_DIRECTORY))
        return files.deleteFileW(w(path).c_str()) ||
               setError(error, QStringLiteral("delete ") + path);
    if (!(a & p::kFILE_ATTRIBUTE_REPARSE_POINT)) {
        // listFolder returns empty when listing fails, and removeDirectoryW then reports the
        // folder.
        for (const Entry& e : listFolder(path)) {
            const QString child = path + u'\\' + e.name;
            if (!removeTree(child, error)) return false;
        }
    }
    return files.removeDirectoryW(w(path).c_str()) ||
           setError(error, QStringLiteral("remove folder ") + path);
}

// True when the folder is removed, not empty, or gone; false only when it still exists after a
// failure of another kind.
bool removeFolderIfEmpty(const QString& path, QString* error) {
    auto& files = p::filesApi();
    if (files.removeDirectoryW(w(path).c_str())) return true;
    // Read before exists() makes another platform call.
    const auto code = files.getLastError();
    if (code == static_cast<std::uint32_t>(p::kERROR_DIR_NOT_EMPTY) ||
        code == static_cast<std::uint32_t>(p::kERROR_FILE_NOT_FOUND) ||
        code == static_cast<std::uint32_t>(p::kERROR_PATH_NOT_FOUND))
        return true;
    if (!exists(path)) return true;
    return setError(error, QStringLiteral("remove folder ") + path);
}

// shCreateDirectoryExW returns its code instead of setting the last error, so the message is built
// here rather than by setError. An existing path succeeds only when it is a folder; a file by that
// name fails.
bool createFolder(const QString& path, QString* error) {
    const std::int32_t code = p::filesApi().shCreateDirectoryExW(0, w(path).c_str());
    if (code == p::kERROR_SUCCESS) return true;
    if (code == p::kERROR_ALREADY_EXISTS && isFolder(path)) return true;
    if (error)
        *error = QStringLiteral("create folder ") + path + QStringLiteral(", ") + win32Text(code);
    return false;
}

bool createFolders(const QString& path, QString* error) { return createFolder(path, error); }

// Names and attributes of the direct children, in the order the find API returns them. Empty both
// for an empty folder and for one that cannot be listed.
std::vector<Entry> listFolder(const QString& path) {
    std::vector<Entry> out;
    auto& files = p::filesApi();
    p::FindData data;
    const QString pattern = path + QStringLiteral("\\*");
    const p::Handle find = files.findFirstFileW(w(pattern).c_str(), &data);
    if (find == p::kINVALID_FILE_HANDLE) return out;
    do {
        const QString name = QString::fromUtf16(data.cFileName);
        if (name != u"." && name != u"..") out.push_back({name, data.dwFileAttributes});
    } while (files.findNextFileW(find, &data));
    files.findClose(find);
    return out;
}

}  // namespace tavrel::modfs
