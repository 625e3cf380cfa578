// Files and folders of the machine: every Windows-form text is mapped into the prefix
// (drive links, case-insensitive names) before the Linux call.

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/linux/machine.h"
#include "platform/path/win_path.h"
#include "platform/seam/files.h"

namespace tavrel::platform {

namespace {

namespace fs = std::filesystem;

// The calling thread's last error code, read back by getLastError; each thread keeps its own, so
// codes set by one thread never show in another.
thread_local std::uint32_t tLastError = 0;

// Records the code as the thread's last error and returns 0, the failure value of the BOOL-style
// methods, so a failing path ends in one `return fail(code)`.
std::int32_t fail(std::uint32_t code) {
    tLastError = code;
    return 0;
}

// Maps an errno value to the Windows code callers expect; any errno not listed becomes the
// write-fault code. ENOENT always maps to file not found here; callers that need the file-or-path
// distinction go through errorOf instead.
std::uint32_t fromErrno(int e) {
    switch (e) {
    case ENOENT:
        return kERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return kERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return kERROR_ACCESS_DENIED;
    case EEXIST:
    case ENOTEMPTY:
        return kERROR_ALREADY_EXISTS;
    case ENAMETOOLONG:
        return kERROR_INVALID_NAME;
    case ENOMEM:
        return kERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return kERROR_INVALID_HANDLE;
    default:
        return kERROR_WRITE_FAULT;
    }
}

// ENOENT as Windows tells it: the name is missing from an existing folder (file not found),
// or a folder on the way is missing (path not found).
std::uint32_t missingError(const std::string& native) {
    // Decides by the parent folder alone: for "/m/c/a/b.txt", if "/m/c/a" exists as a folder the
    // answer is file not found; if it is missing or is a file, path not found.
    struct stat st {};
    const std::string parent = fs::path(native).parent_path().string();
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? kERROR_FILE_NOT_FOUND
                                                                   : kERROR_PATH_NOT_FOUND;
}

// Only ENOENT gets the parent-folder check; every other errno goes straight through fromErrno.
std::uint32_t errorOf(int e, const std::string& native) {
    return e == ENOENT ? missingError(native) : fromErrno(e);
}

// Used only by the share check in createFileW.
inline constexpr std::uint32_t kERROR_SHARING_VIOLATION = 32;

// The access and modification times of a file, for futimens.
const struct timespec* times(const struct stat& st) {
    // Thread-local storage keeps the returned pointer valid after the function returns, without
    // one thread overwriting another's; it holds until the same thread's next call. Slot 0 is the
    // access time and slot 1 the modification time, the order futimens takes.
    thread_local struct timespec t[2];
    t[0] = st.st_atim;
    t[1] = st.st_mtim;
    return t;
}

// What an open handle does with its file and what it lets other handles do, for the share
// modes Windows enforces between handles (here: between the handles of this process).
struct OpenFile {
    // The descriptor closed by closeHandle and looked up by fdOf.
    int fd = -1;
    // Device and inode identify the file itself, so two names reaching one file (hard links,
    // symbolic links) are checked against each other.
    dev_t device = 0;
    ino_t inode = 0;
    // Access the handle was opened with, as createFileW derived it from the requested rights.
    bool reads = false;
    bool writes = false;
    // The share flags this handle grants to later opens.
    std::uint32_t share = 0;
};

// The test runs both ways: the new access must be allowed by the open handle's share, and the open
// handle's access by the new share. Example: a handle with reads=true and share=READ, then a new
// open with writes=true, fails on the second test because the old share lacks WRITE. Delete
// sharing is not part of the test.
bool conflicts(const OpenFile& open, bool reads, bool writes, std::uint32_t share) {
    return (reads && !(open.share & kFILE_SHARE_READ)) ||
           (writes && !(open.share & kFILE_SHARE_WRITE)) ||
           (open.reads && !(share & kFILE_SHARE_READ)) ||
           (open.writes && !(share & kFILE_SHARE_WRITE));
}

// `native` is empty exactly when mapping failed, and `error` then holds the Windows code;
// `driveRoot` marks a path that names a drive's root.
struct Mapped {
    std::optional<std::string> native;
    std::uint32_t error = 0;
    bool driveRoot = false;
};

// A null path is an invalid parameter. A refused name maps to invalid name, an unknown drive to
// path not found, and any other mapping failure to bad pathname.
Mapped mapPath(const char16_t* path) {
    Mapped m;
    if (!path) {
        m.error = kERROR_INVALID_PARAMETER;
        return m;
    }
    const auto r = linuxdev::mapWindowsPath(linuxdev::currentMachineRoot(), path);
    if (!r.native) {
        m.error = r.error == linuxdev::MapError::refusedName ? kERROR_INVALID_NAME
                  : r.error == linuxdev::MapError::noDrive   ? kERROR_PATH_NOT_FOUND
                                                             : kERROR_BAD_PATHNAME;
        return m;
    }
    m.native = r.native;
    m.driveRoot = r.isDriveRoot;
    return m;
}

struct Find {
    std::vector<FindData> entries;
    std::size_t next = 0;
};

class LinuxFilesApi final : public FilesApi {
public:
    std::uint32_t getLastError() override { return tLastError; }

