// Linux backend of the host's process services. The named mutex is an flock on a file
// named after the mutex in the per-user runtime folder: the kernel drops the lock when the
// holder dies, so a crashed instance never blocks the next start.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/linux/host_runtime_linux.h"
#include "platform/linux/host_version.h"
#include "platform/linux/machine.h"
#include "platform/path/utf_text.h"
#include "platform/seam/files.h"
#include "platform/seam/host_process.h"

namespace tavrel::platform {

namespace {

constexpr std::uint32_t kERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr std::uint32_t kERROR_MOD_NOT_FOUND = 126;

// Per-thread last error, read back through getLastError, so each thread sees only its own
// failures.
thread_local std::uint32_t tLastError = 0;

// readlink does not terminate its output, so the string is built from the returned length. A
// failed read gives an empty string, and a path is cut at 4095 bytes.
std::string selfExe() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string selfDir() {
    const std::string exe = selfExe();
    const auto slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// "x.dll" -> "libx.so"; other names are kept.
std::string platformLibraryName(const std::string& fileName) {
    // The n > 4 test requires a base name before the extension: "foo.dll" becomes "libfoo.so" and
    // "Foo.DLL" becomes "libFoo.so", while ".dll" alone and mixed case such as ".Dll" are returned
    // unchanged.
    const std::size_t n = fileName.size();
    if (n > 4 &&
        (fileName.compare(n - 4, 4, ".dll") == 0 || fileName.compare(n - 4, 4, ".DLL") == 0))
        return "lib" + fileName.substr(0, n - 4) + ".so";
    return fileName;
}

// Accepts only absolute paths, and rejects relative ones without setting a last error. RTLD_NOW
// resolves every symbol at load, so a library with unresolved symbols fails here rather than at a
// later call; RTLD_LOCAL keeps its symbols out of the global namespace.
ModuleHandle openAbsolute(const std::string& path) {
    if (path.empty() || path[0] != '/') return 0;
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) tLastError = kERROR_MOD_NOT_FOUND;
    return reinterpret_cast<ModuleHandle>(h);
}

class LinuxHostProcessApi final : public HostProcessApi {
public:
    // The mutex name becomes a lock file in the runtime folder, and the initial-owner flag is
    // ignored. As on Windows, a mutex already held elsewhere still yields a handle, with the last
    // error set to kERROR_ALREADY_EXISTS.
    Handle createMutexW(const char16_t* name, bool) override {
        const auto dir = linuxdev::hostRuntimeDir();
        if (!name || !dir) {
            tLastError = static_cast<std::uint32_t>(kERROR_PATH_NOT_FOUND);
            return 0;
        }
        std::string file;
        const std::string utf8 = toUtf8(name);
        // Slashes and backslashes become underscores so the name cannot reach outside the runtime
        // folder: "Local\App" becomes "Local_App.lock".
        for (char c : utf8) file += (c == '/' || c == '\\') ? '_' : c;
        const std::string path = *dir + "/" + file + ".lock";
        // O_NOFOLLOW refuses a lock file that is a symbolic link. O_CLOEXEC keeps the descriptor
        // out of child processes, so a child cannot keep the lock alive after this process closes
        // it.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            tLastError = static_cast<std::uint32_t>(kERROR_PATH_NOT_FOUND);
            return 0;
        }
        // The lock lasts as long as the descriptor stays open, that is, until closeHandle.
        tLastError = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : kERROR_ALREADY_EXISTS;
        // The handle is the descriptor plus one, so descriptor 0 does not collide with 0, the
        // failure value; closeHandle subtracts it again.
        return static_cast<Handle>(fd) + 1;
    }
    std::uint32_t getLastError() override { return tLastError; }
    bool closeHandle(Handle handle) override {
        return handle && ::close(static_cast<int>(handle - 1)) == 0;
    }

