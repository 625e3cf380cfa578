#pragma once

// Tiny emulated machines for tests: a temporary prefix with the standard layout, a few
// registry values and files, made current for the life of the builder.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/machine.h"
#include "platform/linux/registry_linux.h"
#include "platform/seam/files.h"
#include "support/temp_reaper.h"

namespace tavrel::test {

// Writes a file anywhere on the machine (a native path), making its parents.
inline void writeNative(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

class MachineBuilder {
public:
    MachineBuilder() {
        std::string templ =
            (std::filesystem::temp_directory_path() / "tavrel-machine-XXXXXX").string();
        if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        _root = templ;
        removeWhenProcessEnds(_root);
        platform::linuxdev::ensureMachineLayout(_root);
        // Linux facts come from here, never from the running system.
        std::filesystem::create_directories(_root + "/host");
        _scope = std::make_unique<platform::linuxdev::ScopedMachineRoot>(_root);
    }
    ~MachineBuilder() {
        _scope.reset();
        std::error_code ec;
        std::filesystem::remove_all(_root, ec);
    }
    MachineBuilder(const MachineBuilder&) = delete;
    MachineBuilder& operator=(const MachineBuilder&) = delete;

    const std::string& root() const { return _root; }
    std::string driveC() const { return _root + "/drive_c"; }
    std::string profile() const {
        return driveC() + "/users/" + platform::linuxdev::linuxUserName();
    }

    // Wine's escaping of a name or string: backslash and quote escaped.
    static std::string escape(const std::string& s) {
        std::string out;
        for (char c : s) {
            if (c == '\\' || c == '"') out += '\\';
            out += c;
        }
        return out;
    }

    // A value line (`data` as Wine writes it, e.g. "\"text\"" or "dword:0000002a") in a key
    // of the current-user or local-machine hive. The files are written at once.
    MachineBuilder& user(const std::string& key, const std::string& name, const std::string& data) {
        return value(_user, "user.reg", key, name, data);
    }
    MachineBuilder& system(const std::string& key, const std::string& name,
                           const std::string& data) {
        return value(_system, "system.reg", key, name, data);
    }
    MachineBuilder& userKey(const std::string& key) {
        return value(_user, "user.reg", key, "", "");
    }
    MachineBuilder& systemKey(const std::string& key) {
        return value(_system, "system.reg", key, "", "");
    }
    static std::string sz(const std::string& text) { return "\"" + escape(text) + "\""; }

    // Replaces a hive file with the given text.
    MachineBuilder& rawHive(const std::string& file, const std::string& text) {
        write(_root + "/" + file, text);
        return *this;
    }

    // A file below drive C ("users/x/a.txt").
    MachineBuilder& file(const std::string& relative, const std::string& content = "x") {
        const std::filesystem::path p = std::filesystem::path(driveC()) / relative;
        std::filesystem::create_directories(p.parent_path());
        write(p.string(), content);
        return *this;
    }
    MachineBuilder& folder(const std::string& relative) {
        std::filesystem::create_directories(std::filesystem::path(driveC()) / relative);
        return *this;
    }

    MachineBuilder& setEnv(const std::string& name, const std::string& value) {
        return envLine(name + "=" + value);
    }
    MachineBuilder& unsetEnv(const std::string& name) { return envLine("-" + name); }

    // dosdevices/<letter>: pointing at a folder of its own inside the machine.
    std::string drive(char letter) {
        const std::string dir = _root + "/drive_" + std::string(1, letter);
        std::filesystem::create_directories(dir);
        std::filesystem::create_directory_symlink(
            "../drive_" + std::string(1, letter),
            _root + "/dosdevices/" + std::string(1, letter) + ":");
        return dir;
    }

private:
    using Hive = std::map<std::string, std::vector<std::string>>;

    static void write(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    MachineBuilder& value(Hive& hive, const char* file, const std::string& key,
                          const std::string& name, const std::string& data) {
        auto& lines = hive[key];
        if (!data.empty())
            lines.push_back((name.empty() ? "@" : "\"" + escape(name) + "\"") + "=" + data);
        std::string text =
            "WINE REGISTRY Version 2\n;; All keys relative to the hive\n\n#arch=win64\n";
        for (const auto& [k, ls] : hive) {
            text += "\n[" + escape(k) + "] 1700000000\n#time=1d9a2b3c4d5e6f7\n";
            for (const auto& l : ls) text += l + "\n";
        }
        write(_root + "/" + file, text);
        return *this;
    }

    MachineBuilder& envLine(const std::string& line) {
        _env += line + "\n";
        write(_root + "/environment.txt", _env);
        return *this;
    }

    std::string _root;
    std::unique_ptr<platform::linuxdev::ScopedMachineRoot> _scope;
    Hive _user, _system;
    std::string _env;
};

// The machine's files with chosen failures, for what permissions cannot fake when tests
// run as root: folders that cannot be made, writes that fail, a replace that fails.
class FaultyFiles : public platform::FilesApi {
public:
    bool failCreateDirectory = false;
    bool failWrite = false;
    bool failMove = false;
    bool failCopy = false;
    bool failLink = false;
    bool failSetEndOfFile = false;
    // When not 0: a disk that fills up under bulk data only. Writes of at least this many
    // bytes fail as failWrite does; smaller ones still fit.
    std::uint32_t failWritesFrom = 0;
    // MoveFileExW fails (access denied) for every target that ends with this text.
    std::u16string failMoveToEndingWith;
    // CreateFileW fails (a sharing violation, say) for every path that contains this text.
    std::u16string failOpenContaining;
    std::uint32_t failOpenError = 32 /* ERROR_SHARING_VIOLATION */;
    // ReadFile fails with this error (ERROR_IO_DEVICE, say) when not 0.
    std::uint32_t failReadError = 0;
    // GetFileAttributesW fails with failAttributesError for every path that contains this text.
    std::u16string failAttributesContaining;
    std::uint32_t failAttributesError = 21 /* ERROR_NOT_READY */;
    // FindFirstFileW fails with failListError for every pattern that contains this text.
    std::u16string failListContaining;
    std::uint32_t failListError = 21 /* ERROR_NOT_READY */;
    // ReadFile fails with failReadPathError on files opened through a path containing this text.
    std::u16string failReadContaining;
    std::uint32_t failReadPathError = 1117 /* ERROR_IO_DEVICE */;
    int findHandlesOpen = 0;  // find handles not closed yet
    // A file in use (a running game's library): every path containing this text can be read
    // but not deleted, renamed from or over, opened for writing or removed as a folder.
    std::u16string lockedContaining;
    // Writes fail (a full disk) from the write with this number on (counted from 1; 0: off).
    int failWriteFrom = 0;
    // GetFileInformationByHandleEx refuses FileIdInfo, as a file system without 128-bit ids
    // does: the older call has to answer.
    bool failFileIdInfo = false;
    // LockFileEx never waits: a lock another handle holds fails at once (where a wait would be
    // for ever, the test sees a failure instead).
    bool lockWithoutWaiting = false;

    // Holds the calling thread at the first call named `call` ("createFileW", "deleteFileW",
    // "moveFileExW", "removeDirectoryW") on a path containing `containing`, until open().
    class Gate {
    public:
        std::string call;
        std::u16string containing;
        bool reached() {
            std::lock_guard g(_m);
            return _reached;
        }
        void open() {
            std::lock_guard g(_m);
            _open = true;
            _cv.notify_all();
        }
        void pass(const char* name, const char16_t* p) {
            if (call != name || !p ||
                std::u16string_view(p).find(containing) == std::u16string::npos)
                return;
            std::unique_lock g(_m);
            if (_reached) return;  // only the first such call waits
            _reached = true;
            _cv.wait(g, [this] { return _open; });
        }

    private:
        std::mutex _m;
        std::condition_variable _cv;
        bool _reached = false, _open = false;
    };
    std::shared_ptr<Gate> gate;

    std::uint32_t getLastError() override {
        const ThreadError& e = threadError();
        return e.owner == this && e.code ? e.code : real().getLastError();
    }
    std::uint32_t getFileAttributesW(const char16_t* p) override {
        if (!failAttributesContaining.empty() && p &&
            std::u16string_view(p).find(failAttributesContaining) != std::u16string_view::npos) {
            fail(failAttributesError);
            return platform::kINVALID_FILE_ATTRIBUTES;
        }
        return clear(), real().getFileAttributesW(p);
    }
    std::int32_t shCreateDirectoryExW(std::uintptr_t w, const char16_t* p) override {
        return failCreateDirectory ? platform::kERROR_ACCESS_DENIED
                                   : real().shCreateDirectoryExW(w, p);
    }
    std::int32_t deleteFileW(const char16_t* p) override {
        pass("deleteFileW", p);
        if (locked(p)) return fail(32 /* ERROR_SHARING_VIOLATION */);
        return clear(), real().deleteFileW(p);
    }
    std::int32_t removeDirectoryW(const char16_t* p) override {
        pass("removeDirectoryW", p);
        if (locked(p)) return fail(32 /* ERROR_SHARING_VIOLATION */);
        return clear(), real().removeDirectoryW(p);
    }
    std::int32_t moveFileExW(const char16_t* a, const char16_t* b, std::uint32_t f) override {
        pass("moveFileExW", b);
        if (failMove) return fail(platform::kERROR_ACCESS_DENIED);
        if (locked(a) || locked(b)) return fail(32 /* ERROR_SHARING_VIOLATION */);
        if (!failMoveToEndingWith.empty() && b &&
            std::u16string_view(b).ends_with(failMoveToEndingWith))
            return fail(platform::kERROR_ACCESS_DENIED);
        return clear(), real().moveFileExW(a, b, f);
    }
    std::int32_t copyFileW(const char16_t* a, const char16_t* b, std::int32_t x) override {
        if (failCopy) return fail(platform::kERROR_ACCESS_DENIED);
        if (locked(b)) return fail(32 /* ERROR_SHARING_VIOLATION */);
        // A copy writes: a full disk refuses it as it refuses a write.
        const int n = ++_writes;
        if (failWrite || (failWriteFrom > 0 && n >= failWriteFrom))
            return fail(112 /* ERROR_DISK_FULL */);
        return clear(), real().copyFileW(a, b, x);
    }
    std::int32_t createHardLinkW(const char16_t* a, const char16_t* b) override {
        pass("createHardLinkW", a);
        if (failLink) return fail(platform::kERROR_ACCESS_DENIED);
        if (locked(a) || locked(b)) return fail(32 /* ERROR_SHARING_VIOLATION */);
        return clear(), real().createHardLinkW(a, b);
    }
    platform::Handle createFileW(const char16_t* p, std::uint32_t a, std::uint32_t s,
                                 std::uint32_t d, std::uint32_t f) override {
        pass("createFileW", p);
        if ((a & (platform::kGENERIC_WRITE | platform::kFILE_APPEND_DATA)) && locked(p)) {
            fail(32 /* ERROR_SHARING_VIOLATION */);
            return platform::kINVALID_FILE_HANDLE;
        }
        if (!failOpenContaining.empty() && p &&
            std::u16string_view(p).find(failOpenContaining) != std::u16string_view::npos) {
            fail(failOpenError);
            return platform::kINVALID_FILE_HANDLE;
        }
        clear();
        const platform::Handle h = real().createFileW(p, a, s, d, f);
        if (h != platform::kINVALID_FILE_HANDLE && !failReadContaining.empty() && p &&
            std::u16string_view(p).find(failReadContaining) != std::u16string_view::npos) {
            std::lock_guard g(_readsLock);
            _failingReads.insert(h);
        }
        return h;
    }
    std::int32_t readFile(platform::Handle h, void* b, std::uint32_t n, std::uint32_t* r) override {
        if (failReadError) {
            if (r) *r = 0;
            return fail(failReadError);
        }
        if (failingReads(h)) {
            if (r) *r = 0;
            return fail(failReadPathError);
        }
        return clear(), real().readFile(h, b, n, r);
    }
    std::int32_t writeFile(platform::Handle h, const void* b, std::uint32_t size,
                           std::uint32_t* w) override {
        const int n = ++_writes;
        if (failWrite || (failWriteFrom > 0 && n >= failWriteFrom) ||
            (failWritesFrom && size >= failWritesFrom)) {
            // A full disk: part of the data reaches the file.
            real().writeFile(h, b, size / 2, w);
            return fail(112 /* ERROR_DISK_FULL */);
        }
        return clear(), real().writeFile(h, b, size, w);
    }
    std::int32_t flushFileBuffers(platform::Handle h) override {
        return clear(), real().flushFileBuffers(h);
    }
    std::int32_t closeHandle(platform::Handle h) override {
        {
            std::lock_guard g(_readsLock);
            _failingReads.erase(h);
        }
        return clear(), real().closeHandle(h);
    }
    std::int32_t setFilePointerEx(platform::Handle h, std::int64_t d, std::int64_t* at,
                                  std::uint32_t m) override {
        return clear(), real().setFilePointerEx(h, d, at, m);
    }
    std::int32_t getFileSizeEx(platform::Handle h, std::int64_t* size) override {
        return clear(), real().getFileSizeEx(h, size);
    }
    std::int32_t setEndOfFile(platform::Handle h) override {
        if (failSetEndOfFile) return fail(platform::kERROR_ACCESS_DENIED);
        return clear(), real().setEndOfFile(h);
    }
    std::int32_t getFileInformationByHandleEx(platform::Handle h, std::uint32_t c, void* b,
                                              std::uint32_t n) override {
        if (failFileIdInfo) return fail(87 /* ERROR_INVALID_PARAMETER */);
        return clear(), real().getFileInformationByHandleEx(h, c, b, n);
    }
    std::int32_t getFileInformationByHandle(platform::Handle h,
                                            platform::ByHandleFileInformation* i) override {
        return clear(), real().getFileInformationByHandle(h, i);
    }
    std::int32_t lockFileEx(platform::Handle h, std::uint32_t flags) override {
        if (lockWithoutWaiting) flags |= platform::kLOCKFILE_FAIL_IMMEDIATELY;
        return clear(), real().lockFileEx(h, flags);
    }
    std::int32_t unlockFileEx(platform::Handle h) override {
        return clear(), real().unlockFileEx(h);
    }
    platform::Handle findFirstFileW(const char16_t* p, platform::FindData* d) override {
        if (!failListContaining.empty() && p &&
            std::u16string_view(p).find(failListContaining) != std::u16string_view::npos) {
            fail(failListError);
            return platform::kINVALID_FILE_HANDLE;
        }
        clear();
        const platform::Handle h = real().findFirstFileW(p, d);
        if (h != platform::kINVALID_FILE_HANDLE) ++findHandlesOpen;
        return h;
    }
    std::int32_t findNextFileW(platform::Handle h, platform::FindData* d) override {
        return clear(), real().findNextFileW(h, d);
    }
    std::int32_t findClose(platform::Handle h) override {
        --findHandlesOpen;
        return clear(), real().findClose(h);
    }
    std::optional<std::string> nativePath(const char16_t* p) override {
        return real().nativePath(p);
    }

protected:
    static platform::FilesApi& real() { return platform::systemFilesApi(); }
    bool locked(const char16_t* p) const {
        return !lockedContaining.empty() && p &&
               std::u16string_view(p).find(lockedContaining) != std::u16string_view::npos;
    }
    void pass(const char* call, const char16_t* p) {
        if (auto g = gate) g->pass(call, p);
    }
    std::atomic<int> _writes{0};
    // The last error is per thread, as Windows keeps it: the file work may run steps on
    // threads of its own.
    struct ThreadError {
        const FaultyFiles* owner = nullptr;
        std::uint32_t code = 0;
    };
    static ThreadError& threadError() {
        thread_local ThreadError e;
        return e;
    }
    void clear() { threadError() = {this, 0}; }
    std::int32_t fail(std::uint32_t e) {
        threadError() = {this, e};
        return 0;
    }
    bool failingReads(platform::Handle h) {
        std::lock_guard g(_readsLock);
        return _failingReads.count(h) > 0;
    }
    std::mutex _readsLock;
    std::set<platform::Handle> _failingReads;
};

}  // namespace tavrel::test