    // On failure the result is the invalid-attributes value and the thread's last error is set; on
    // success the last error is left as it was. stat follows links, so the attributes are the
    // target's.
    std::uint32_t getFileAttributesW(const char16_t* path) override {
        const auto m = mapPath(path);
        if (!m.native) {
            tLastError = m.error;
            return kINVALID_FILE_ATTRIBUTES;
        }
        struct stat st {};
        if (::stat(m.native->c_str(), &st) != 0) {
            // errno is saved before isLink, whose lstat may overwrite it.
            const int e = errno;  // the link test below may change it
            // A link whose target is gone is still there, as a link.
            if (!m.driveRoot && isLink(*m.native)) return kFILE_ATTRIBUTE_REPARSE_POINT;
            tLastError = errorOf(e, *m.native);
            return kINVALID_FILE_ATTRIBUTES;
        }
        // A drive root is reached through the drive's own link: not a link of the machine.
        return attributesOf(st) |
               (!m.driveRoot && isLink(*m.native) ? kFILE_ATTRIBUTE_REPARSE_POINT : 0u);
    }

    // Unlike the other methods it returns the Windows code itself and leaves the thread's last
    // error untouched.
    std::int32_t shCreateDirectoryExW(std::uintptr_t, const char16_t* path) override {
        const auto m = mapPath(path);
        if (!m.native) return static_cast<std::int32_t>(m.error);
        std::error_code ec;
        // The listings stay held from the existence check to the note, so the check, the creation
        // and the note happen as one step for listing readers.
        const auto hold = linuxdev::holdListings();
        // A folder or a file of that name: Windows answers ERROR_ALREADY_EXISTS for both.
        if (fs::exists(fs::symlink_status(*m.native, ec))) return kERROR_ALREADY_EXISTS;
        // create_directories also creates every missing folder on the way, but only the final path
        // is passed to noteEntryAdded.
        fs::create_directories(*m.native, ec);
        if (ec) return static_cast<std::int32_t>(fromErrno(ec.value()));
        linuxdev::noteEntryAdded(*m.native);
        return kERROR_SUCCESS;
    }

