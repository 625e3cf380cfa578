#pragma once

// Files and folders, shaped like kernel32's wide-character calls: BOOL results with the
// reason in getLastError(), kernel handles that the caller closes with closeHandle, and
// find handles that it closes with findClose. Paths are Windows-form texts; on Linux the
// backend maps them into the machine (see platform/path/win_path.h).

#include <cstdint>
#include <optional>
#include <string>

#include "platform/seam/win32_types.h"

namespace tavrel::platform {

using Handle = std::uintptr_t;
inline constexpr Handle kINVALID_FILE_HANDLE = static_cast<Handle>(kINVALID_HANDLE_VALUE);

inline constexpr std::uint32_t kINVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
inline constexpr std::uint32_t kFILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr std::uint32_t kFILE_ATTRIBUTE_DIRECTORY = 0x10;
// Not a file's contents: on Linux a named pipe, socket or device node, whose open may wait.
inline constexpr std::uint32_t kFILE_ATTRIBUTE_DEVICE = 0x40;
inline constexpr std::uint32_t kFILE_ATTRIBUTE_NORMAL = 0x80;
// A link (symbolic link or junction); a link to a folder keeps the folder bit as well.
inline constexpr std::uint32_t kFILE_ATTRIBUTE_REPARSE_POINT = 0x400;

inline constexpr std::int32_t kERROR_DIR_NOT_EMPTY = 145;
inline constexpr std::int32_t kERROR_DIRECTORY = 267;  // not a folder

inline constexpr std::uint32_t kGENERIC_READ = 0x80000000u;
inline constexpr std::uint32_t kGENERIC_WRITE = 0x40000000u;
// FILE_APPEND_DATA: every write goes to the end of the file, whoever else appends.
inline constexpr std::uint32_t kFILE_APPEND_DATA = 0x4;
inline constexpr std::uint32_t kFILE_SHARE_READ = 0x1;
inline constexpr std::uint32_t kFILE_SHARE_WRITE = 0x2;
inline constexpr std::uint32_t kFILE_SHARE_DELETE = 0x4;
inline constexpr std::uint32_t kCREATE_ALWAYS = 2;
inline constexpr std::uint32_t kOPEN_EXISTING = 3;
inline constexpr std::uint32_t kOPEN_ALWAYS = 4;
// CreateFileW's flag that opens a folder (with access 0 or kFILE_READ_ATTRIBUTES), for the
// calls that ask about a folder by its handle; without it a folder is not opened.
inline constexpr std::uint32_t kFILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
inline constexpr std::uint32_t kFILE_READ_ATTRIBUTES = 0x80;

// SetFilePointerEx's move methods.
inline constexpr std::uint32_t kFILE_BEGIN = 0;
inline constexpr std::uint32_t kFILE_CURRENT = 1;
inline constexpr std::uint32_t kFILE_END = 2;
// A place before the start of the file.
inline constexpr std::uint32_t kERROR_NEGATIVE_SEEK = 131;

inline constexpr std::uint32_t kLOCKFILE_FAIL_IMMEDIATELY = 0x1;
inline constexpr std::uint32_t kLOCKFILE_EXCLUSIVE_LOCK = 0x2;
inline constexpr std::uint32_t kERROR_LOCK_VIOLATION = 33;

inline constexpr std::uint32_t kMOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr std::uint32_t kMOVEFILE_WRITE_THROUGH = 0x8;

// FILE_INFO_BY_HANDLE_CLASS's FileIdInfo, and FILE_ID_INFO: the volume's serial number and
// the file's id on it, which together name one file or folder whatever path reached it.
inline constexpr std::uint32_t kFileIdInfo = 18;
struct FileIdInfo {
    std::uint64_t VolumeSerialNumber = 0;
    std::uint8_t FileId[16] = {};
};
// The members of BY_HANDLE_FILE_INFORMATION this system reads: the older form of the same
// identity (a 32-bit serial and a 64-bit index).
struct ByHandleFileInformation {
    std::uint32_t dwFileAttributes = 0;
    std::uint32_t dwVolumeSerialNumber = 0;
    std::uint32_t nNumberOfLinks = 0;
    std::uint32_t nFileIndexHigh = 0;
    std::uint32_t nFileIndexLow = 0;
};

// The members of WIN32_FIND_DATAW this system reads.
struct FindData {
    std::uint32_t dwFileAttributes = 0;
    std::uint64_t fileSize = 0;
    char16_t cFileName[kMAX_PATH] = {};
};

class FilesApi {
public:
    virtual ~FilesApi() = default;

    virtual std::uint32_t getLastError() = 0;

