// Files and folders on Windows: kernel32 and shell32 themselves. Paths are already in
// Windows form; the native path of a text is the text once Windows would accept it.

#ifdef _WIN32

#include <shlobj.h>
#include <windows.h>

#include <algorithm>

#include "platform/path/win_path.h"
#include "platform/seam/files.h"
#include "platform/windows/known_folders_windows.h"

namespace tavrel::platform {

namespace {

// `w` reads a char16_t path as wchar_t; `h` turns the seam's Handle back into a HANDLE.
const wchar_t* w(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
HANDLE h(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

// Only attributes, size and name cross. The size joins the two halves: high 1, low 16 gives
// 4294967312. The whole MAX_PATH name array, NUL included, is copied.
void copyFind(const WIN32_FIND_DATAW& from, FindData* to) {
    to->dwFileAttributes = from.dwFileAttributes;
    to->fileSize = (std::uint64_t(from.nFileSizeHigh) << 32) | from.nFileSizeLow;
    static_assert(sizeof(from.cFileName) == sizeof(to->cFileName), "MAX_PATH names");
    std::copy(std::begin(from.cFileName), std::end(from.cFileName), std::begin(to->cFileName));
}

// kernel32 and shell32 calls pass through, handles are reinterpreted, and a few record types are
// converted field by field.
class WindowsFilesApi final : public FilesApi {
public:
    std::uint32_t getLastError() override { return ::GetLastError(); }
    std::uint32_t getFileAttributesW(const char16_t* path) override {
        return ::GetFileAttributesW(w(path));
    }
    // SHCreateDirectoryExW also creates every missing parent and returns an error code, not a
    // BOOL.
    std::int32_t shCreateDirectoryExW(std::uintptr_t hwnd, const char16_t* path) override {
        return ::SHCreateDirectoryExW(reinterpret_cast<HWND>(hwnd), w(path), nullptr);
    }
    std::int32_t deleteFileW(const char16_t* path) override { return ::DeleteFileW(w(path)); }
    std::int32_t removeDirectoryW(const char16_t* path) override {
        return ::RemoveDirectoryW(w(path));
    }
    std::int32_t moveFileExW(const char16_t* from, const char16_t* to,
                             std::uint32_t flags) override {
        return ::MoveFileExW(w(from), w(to), flags);
    }
    std::int32_t copyFileW(const char16_t* from, const char16_t* to,
                           std::int32_t failIfExists) override {
        return ::CopyFileW(w(from), w(to), failIfExists);
    }
    std::int32_t createHardLinkW(const char16_t* link, const char16_t* existing) override {
        return ::CreateHardLinkW(w(link), w(existing), nullptr);
    }
    // Flags of 0 become FILE_ATTRIBUTE_NORMAL. On failure the returned Handle carries
    // INVALID_HANDLE_VALUE, matching kINVALID_HANDLE_VALUE.
    Handle createFileW(const char16_t* path, std::uint32_t access, std::uint32_t share,
                       std::uint32_t disposition, std::uint32_t flags) override {
        const HANDLE file = ::CreateFileW(w(path), access, share, nullptr, disposition,
                                          flags ? flags : FILE_ATTRIBUTE_NORMAL, nullptr);
        return reinterpret_cast<Handle>(file);
    }
    std::int32_t readFile(Handle file, void* buffer, std::uint32_t size,
                          std::uint32_t* read) override {
        // Synchronous I/O; the byte count reaches the caller even when the call fails. A
        // successful read of 0 bytes means end of file.
        DWORD n = 0;
        const BOOL ok = ::ReadFile(h(file), buffer, size, &n, nullptr);
        if (read) *read = n;
        return ok;
    }
    std::int32_t writeFile(Handle file, const void* buffer, std::uint32_t size,
                           std::uint32_t* written) override {
        DWORD n = 0;
        const BOOL ok = ::WriteFile(h(file), buffer, size, &n, nullptr);
        if (written) *written = n;
        return ok;
    }
    std::int32_t flushFileBuffers(Handle file) override { return ::FlushFileBuffers(h(file)); }
    std::int32_t closeHandle(Handle handle) override { return ::CloseHandle(h(handle)); }
    // `newPosition` is written only on success, and `size` in getFileSizeEx likewise.
    std::int32_t setFilePointerEx(Handle file, std::int64_t distance, std::int64_t* newPosition,
                                  std::uint32_t moveMethod) override {
        LARGE_INTEGER move{};
        move.QuadPart = distance;
        LARGE_INTEGER at{};
        const BOOL ok = ::SetFilePointerEx(h(file), move, &at, moveMethod);
        if (ok && newPosition) *newPosition = at.QuadPart;
        return ok;
    }
    std::int32_t getFileSizeEx(Handle file, std::int64_t* size) override {
        LARGE_INTEGER length{};
        const BOOL ok = ::GetFileSizeEx(h(file), &length);
        if (ok && size) *size = length.QuadPart;
        return ok;
    }
    std::int32_t setEndOfFile(Handle file) override { return ::SetEndOfFile(h(file)); }
    std::int32_t getFileInformationByHandleEx(Handle file, std::uint32_t infoClass, void* buffer,
                                              std::uint32_t size) override {
        // Only the file-id class is served; any other class, a null buffer or a short one sets
        // ERROR_INVALID_PARAMETER and returns 0.
        if (infoClass != kFileIdInfo || !buffer || size < sizeof(FileIdInfo)) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        FILE_ID_INFO info{};
        if (!::GetFileInformationByHandleEx(h(file), ::FileIdInfo, &info, sizeof info)) return 0;
        // The volume serial and the 128-bit id are copied byte for byte into the seam's record.
        auto* out = static_cast<platform::FileIdInfo*>(buffer);
        out->VolumeSerialNumber = info.VolumeSerialNumber;
        static_assert(sizeof(info.FileId.Identifier) == sizeof(out->FileId), "128-bit ids");
        std::copy(std::begin(info.FileId.Identifier), std::end(info.FileId.Identifier),
                  std::begin(out->FileId));
        return 1;
    }
    // `info` is checked before the system call; only attributes, volume serial, link count and the
    // file index cross.
    std::int32_t getFileInformationByHandle(Handle file, ByHandleFileInformation* info) override {
        BY_HANDLE_FILE_INFORMATION got{};
        if (!info) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        if (!::GetFileInformationByHandle(h(file), &got)) return 0;
        info->dwFileAttributes = got.dwFileAttributes;
        info->dwVolumeSerialNumber = got.dwVolumeSerialNumber;
        info->nNumberOfLinks = got.nNumberOfLinks;
        info->nFileIndexHigh = got.nFileIndexHigh;
        info->nFileIndexLow = got.nFileIndexLow;
        return 1;
    }
    std::int32_t lockFileEx(Handle file, std::uint32_t flags) override {
        // The zeroed OVERLAPPED starts the range at offset 0, and MAXDWORD twice makes its length
        // 2^64 - 1, so the whole file is locked. unlockFileEx must name that same range to release
        // the lock.
        OVERLAPPED at{};
        return ::LockFileEx(h(file), flags, 0, MAXDWORD, MAXDWORD, &at);
    }
    std::int32_t unlockFileEx(Handle file) override {
        OVERLAPPED at{};
        return ::UnlockFileEx(h(file), 0, MAXDWORD, MAXDWORD, &at);
    }
    // `data` is filled only for a valid handle; otherwise the caller gets INVALID_HANDLE_VALUE as
    // the Handle.
    Handle findFirstFileW(const char16_t* pattern, FindData* data) override {
        WIN32_FIND_DATAW found{};
        const HANDLE find = ::FindFirstFileW(w(pattern), &found);
        if (find != INVALID_HANDLE_VALUE && data) copyFind(found, data);
        return reinterpret_cast<Handle>(find);
    }
    // `data` changes only on success; at the end the call fails with ERROR_NO_MORE_FILES.
    std::int32_t findNextFileW(Handle find, FindData* data) override {
        WIN32_FIND_DATAW found{};
        const BOOL ok = ::FindNextFileW(h(find), &found);
        if (ok && data) copyFind(found, data);
        return ok;
    }
    std::int32_t findClose(Handle find) override { return ::FindClose(h(find)); }
    // Null gives nullopt without setting an error. An accepted path comes back as the same text in
    // UTF-8, unchanged.
    std::optional<std::string> nativePath(const char16_t* path) override {
        if (!path) return std::nullopt;
        const std::u16string_view text(path);
        // The same refusals as on the machine, so a failed lookup's text never becomes a
        // file in the working folder. Network and long-path forms are taken below the
        // folders Windows itself named.
        const auto parsed = winpath::parse(text);
        // A UNC refusal is overridden only for paths below a known folder; every other parse
        // failure reports ERROR_BAD_PATHNAME.
        if (!parsed.path && parsed.error == winpath::PathError::unc &&
            windowsdev::isBelowKnownFolder(text))
            return winpath::toUtf8(text);
        if (!parsed.path) {
            ::SetLastError(ERROR_BAD_PATHNAME);
            return std::nullopt;
        }
        return winpath::toUtf8(text);
    }
};

}  // namespace

// Built once on first call and never deleted, so the reference stays valid through static
// destruction.
FilesApi& systemFilesApi() {
    static auto* api = new WindowsFilesApi;
    return *api;
}

}  // namespace tavrel::platform

#endif  // _WIN32