    // lstat does not follow links, so only a real folder is refused with access denied; a link to
    // a folder is not S_ISDIR here and is unlinked as a file.
    std::int32_t deleteFileW(const char16_t* path) override {
        const auto m = mapPath(path);
        if (!m.native) return fail(m.error);
        struct stat st {};
        if (::lstat(m.native->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return fail(kERROR_ACCESS_DENIED);
        const auto hold = linuxdev::holdListings();
        if (::unlink(m.native->c_str()) != 0) return fail(errorOf(errno, *m.native));
        linuxdev::noteEntryRemoved(*m.native);
        return 1;
    }

    // A drive root is never removed. A link that resolves to a folder is removed itself and its
    // target is untouched; a link to a file, or one whose target is gone, gives the directory-name
    // error.
    std::int32_t removeDirectoryW(const char16_t* path) override {
        const auto m = mapPath(path);
        if (!m.native) return fail(m.error);
        if (m.driveRoot) return fail(kERROR_ACCESS_DENIED);
        struct stat st {};
        if (::lstat(m.native->c_str(), &st) != 0) return fail(errorOf(errno, *m.native));
        if (S_ISLNK(st.st_mode)) {
            // A folder link goes itself; a file link is not a folder.
            struct stat target {};
            if (::stat(m.native->c_str(), &target) != 0 || !S_ISDIR(target.st_mode))
                return fail(kERROR_DIRECTORY);
            const auto hold = linuxdev::holdListings();
            if (::unlink(m.native->c_str()) != 0) return fail(fromErrno(errno));
            linuxdev::noteEntryRemoved(*m.native);
            return 1;
        }
        if (!S_ISDIR(st.st_mode)) return fail(kERROR_DIRECTORY);
        const auto hold = linuxdev::holdListings();
        // rmdir reports a non-empty folder as ENOTEMPTY or EEXIST; both become dir-not-empty here
        // rather than the already-exists code fromErrno would give.
        if (::rmdir(m.native->c_str()) != 0)
            return fail(errno == ENOTEMPTY || errno == EEXIST
                            ? static_cast<std::uint32_t>(kERROR_DIR_NOT_EMPTY)
                            : fromErrno(errno));
        linuxdev::noteEntryRemoved(*m.native);
        return 1;
    }

    // Without the replace flag, any existing target, even a link whose target is gone, fails
    // before anything moves; with it, rename replaces the target in one step. The source is
    // checked with lstat, so a link is moved as itself.
    std::int32_t moveFileExW(const char16_t* from, const char16_t* to,
                             std::uint32_t flags) override {
        const auto a = mapPath(from);
        if (!a.native) return fail(a.error);
        const auto b = mapPath(to);
        if (!b.native) return fail(b.error);
        struct stat st {};
        if (!(flags & kMOVEFILE_REPLACE_EXISTING) && ::lstat(b.native->c_str(), &st) == 0)
            return fail(kERROR_ALREADY_EXISTS);
        if (::lstat(a.native->c_str(), &st) != 0) return fail(errorOf(errno, *a.native));
        {
            const auto hold = linuxdev::holdListings();
            if (::rename(a.native->c_str(), b.native->c_str()) != 0) return fail(fromErrno(errno));
            linuxdev::noteEntryRemoved(*a.native);
            linuxdev::noteEntryAdded(*b.native);
        }
        // A failure to open the folder for its fsync is ignored, and the move still reports
        // success.
        if (flags & kMOVEFILE_WRITE_THROUGH) {
            // The new name must be on disk too, not only the data.
            const std::string dir = fs::path(*b.native).parent_path().string();
            const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0) {
                ::fsync(fd);
                ::close(fd);
            }
        }
        return 1;
    }

    // Copies the bytes, then the permission bits and the access and modification times. The source
    // must open for reading and must not be a folder.
    std::int32_t copyFileW(const char16_t* from, const char16_t* to,
                           std::int32_t failIfExists) override {
        const auto a = mapPath(from);
        if (!a.native) return fail(a.error);
        const auto b = mapPath(to);
        if (!b.native) return fail(b.error);
        const int in = ::open(a.native->c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) return fail(errorOf(errno, *a.native));
        struct stat st {};
        if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
            ::close(in);
            return fail(kERROR_ACCESS_DENIED);
        }
        // O_EXCL makes an existing target fail with EEXIST, reported as file exists; otherwise
        // O_TRUNC overwrites it. The creation mode 0666 is reduced by the process umask.
        const int outFlags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
        int out;
        {
            const auto hold = linuxdev::holdListings();
            out = ::open(b.native->c_str(), outFlags, 0666);
            // Any successful open is noted, under the listings lock.
            if (out >= 0) linuxdev::noteEntryAdded(*b.native);
        }
        if (out < 0) {
            const int e = errno;
            ::close(in);
            return fail(e == EEXIST   ? kERROR_FILE_EXISTS
                        : e == ENOENT ? kERROR_PATH_NOT_FOUND
                                      : fromErrno(e));
        }
        // A clone shares the bytes where the file system can (no data written); otherwise
        // the kernel copies without a trip through this process; the plain loop is left for
        // file systems that offer neither.
        bool ok = true;
        // FICLONE succeeds only where the file system supports reflinks; on any failure the loops
        // below copy instead.
        bool copied = ::ioctl(out, FICLONE, in) == 0;
        for (off_t done = 0; !copied;) {
            // Chunks of at most 1 << 30 bytes (1 GiB). Null offsets use and advance both
            // descriptors' file offsets, so the plain loop would start from the current offsets,
            // which are still zero when nothing was copied.
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) copied = true;  // the end of the file
            if (n < 0) {
                // Refused before the first byte (another file system, say): the plain loop.
                if (done > 0) ok = false;
                break;
            }
            done += n;
        }
        // A 64 KiB buffer on the stack for the plain loop.
        char buffer[1 << 16];
        for (; ok && !copied;) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0) break;
            // write may take fewer bytes than asked, so each read block is written out in pieces
            // until all n bytes are done.
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    ok = false;
                    break;
                }
                done += w;
            }
            if (!ok) break;
        }
        // errno is kept here, before fchmod, futimens and close can change it, so the code
        // reported is that of the step that failed in the copy loops.
        int e = errno;
        // As CopyFileW keeps attributes and the last write time: the mode and the times.
        if (ok && (::fchmod(out, st.st_mode & 07777) != 0 || ::futimens(out, times(st)) != 0)) {
            ok = false;
            e = errno;
        }
        ::close(in);
        // A failing close of the target counts as a failed copy.
        if (::close(out) != 0) ok = false;
        if (!ok) return fail(fromErrno(e));
        return 1;
    }

    // The arguments come as (new link, existing file), but the existing file is mapped and checked
    // first. Folders are refused with access denied, and no entry is noted for the listings.
    std::int32_t createHardLinkW(const char16_t* link, const char16_t* existing) override {
        const auto a = mapPath(existing);
        if (!a.native) return fail(a.error);
        const auto b = mapPath(link);
        if (!b.native) return fail(b.error);
        struct stat st {};
        if (::lstat(a.native->c_str(), &st) != 0) return fail(errorOf(errno, *a.native));
        if (S_ISDIR(st.st_mode)) return fail(kERROR_ACCESS_DENIED);
        if (::link(a.native->c_str(), b.native->c_str()) != 0) {
            const int e = errno;
            return fail(e == EEXIST   ? static_cast<std::uint32_t>(kERROR_ALREADY_EXISTS)
                        : e == ENOENT ? kERROR_PATH_NOT_FOUND
                                      : fromErrno(e));
        }
        return 1;
    }

    // Only the file-id class is answered. The volume serial is the full 64-bit st_dev, and the
    // inode fills the first eight FileId bytes, lowest byte first: inode 0x0102 gives
    // FileId[0]=0x02, FileId[1]=0x01 and zeros in the rest of those eight.
    std::int32_t getFileInformationByHandleEx(Handle file, std::uint32_t infoClass, void* buffer,
                                              std::uint32_t size) override {
        const int fd = fdOf(file);
        if (fd < 0) return fail(kERROR_INVALID_HANDLE);
        if (infoClass != kFileIdInfo || !buffer || size < sizeof(FileIdInfo))
            return fail(kERROR_INVALID_PARAMETER);
        struct stat st {};
        if (::fstat(fd, &st) != 0) return fail(fromErrno(errno));
        FileIdInfo info;
        info.VolumeSerialNumber = static_cast<std::uint64_t>(st.st_dev);
        const auto inode = static_cast<std::uint64_t>(st.st_ino);
        for (int i = 0; i < 8; ++i) info.FileId[i] = static_cast<std::uint8_t>(inode >> (8 * i));
        std::memcpy(buffer, &info, sizeof info);
        return 1;
    }

    // Only the attributes, volume serial, link count and file index are written. The 64-bit device
    // is folded to 32 bits: 0x100000005 ^ 0x1 = 0x100000004, truncated to 4.
    std::int32_t getFileInformationByHandle(Handle file, ByHandleFileInformation* info) override {
        const int fd = fdOf(file);
        if (fd < 0) return fail(kERROR_INVALID_HANDLE);
        if (!info) return fail(kERROR_INVALID_PARAMETER);
        struct stat st {};
        if (::fstat(fd, &st) != 0) return fail(fromErrno(errno));
        const auto device = static_cast<std::uint64_t>(st.st_dev);
        const auto inode = static_cast<std::uint64_t>(st.st_ino);
        info->dwFileAttributes = attributesOf(st);
        // Both halves of the device number take part in the fold, so devices that differ only in
        // the high half still give different serials.
        info->dwVolumeSerialNumber = static_cast<std::uint32_t>(device ^ (device >> 32));
        info->nNumberOfLinks = static_cast<std::uint32_t>(st.st_nlink);
        info->nFileIndexHigh = static_cast<std::uint32_t>(inode >> 32);
        info->nFileIndexLow = static_cast<std::uint32_t>(inode);
        return 1;
    }

    // The lock covers the whole file; no byte range is taken. LOCK_NB makes a held lock fail at
    // once with EWOULDBLOCK, reported as lock violation; without it the call waits, and EINTR
    // restarts the wait.
    std::int32_t lockFileEx(Handle file, std::uint32_t flags) override {
        const int fd = fdOf(file);
        if (fd < 0) return fail(kERROR_INVALID_HANDLE);
        // flock belongs to the open file description: it holds against every other handle,
        // in this process too, and goes with the last descriptor, also at SIGKILL.
        const int op = ((flags & kLOCKFILE_EXCLUSIVE_LOCK) ? LOCK_EX : LOCK_SH) |
                       ((flags & kLOCKFILE_FAIL_IMMEDIATELY) ? LOCK_NB : 0);
        int r;
        do r = ::flock(fd, op);
        while (r != 0 && errno == EINTR);
        if (r == 0) return 1;
        return fail(errno == EWOULDBLOCK ? kERROR_LOCK_VIOLATION : fromErrno(errno));
    }

    std::int32_t unlockFileEx(Handle file) override {
        const int fd = fdOf(file);
        if (fd < 0) return fail(kERROR_INVALID_HANDLE);
        if (::flock(fd, LOCK_UN) != 0) return fail(fromErrno(errno));
        return 1;
    }

    // Only CREATE_ALWAYS, OPEN_ALWAYS and OPEN_EXISTING are accepted. Access rights read are
    // GENERIC_READ, GENERIC_WRITE and FILE_APPEND_DATA. Handles come from the same counter as find
    // handles, so the two kinds never share a value.
    Handle createFileW(const char16_t* path, std::uint32_t access, std::uint32_t share,
                       std::uint32_t disposition, std::uint32_t fileFlags) override {
        const auto m = mapPath(path);
        if (!m.native) {
            tLastError = m.error;
            return kINVALID_FILE_HANDLE;
        }
        // Only a read-only open of an existing path with backup semantics may yield a folder
        // handle; when the path is not a folder, the ordinary open below runs and reports why.
        if ((fileFlags & kFILE_FLAG_BACKUP_SEMANTICS) && disposition == kOPEN_EXISTING &&
            !(access & (kGENERIC_WRITE | kFILE_APPEND_DATA)))
            if (const Handle folder = openFolder(*m.native); folder != kINVALID_FILE_HANDLE)
                return folder;
        int flags = O_CLOEXEC;
        const bool read = access & kGENERIC_READ;
        const bool append = access & kFILE_APPEND_DATA;
        const bool write = (access & kGENERIC_WRITE) || append;
        flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
        // Append alone gives O_APPEND; append together with GENERIC_WRITE opens for plain writing.
        if (append && !(access & kGENERIC_WRITE)) flags |= O_APPEND;
        if (disposition == kCREATE_ALWAYS) {
            flags |= O_CREAT | O_TRUNC;
        } else if (disposition == kOPEN_ALWAYS) {
            flags |= O_CREAT;
        } else if (disposition != kOPEN_EXISTING) {
            tLastError = kERROR_INVALID_PARAMETER;
            return kINVALID_FILE_HANDLE;
        }
        // A creating open may add an entry: the listings are held from the call to the note.
        std::unique_lock<std::recursive_mutex> hold;
        // Only creating opens take the listings lock, and they take it before _lock; no method
        // here takes them in the other order.
        if (flags & O_CREAT) hold = linuxdev::holdListings();
        // Checked and registered under one lock, so two opens cannot both pass the check.
        std::lock_guard g(_lock);
        struct stat before {};
        const bool existed = ::stat(m.native->c_str(), &before) == 0;
        // The share check runs only for existing non-folders, against every handle this process
        // holds on the same device and inode.
        if (existed && !S_ISDIR(before.st_mode)) {
            for (const auto& [h, open] : _files) {
                if (open.device == before.st_dev && open.inode == before.st_ino &&
                    conflicts(open, read, write, share)) {
                    tLastError = kERROR_SHARING_VIOLATION;
                    return kINVALID_FILE_HANDLE;
                }
            }
        }
        // The creation mode 0666 is reduced by the umask.
        const int fd = ::open(m.native->c_str(), flags, 0666);
        if (fd < 0) {
            tLastError = errorOf(errno, *m.native);
            return kINVALID_FILE_HANDLE;
        }
        struct stat st {};
        // A read-only open of a folder succeeds on Linux, so the fstat test turns it into access
        // denied; a writing open of a folder already fails with EISDIR, which errorOf maps to the
        // same code.
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            tLastError = kERROR_ACCESS_DENIED;
            return kINVALID_FILE_HANDLE;
        }
        // A file created by this open is noted for the listings while the listings lock is still
        // held.
        if (!existed) linuxdev::noteEntryAdded(*m.native);
        // As on Windows, a creating open tells whether the file was there already.
        tLastError = existed && disposition != kOPEN_EXISTING ? kERROR_ALREADY_EXISTS : 0;
        // Handles start at 0x2000 and rise by 4, so the first is 0x2004.
        _next += 4;
        _files[_next] = OpenFile{fd, st.st_dev, st.st_ino, read, write, share};
        return _next;
    }

    // A single read, so fewer bytes than asked may come back; at the end of the file it still
    // succeeds, with *read set to 0.
    std::int32_t readFile(Handle file, void* buffer, std::uint32_t size,
                          std::uint32_t* read) override {
        const int fd = fdOf(file);
        if (fd < 0) return fail(kERROR_INVALID_HANDLE);
        ssize_t n;
        do n = ::read(fd, buffer, size);
        while (n < 0 && errno == EINTR);
        if (n < 0) return fail(fromErrno(errno));
        if (read) *read = static_cast<std::uint32_t>(n);
        return 1;
    }

    // Short writes are repeated until all bytes are out. On failure *written still holds the bytes
    // that did go out, and a write returning 0 is reported as write fault.
    std::int32_t writeFile(Handle file, const void* buffer, std::uint32_t size,
                           std::uint32_t* written) override {
        const int fd = fdOf(file);
        if (fd < 0) return fail(kERROR_INVALID_HANDLE);
        const auto* p = static_cast<const char*>(buffer);
        std::uint32_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, p + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (written) *written = done;
                return fail(n < 0 ? fromErrno(errno) : kERROR_WRITE_FAULT);
            }
            done += static_cast<std::uint32_t>(n);
        }
        if (written) *written = done;
        return 1;
    }

    std::int32_t flushFileBuffers(Handle file) override {
        const int fd = fdOf(file);
        if (fd < 0) return fail(kERROR_INVALID_HANDLE);
        if (::fsync(fd) != 0) return fail(fromErrno(errno));
        return 1;
    }

    // Without waitForIt, write-out is only started; with it, the call also waits for earlier
    // write-out of the range and for this one to finish. A length of 0 reaches to the end of the
    // file.
    std::int32_t writeBackRange(Handle file, std::int64_t offset, std::int64_t length,
                                bool waitForIt) override {
        const int fd = fdOf(file);
        if (fd < 0) return fail(kERROR_INVALID_HANDLE);
        const unsigned flags = waitForIt ? SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                               SYNC_FILE_RANGE_WAIT_AFTER
                                         : SYNC_FILE_RANGE_WRITE;
        int r;
        do r = ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), flags);
        while (r != 0 && errno == EINTR);
        if (r != 0) return fail(fromErrno(errno));
        return 1;
    }

    // Only file handles are closed here; find handles go through findClose. The map entry is
    // erased under the lock, and the descriptor is closed after the lock is released.
    std::int32_t closeHandle(Handle handle) override {
        int fd = -1;
        {
            std::lock_guard g(_lock);
            const auto it = _files.find(handle);
            if (it == _files.end()) return fail(kERROR_INVALID_HANDLE);
            fd = it->second.fd;
            _files.erase(it);
        }
        ::close(fd);
        return 1;
    }

    // Any other move method is refused before lseek. With the method already valid, an EINVAL from
    // lseek means the place fell before the start of the file.
    std::int32_t setFilePointerEx(Handle file, std::int64_t distance, std::int64_t* newPosition,
                                  std::uint32_t moveMethod) override {
        const int fd = fdOf(file);
        if (fd < 0) return fail(kERROR_INVALID_HANDLE);
        const int whence = moveMethod == kFILE_BEGIN     ? SEEK_SET
                           : moveMethod == kFILE_CURRENT ? SEEK_CUR
                           : moveMethod == kFILE_END     ? SEEK_END
                                                         : -1;
        if (whence < 0) return fail(kERROR_INVALID_PARAMETER);
        // Windows refuses a place before the start with ERROR_NEGATIVE_SEEK.
        const off_t at = ::lseek(fd, static_cast<off_t>(distance), whence);
        if (at < 0) return fail(errno == EINVAL ? kERROR_NEGATIVE_SEEK : fromErrno(errno));
        if (newPosition) *newPosition = static_cast<std::int64_t>(at);
        return 1;
    }

    std::int32_t getFileSizeEx(Handle file, std::int64_t* size) override {
        const int fd = fdOf(file);
        if (fd < 0) return fail(kERROR_INVALID_HANDLE);
        struct stat st {};
        if (::fstat(fd, &st) != 0) return fail(fromErrno(errno));
        if (size) *size = static_cast<std::int64_t>(st.st_size);
        return 1;
    }

    // ftruncate to the current position either cuts or extends the file. EBADF or EINVAL, as for a
    // handle not opened for writing, become access denied.
    std::int32_t setEndOfFile(Handle file) override {
        const int fd = fdOf(file);
        if (fd < 0) return fail(kERROR_INVALID_HANDLE);
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at < 0) return fail(fromErrno(errno));
        int r;
        do r = ::ftruncate(fd, at);
        while (r != 0 && errno == EINTR);
        if (r != 0)
            return fail(errno == EBADF || errno == EINVAL ? kERROR_ACCESS_DENIED
                                                          : fromErrno(errno));
        return 1;
    }

    // All matching entries are read and sorted at once, so changes to the folder after this call
    // never reach findNextFileW. If opendir fails for any reason, the error is path not found.
    Handle findFirstFileW(const char16_t* pattern, FindData* data) override {
        if (!pattern || !data) {
            tLastError = kERROR_INVALID_PARAMETER;
            return kINVALID_FILE_HANDLE;
        }
        std::u16string text(pattern);
        std::replace(text.begin(), text.end(), u'/', u'\\');
        // Splits at the last separator: "C:\data\*.txt" gives the folder "C:\data\" (separator
        // kept) and the mask "*.txt"; a pattern without any separator is a bad pathname.
        const auto cut = text.rfind(u'\\');
        if (cut == std::u16string::npos) {
            tLastError = kERROR_BAD_PATHNAME;
            return kINVALID_FILE_HANDLE;
        }
        const std::u16string mask = text.substr(cut + 1);
        const auto m = mapPath(text.substr(0, cut + 1).c_str());
        if (!m.native) {
            tLastError = m.error;
            return kINVALID_FILE_HANDLE;
        }
        DIR* d = ::opendir(m.native->c_str());
        if (!d) {
            tLastError = kERROR_PATH_NOT_FOUND;
            return kINVALID_FILE_HANDLE;
        }
        Find find;
        std::vector<FindData> named;
        while (dirent* e = ::readdir(d)) {
            const std::string_view n(e->d_name);
            if (n == "." || n == "..") continue;
            // Listed as Windows programs see it; a name no Windows text reaches is left out.
            const auto windowsName = winpath::windowsNameOfNative(winpath::fromUtf8(n));
            if (!windowsName) continue;
            const std::u16string& name = *windowsName;
            // Names of kMAX_PATH characters or more are skipped, along with names the mask does
            // not match.
            if (name.size() >= kMAX_PATH || !winpath::matchesPattern(name, mask)) continue;
            const std::string full = *m.native + "/" + std::string(n);
            struct stat st {};
            const bool link = isLink(full);
            // An entry that stat cannot follow is kept only when it is a link, and then reports
            // the reparse attribute alone.
            if (::stat(full.c_str(), &st) != 0) {
                if (!link) continue;
                FindData f;  // a dangling link
                f.dwFileAttributes = kFILE_ATTRIBUTE_REPARSE_POINT;
                std::copy(name.begin(), name.end(), f.cFileName);
                named.push_back(f);
                continue;
            }
            FindData f = entry(name, st);
            if (link) f.dwFileAttributes |= kFILE_ATTRIBUTE_REPARSE_POINT;
            named.push_back(f);
        }
        ::closedir(d);
        // Sorted without regard to case, with "." and ".." put ahead of the sorted names
        // afterwards.
        std::sort(named.begin(), named.end(), [](const FindData& a, const FindData& b) {
            return winpath::lessNoCase(a.cFileName, b.cFileName);
        });
        // Every folder but a drive's root lists itself and its parent first.
        if (!m.driveRoot) {
            // ".." gets the folder's own stat, not its parent's.
            struct stat st {};
            ::stat(m.native->c_str(), &st);
            for (const char16_t* dot : {u".", u".."})
                if (winpath::matchesPattern(dot, mask)) find.entries.push_back(entry(dot, st));
        }
        find.entries.insert(find.entries.end(), named.begin(), named.end());
        // No match at all gives file not found and no handle.
        if (find.entries.empty()) {
            tLastError = kERROR_FILE_NOT_FOUND;
            return kINVALID_FILE_HANDLE;
        }
        *data = find.entries[0];
        find.next = 1;
        // _lock is taken only to register the finished search.
        std::lock_guard g(_lock);
        _next += 4;
        _finds[_next] = std::move(find);
        return _next;
    }

    // After the last entry each call fails with no-more-files; the handle stays registered until
    // findClose.
    std::int32_t findNextFileW(Handle handle, FindData* data) override {
        std::lock_guard g(_lock);
        const auto it = _finds.find(handle);
        if (it == _finds.end() || !data) return fail(kERROR_INVALID_HANDLE);
        if (it->second.next >= it->second.entries.size()) return fail(kERROR_NO_MORE_FILES);
        *data = it->second.entries[it->second.next++];
        return 1;
    }

    std::int32_t findClose(Handle handle) override {
        std::lock_guard g(_lock);
        return _finds.erase(handle) ? 1 : fail(kERROR_INVALID_HANDLE);
    }

    // The mapped Linux path for a Windows path; the last error is set only when mapping fails.
    std::optional<std::string> nativePath(const char16_t* path) override {
        const auto m = mapPath(path);
        if (!m.native) tLastError = m.error;
        return m.native;
    }