    virtual std::uint32_t getFileAttributesW(const char16_t* path) = 0;
    // SHCreateDirectoryExW: the folder with every missing parent. A Win32 code:
    // ERROR_ALREADY_EXISTS when the name was taken already, by a folder or by a file.
    virtual std::int32_t shCreateDirectoryExW(std::uintptr_t hwnd, const char16_t* path) = 0;
    virtual std::int32_t deleteFileW(const char16_t* path) = 0;
    // RemoveDirectoryW: an empty folder (ERROR_DIR_NOT_EMPTY otherwise), or a folder link
    // itself, never what it points to.
    virtual std::int32_t removeDirectoryW(const char16_t* path) = 0;
    virtual std::int32_t moveFileExW(const char16_t* from, const char16_t* to,
                                     std::uint32_t flags) = 0;
    // CopyFileW: with `failIfExists` an existing target is ERROR_FILE_EXISTS. The copy keeps
    // the file's attributes (on Linux its mode) and its last write time.
    virtual std::int32_t copyFileW(const char16_t* from, const char16_t* to,
                                   std::int32_t failIfExists) = 0;
    // CreateHardLinkW: `link` becomes a second name of the file `existing` (the same volume
    // only). An existing `link` is ERROR_ALREADY_EXISTS; a folder cannot be linked.
    virtual std::int32_t createHardLinkW(const char16_t* link, const char16_t* existing) = 0;

    // kINVALID_FILE_HANDLE on failure.
    virtual Handle createFileW(const char16_t* path, std::uint32_t access, std::uint32_t share,
                               std::uint32_t disposition, std::uint32_t flags) = 0;
    virtual std::int32_t readFile(Handle file, void* buffer, std::uint32_t size,
                                  std::uint32_t* read) = 0;
    virtual std::int32_t writeFile(Handle file, const void* buffer, std::uint32_t size,
                                   std::uint32_t* written) = 0;
    virtual std::int32_t flushFileBuffers(Handle file) = 0;
    // Not a Win32 call: starts writing the bytes of [offset, offset + length) to the disk
    // and returns without waiting for them; with `waitForIt`, it waits until they are there
    // (flushed data, not the file's size or name: flushFileBuffers is still what makes a file
    // durable). A hint that lets a long write reach the disk while it goes on, so its final
    // flush has little left; a backend without such a call does nothing and succeeds.
    virtual std::int32_t writeBackRange(Handle /*file*/, std::int64_t /*offset*/,
                                        std::int64_t /*length*/, bool /*waitForIt*/) {
        return 1;
    }
    virtual std::int32_t closeHandle(Handle handle) = 0;

    // SetFilePointerEx: moves the file pointer by `distance` from the start, the current
    // place or the end; the new place goes to `newPosition` when given.
    virtual std::int32_t setFilePointerEx(Handle file, std::int64_t distance,
                                          std::int64_t* newPosition, std::uint32_t moveMethod) = 0;
    // GetFileSizeEx: the file's length in bytes.
    virtual std::int32_t getFileSizeEx(Handle file, std::int64_t* size) = 0;
    // SetEndOfFile: the file ends at the file pointer (shortened or extended).
    virtual std::int32_t setEndOfFile(Handle file) = 0;

    // GetFileInformationByHandleEx for kFileIdInfo (`buffer` a FileIdInfo of `size` bytes);
    // another class, or a file system without 128-bit ids, fails with
    // ERROR_INVALID_PARAMETER or ERROR_NOT_SUPPORTED. On Linux: the device and the inode.
    virtual std::int32_t getFileInformationByHandleEx(Handle file, std::uint32_t infoClass,
                                                      void* buffer, std::uint32_t size) = 0;
    // GetFileInformationByHandle. On Linux the serial is the device's number folded to 32
    // bits and the index the inode.
    virtual std::int32_t getFileInformationByHandle(Handle file, ByHandleFileInformation* info) = 0;

    // LockFileEx over the whole file (offset 0, every byte): an exclusive lock that other
    // processes' handles respect, released by unlockFileEx or when the handle is closed or
    // its process ends. It waits unless kLOCKFILE_FAIL_IMMEDIATELY is given, which fails with
    // ERROR_LOCK_VIOLATION while another handle holds the lock.
    virtual std::int32_t lockFileEx(Handle file, std::uint32_t flags) = 0;
    virtual std::int32_t unlockFileEx(Handle file) = 0;

    // Entries of a folder in the order Windows gives ("." and ".." first, then by name,
    // case-insensitively); `pattern` is "<folder>\*" or "<folder>\*.<ext>".
    virtual Handle findFirstFileW(const char16_t* pattern, FindData* data) = 0;
    virtual std::int32_t findNextFileW(Handle find, FindData* data) = 0;
    virtual std::int32_t findClose(Handle find) = 0;

    // Not a Win32 call: the native path of a Windows-form text, for the libraries that take
    // a file name (Qt, SQLite). The same text on Windows; on Linux the place in the machine.
    // nullopt when the text cannot be mapped.
    virtual std::optional<std::string> nativePath(const char16_t* path) = 0;
};

FilesApi& filesApi();
void setFilesApiForTest(FilesApi* api);
FilesApi& systemFilesApi();

}  // namespace tavrel::platform
