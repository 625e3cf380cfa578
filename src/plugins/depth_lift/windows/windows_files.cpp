// The Windows file backend: the wide-character file calls on UTF-16 paths (never ANSI).
#include <windows.h>

#include <string>

#include "plugins/depth_lift/seam/files.h"
#include "plugins/depth_lift/windows/wide_text.h"

namespace tavrel::depth_lift::seam {
namespace {

class WinFileApi final : public FileApi {
public:
    // Same answer as isFolder: a path that exists but is a plain file gives false.
    bool folderExists(const std::string& path) override { return isFolder(path); }
    bool isFolder(const std::string& path) override {
        DWORD a = GetFileAttributesW(toWide(path).c_str());
        // A missing path gives INVALID_FILE_ATTRIBUTES, so it counts as no folder.
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
    }
    FileHandle createTemporaryIn(const std::string& folder, std::string& created) override {
        wchar_t name[MAX_PATH + 1] = {};
        // With unique 0 the call creates an empty file under a fresh name, which the open below
        // then needs to exist.
        if (!GetTempFileNameW(toWide(folder).c_str(), L"dlt", 0, name)) return kNoFile;
        // Share mode 0 keeps other openers out while the handle is held; TRUNCATE_EXISTING fails
        // if the file has gone.
        HANDLE h = CreateFileW(name, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            // Removes the file the name call created, so a failure leaves nothing behind.
            DeleteFileW(name);
            return kNoFile;
        }
        // created is set only on success.
        created = toUtf8(name);
        return reinterpret_cast<FileHandle>(h);
    }
    bool write(FileHandle file, const void* data, size_t size) override {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            // WriteFile counts in DWORD, so the data goes in chunks of at most 0x40000000 bytes (1
            // GiB) and a short write loops on the rest.
            DWORD chunk = size > 0x40000000u ? 0x40000000u : DWORD(size);
            DWORD done = 0;
            // A write that reports no progress counts as failure, so the loop cannot spin forever.
            if (!WriteFile(reinterpret_cast<HANDLE>(file), p, chunk, &done, nullptr) || done == 0)
                return false;
            p += done;
            size -= done;
        }
        return true;
    }
    bool flush(FileHandle file) override {
        return FlushFileBuffers(reinterpret_cast<HANDLE>(file)) != 0;
    }
    bool close(FileHandle file) override {
        return CloseHandle(reinterpret_cast<HANDLE>(file)) != 0;
    }
    bool replace(const std::string& from, const std::string& to) override {
        // MOVEFILE_WRITE_THROUGH makes the call return only once the move is on disk.
        return MoveFileExW(toWide(from).c_str(), toWide(to).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }
    bool remove(const std::string& path) override { return DeleteFileW(toWide(path).c_str()) != 0; }
};

}  // namespace

FileApi& backendFileApi() {
    static WinFileApi api;
    return api;
}

}  // namespace tavrel::depth_lift::seam