    // The process id argument is ignored; the call succeeds when standard output or standard error
    // is a terminal.
    bool attachConsole(std::uint32_t) override {
        // The parent's console is the terminal (or pipe) the streams were inherited on.
        return ::isatty(1) || ::isatty(2);
    }
    bool allocConsole() override { return false; }
    // TracerPid in /proc/self/status is nonzero while another process traces this one. Offset 10
    // skips the "TracerPid:" prefix, and atoi skips the whitespace after it.
    bool isDebuggerPresent() override {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
        }
        return false;
    }
    // Reopens the chosen stream on the controlling terminal; this fails when the process has none.
    bool reopenOnConsole(StdStream stream) override {
        return std::freopen("/dev/tty", "w", stream == StdStream::output ? stdout : stderr) !=
               nullptr;
    }
    // fd becomes a second descriptor for whatever standard output refers to.
    void duplicateStdoutOnto(int fd) override { ::dup2(1, fd); }
    void syncStdStreams() override { std::ios::sync_with_stdio(true); }

    bool setProcessDpiAwarenessContext(std::intptr_t) override { return true; }
    std::int32_t coInitializeEx(std::uint32_t) override { return 0; }
    void coUninitialize() override {}

    // Built once, with thread-safe static initialisation, and never freed, so the returned pointer
    // stays valid for the rest of the process. Each argument is quoted so that commandLineToArgvW
    // gives the same list back.
    const char16_t* getCommandLineW() override {
        static const std::u16string* line = [] {
            std::ifstream in("/proc/self/cmdline", std::ios::binary);
            const std::string all((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
            std::vector<std::u16string> args;
            std::size_t start = 0;
            for (std::size_t i = 0; i < all.size(); ++i) {
                // Each argument in /proc/self/cmdline ends with a NUL byte; only bytes before a
                // NUL form an argument.
                if (all[i] == '\0') {
                    // Bytes that are not valid UTF-8 survive as lone surrogates, so they are not
                    // lost in the round trip.
                    args.push_back(linuxdev::utf16FromBytes(all.substr(start, i - start)));
                    start = i + 1;
                }
            }
            return new std::u16string(linuxdev::quoteCommandLine(args));
        }();
        return line->c_str();
    }
    char16_t** commandLineToArgvW(const char16_t* commandLine, int* count) override {
        if (!commandLine || !count) {
            tLastError = static_cast<std::uint32_t>(kERROR_INVALID_PARAMETER);
            return nullptr;
        }
        const auto args = linuxdev::splitCommandLine(commandLine);
        // One block, as Windows hands it out: the pointer array, then the texts.
        std::size_t chars = 0;
        // Example on 64-bit with arguments "a" and "bc": chars = 2 + 3 = 5, head = 3 × 8 = 24
        // bytes, so one 34-byte block holds everything. The caller frees it with a single
        // localFree.
        for (const auto& a : args) chars += a.size() + 1;
        const std::size_t head = (args.size() + 1) * sizeof(char16_t*);
        auto* block = static_cast<char*>(std::malloc(head + chars * sizeof(char16_t)));
        // An allocation failure returns null without setting a last error.
        if (!block) return nullptr;
        auto** argv = reinterpret_cast<char16_t**>(block);
        auto* text = reinterpret_cast<char16_t*>(block + head);
        for (std::size_t i = 0; i < args.size(); ++i) {
            argv[i] = text;
            std::memcpy(text, args[i].c_str(), (args[i].size() + 1) * sizeof(char16_t));
            text += args[i].size() + 1;
        }
        // argv[count] is null, as with main's argv.
        argv[args.size()] = nullptr;
        *count = static_cast<int>(args.size());
        return argv;
    }
    void localFree(void* memory) override { std::free(memory); }

    // Only the UTF-8 code page is handled. A negative length means the text is terminated and the
    // terminator is converted too, so u"ab" with -1 gives 3 bytes, including the NUL. With
    // kWC_ERR_INVALID_CHARS, text that cannot be converted strictly (such as a lone surrogate)
    // fails with kERROR_NO_UNICODE_TRANSLATION.
    int wideCharToMultiByte(std::uint32_t codePage, std::uint32_t flags, const char16_t* text,
                            int length, char* out, int outSize) override {
        if (codePage != kCP_UTF8 || !text || outSize < 0) {
            tLastError = static_cast<std::uint32_t>(kERROR_INVALID_PARAMETER);
            return 0;
        }
        std::size_t n = 0;
        if (length < 0) {
            while (text[n]) ++n;
            ++n;  // the terminator counts
        } else {
            n = static_cast<std::size_t>(length);
        }
        const std::u16string_view view(text, n);
        std::string utf8;
        if (flags & kWC_ERR_INVALID_CHARS) {
            auto strict = utf::toUtf8Strict(view);
            if (!strict) {
                tLastError = kERROR_NO_UNICODE_TRANSLATION;
                return 0;
            }
            utf8 = std::move(*strict);
        } else {
            utf8 = utf::toUtf8(view);
        }
        // An outSize of 0 is a size query: nothing is written and the needed byte count is
        // returned.
        if (outSize == 0) return static_cast<int>(utf8.size());
        if (utf8.size() > static_cast<std::size_t>(outSize)) {
            tLastError = static_cast<std::uint32_t>(kERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        // The call's contract, as Windows': the length is returned, no terminator is written.
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
        std::memcpy(out, utf8.data(), utf8.size());
        return static_cast<int>(utf8.size());
    }

    // Reports the executable's own path in Windows form. A short buffer gets a truncated,
    // terminated copy and the buffer size as the result.
    std::uint32_t getModuleFileNameW(char16_t* buffer, std::uint32_t size) override {
        return copyOut(linuxdev::windowsFormOfNative(selfExe()), buffer, size, false);
    }
    // Tries TMP, then TEMP, then C:\Windows. The result always ends in a backslash, and a short
    // buffer gets back the size needed.
    std::uint32_t getTempPathW(std::uint32_t size, char16_t* buffer) override {
        const std::string root = linuxdev::currentMachineRoot();
        std::u16string t =
            linuxdev::machineEnvironmentVariable(root, u"TMP")
                .value_or(
                    linuxdev::machineEnvironmentVariable(root, u"TEMP").value_or(u"C:\\Windows"));
        if (t.empty() || t.back() != u'\\') t += u'\\';
        return copyOut(t, buffer, size, true);
    }
    std::uint32_t getCurrentProcessId() override { return static_cast<std::uint32_t>(::getpid()); }
    // tm_year counts from 1900 and tm_mon from 0, so both are shifted. tm_wday already counts from
    // Sunday = 0, and milliseconds come from the nanoseconds of the same clock reading.
    bool getLocalTime(SystemTime* out) override {
        if (!out) return false;
        struct timespec ts {};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        struct tm tm {};
        if (!::localtime_r(&ts.tv_sec, &tm)) return false;
        *out = SystemTime{static_cast<std::uint16_t>(tm.tm_year + 1900),
                          static_cast<std::uint16_t>(tm.tm_mon + 1),
                          static_cast<std::uint16_t>(tm.tm_wday),
                          static_cast<std::uint16_t>(tm.tm_mday),
                          static_cast<std::uint16_t>(tm.tm_hour),
                          static_cast<std::uint16_t>(tm.tm_min),
                          static_cast<std::uint16_t>(tm.tm_sec),
                          static_cast<std::uint16_t>(ts.tv_nsec / 1000000)};
        return true;
    }
    void outputDebugStringA(const char* text) override {
        // No debugger channel here: debug output goes to standard error.
        if (text) std::fputs(text, stderr);
    }

    // Names containing a slash are loaded only as absolute paths. Otherwise the application folder
    // is searched, then the fixed library folders that stand in for System32, each only when its
    // flag is set; with neither flag nothing is searched.
    ModuleHandle loadLibraryExA(const char* fileName, std::uint32_t flags) override {
        if (!fileName) return 0;
        const std::string name = platformLibraryName(fileName);
        if (name.find('/') != std::string::npos) return openAbsolute(name);
        if (flags & kLOAD_LIBRARY_SEARCH_APPLICATION_DIR) {
            if (ModuleHandle h = openAbsolute(selfDir() + "/" + name)) return h;
        }
        if (flags & kLOAD_LIBRARY_SEARCH_SYSTEM32) {
            for (const char* dir :
                 {"/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib", "/lib"}) {
                // Only the first folder where the file exists is tried. If dlopen then fails
                // there, the search stops instead of going on to the next folder.
                if (::access((std::string(dir) + "/" + name).c_str(), F_OK) == 0)
                    return openAbsolute(std::string(dir) + "/" + name);
            }
        }
        tLastError = kERROR_MOD_NOT_FOUND;
        return 0;
    }
    // Splits at the last slash or backslash. The folder goes through the Windows-to-native mapping
    // and the file name through the dll-to-so rename, so "Z:\opt\app\foo.dll" becomes
    // "/opt/app/libfoo.so". A bare name with no folder fails.
    ModuleHandle loadLibraryFullPathW(const char16_t* fullPath) override {
        if (!fullPath) return 0;
        std::u16string p(fullPath);
        const auto slash = p.find_last_of(u"\\/");
        if (slash == std::u16string::npos) {
            tLastError = kERROR_MOD_NOT_FOUND;
            return 0;
        }
        const std::string file = platformLibraryName(toUtf8(p.substr(slash + 1).c_str()));
        const auto dir = linuxdev::nativeOfWindowsForm(p.substr(0, slash));
        if (!dir) {
            tLastError = kERROR_MOD_NOT_FOUND;
            return 0;
        }
        return openAbsolute(*dir + "/" + file);
    }
    void* getProcAddress(ModuleHandle module, const char* name) override {
        return module && name ? ::dlsym(reinterpret_cast<void*>(module), name) : nullptr;
    }

private:
    // Uses utf8Of so that lone surrogates produced by utf16FromBytes become their original bytes
    // again.
    static std::string toUtf8(const char16_t* s) { return linuxdev::utf8Of(s); }
    // Copies with the terminator; GetTempPathW answers the size needed when it does not fit,
    // GetModuleFileNameW truncates and answers the buffer size.
    static std::uint32_t copyOut(const std::u16string& s, char16_t* buffer, std::uint32_t size,
                                 bool sizeWhenShort) {
        // Example with s = "C:\Tmp\" (7 characters) and size 5: in size-when-short mode the result
        // is 8. Otherwise 4 characters and a terminator are written, the last error becomes
        // insufficient buffer, and 5 is returned. With size 8 or more the whole text is copied and
        // 7 is returned.
        if (s.size() + 1 > size) {
            if (sizeWhenShort) return static_cast<std::uint32_t>(s.size() + 1);
            if (size == 0 || !buffer) return 0;
            std::memcpy(buffer, s.data(), (size - 1) * sizeof(char16_t));
            buffer[size - 1] = 0;
            tLastError = static_cast<std::uint32_t>(kERROR_INSUFFICIENT_BUFFER);
            return size;
        }
        std::memcpy(buffer, s.c_str(), (s.size() + 1) * sizeof(char16_t));
        return static_cast<std::uint32_t>(s.size());
    }
};

}  // namespace

// Entries with a null name or value are skipped. A repeated name keeps its last value, and a null
// texts pointer stores an empty table. Both values are stored in the linuxdev version state that
// hostFileVersion reads.
void setHostVersionData(const HostVersionText* texts, std::size_t count,
                        std::array<std::uint16_t, 4> fileVersion) {
    std::map<std::u16string, std::u16string> strings;
    for (std::size_t i = 0; texts && i < count; ++i)
        if (texts[i].name && texts[i].value) strings[texts[i].name] = texts[i].value;
    linuxdev::setHostVersionStrings(std::move(strings));
    linuxdev::setHostFileVersion(fileVersion);
}

// Created on first use and never deleted, so the reference stays valid until the program ends.
HostProcessApi& systemHostProcessApi() {
    static auto* api = new LinuxHostProcessApi();
    return *api;
}

}  // namespace tavrel::platform