private:
    static bool isLink(const std::string& native) {
        struct stat st {};
        return ::lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }

    // Only three answers: folder, regular file, and device for everything else (fifo, socket,
    // device node). The link attribute is added by the callers.
    static std::uint32_t attributesOf(const struct stat& st) {
        if (S_ISDIR(st.st_mode)) return kFILE_ATTRIBUTE_DIRECTORY;
        if (!S_ISREG(st.st_mode)) return kFILE_ATTRIBUTE_DEVICE;
        return kFILE_ATTRIBUTE_NORMAL;
    }

    // The name is copied with a terminating zero; the callers' length check keeps names below
    // kMAX_PATH.
    static FindData entry(std::u16string_view name, const struct stat& st) {
        FindData f;
        f.dwFileAttributes = attributesOf(st);
        f.fileSize = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
        std::copy(name.begin(), name.end(), f.cFileName);
        f.cFileName[name.size()] = 0;
        return f;
    }

    // A folder opened for the calls that ask about it by handle; an invalid handle when the
    // path is no folder (then it is opened as a file, which tells why it cannot be).
    Handle openFolder(const std::string& native) {
        // O_DIRECTORY makes the open fail for anything that is not a folder.
        const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return kINVALID_FILE_HANDLE;
        struct stat st {};
        ::fstat(fd, &st);
        std::lock_guard g(_lock);
        _next += 4;
        // Registered as reading with every share flag; createFileW's share check skips folders, so
        // these flags are never consulted there.
        _files[_next] =
            OpenFile{fd,   st.st_dev, st.st_ino,
                     true, false,     kFILE_SHARE_READ | kFILE_SHARE_WRITE | kFILE_SHARE_DELETE};
        tLastError = 0;
        return _next;
    }

    // Gives -1 for any handle not in the file map, find handles included.
    int fdOf(Handle h) {
        std::lock_guard g(_lock);
        const auto it = _files.find(h);
        return it == _files.end() ? -1 : it->second.fd;
    }

    // Guards _files, _finds and _next. It is not recursive, and no method calls another that takes
    // it while holding it.
    std::mutex _lock;
    std::map<Handle, OpenFile> _files;
    std::map<Handle, Find> _finds;
    Handle _next = 0x2000;
};

}  // namespace

// One instance, created on the first call; it is never deleted, so it stays usable to the end of
// the process.
FilesApi& systemFilesApi() {
    static auto* api = new LinuxFilesApi;
    return *api;
}

}  // namespace tavrel::platform
