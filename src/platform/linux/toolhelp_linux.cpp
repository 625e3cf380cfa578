// Process snapshots from /proc. A snapshot is taken whole at creation, as Windows does, so
// walking it sees one consistent list whatever starts or ends meanwhile.
//
// The executable's base name is that of /proc/<pid>/exe. A program run by Wine shows the
// Wine loader there; its Windows executable is the base of argv[0], which Wine sets to
// the Windows path (either separator).
//
// A process's full path (QueryFullProcessImageNameW) is given in the machine's terms: the
// native executable (or, for Wine, argv[0] mapped through the machine's drives) on the
// machine drive whose folder holds it; a file on none of them is "\\?\unix\..." as
// Wine writes such paths.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/machine.h"
#include "platform/path/utf_text.h"
#include "platform/seam/toolhelp.h"

namespace tavrel::platform {

namespace {

struct ProcessRecord {
    std::uint32_t pid = 0;
    std::uint32_t parent = 0;
    std::uint32_t threads = 0;
    std::u16string exe;
};

// A process may end between the open and the read: its files then fail with ESRCH, which
// the stream library reports by throwing whatever the stream's exception mask says. Such a
// process reads as gone.
std::string readWhole(const std::string& path) {
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) return {};
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return {};
    }
}

std::string_view baseAfterEitherSeparator(std::string_view path) {
    const auto cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool isWineLoader(std::string_view base) {
    static constexpr std::array<std::string_view, 4> loaders = {"wine", "wine64", "wine-preloader",
                                                                "wine64-preloader"};
    return std::find(loaders.begin(), loaders.end(), base) != loaders.end();
}

// Parent and thread count from /proc/<pid>/stat (fields 4 and 20; the name in field 2 may
// hold spaces and parentheses, so counting starts after the last ')').
void readStat(const std::string& dir, ProcessRecord& r) {
    const std::string stat = readWhole(dir + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return;
    std::vector<std::string> fields;
    std::string cur;
    for (char c : std::string_view(stat).substr(close + 1)) {
        if (c == ' ' || c == '\n') {
            if (!cur.empty()) fields.push_back(std::move(cur));
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    // fields[0] is the state (field 3), so field n is fields[n - 3].
    auto number = [&](size_t field) -> std::uint32_t {
        if (fields.size() <= field - 3) return 0;
        return static_cast<std::uint32_t>(std::strtoul(fields[field - 3].c_str(), nullptr, 10));
    };
    r.parent = number(4);
    r.threads = number(20);
}

bool readProcess(std::uint32_t pid, ProcessRecord& r) {
    const std::string dir = "/proc/" + std::to_string(pid);
    r.pid = pid;
    std::string base;
    char target[4096];
    const ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
        base = std::string(baseAfterEitherSeparator(std::string_view(target, size_t(n))));
        // A deleted executable reads "<path> (deleted)".
        constexpr std::string_view deleted = " (deleted)";
        if (base.size() > deleted.size() && base.ends_with(deleted))
            base.resize(base.size() - deleted.size());
    }
    if (base.empty() || isWineLoader(base)) {
        const std::string cmdline = readWhole(dir + "/cmdline");
        const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
        if (!argv0.empty()) base = std::string(baseAfterEitherSeparator(argv0));
    }
    if (base.empty()) {
        // Kernel threads have neither: Windows lists them by a name too.
        base = readWhole(dir + "/comm");
        while (!base.empty() && base.back() == '\n') base.pop_back();
    }
    if (base.empty()) return false;  // gone meanwhile
    readStat(dir, r);
    r.exe = utf::fromUtf8(base);
    return true;
}

std::string exeTarget(const std::string& dir) {
    char target[4096];
    const ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    std::string path(target, size_t(n));
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted))
        path.resize(path.size() - deleted.size());
    return path;
}

bool looksLikeWindowsPath(std::string_view p) {
    const bool drive = p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) &&
                       p[1] == ':' && (p[2] == '\\' || p[2] == '/');
    return drive || (p.size() >= 2 && p[0] == '\\' && p[1] == '\\');
}

// The Windows form of a native path in the machine at `root`: the drive whose folder holds it
// (the deepest, when drives nest), else Wine's "\\?\unix" form.
std::u16string windowsFormOf(const std::string& root, const std::string& native) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path file = fs::weakly_canonical(native, ec);
    const std::string path = ec ? native : file.string();
    std::string bestRest;
    char bestLetter = 0;
    size_t bestLength = 0;
    auto consider = [&](char letter, const fs::path& folder) {
        std::error_code e;
        const fs::path target = fs::canonical(folder, e);
        if (e) return;
        std::string t = target.string();
        while (t.size() > 1 && t.back() == '/') t.pop_back();
        const bool inside = path == t || (path.size() > t.size() && path.starts_with(t) &&
                                          (t == "/" || path[t.size()] == '/'));
        if (!inside || (bestLetter && t.size() <= bestLength)) return;
        bestLetter = letter;
        bestLength = t.size();
        bestRest = path.substr(t == "/" ? 1 : std::min(path.size(), t.size() + 1));
    };
    if (!root.empty()) {
        const fs::path devices = fs::path(root) / "dosdevices";
        bool haveC = false;
        for (fs::directory_iterator it(devices, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() != 2 || name[1] != ':' ||
                !std::isalpha(static_cast<unsigned char>(name[0])))
                continue;
            const char letter =
                static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
            haveC = haveC || letter == 'c';
            consider(letter, it->path());
        }
        if (!haveC) consider('c', fs::path(root) / "drive_c");
    }
    std::string out;
    if (bestLetter) {
        out = std::string(1, static_cast<char>(std::toupper(bestLetter))) + ":\\" + bestRest;
    } else {
        out = "\\\\?\\unix" + path;
    }
    std::replace(out.begin(), out.end(), '/', '\\');
    return utf::fromUtf8(out);
}

// The full path of a process's executable, or nothing when it has none to show (a kernel
// thread) or it is gone.
std::optional<std::u16string> imagePathOf(std::uint32_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    const std::string target = exeTarget(dir);
    const std::string root = linuxdev::currentMachineRoot();
    if (target.empty()) return std::nullopt;
    if (!isWineLoader(baseAfterEitherSeparator(target))) return windowsFormOf(root, target);
    const std::string cmdline = readWhole(dir + "/cmdline");
    const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    if (looksLikeWindowsPath(argv0)) {
        const auto mapped = linuxdev::mapWindowsPath(root, utf::fromUtf8(argv0));
        if (mapped.native) return windowsFormOf(root, *mapped.native);
        std::u16string given = utf::fromUtf8(argv0);
        std::replace(given.begin(), given.end(), u'/', u'\\');
        return given;  // a drive this machine lacks: Wine's own answer
    }
    if (!argv0.empty() && argv0.front() == '/') return windowsFormOf(root, argv0);
    return windowsFormOf(root, target);
}

std::vector<ProcessRecord> takeSnapshot() {
    std::vector<ProcessRecord> out;
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || pid == 0) continue;
        ProcessRecord r;
        if (readProcess(static_cast<std::uint32_t>(pid), r)) out.push_back(std::move(r));
    }
    ::closedir(proc);
    std::sort(out.begin(), out.end(),
              [](const ProcessRecord& a, const ProcessRecord& b) { return a.pid < b.pid; });
    return out;
}

struct Snapshot {
    std::vector<ProcessRecord> processes;
    size_t next = 0;
};

class LinuxToolhelpApi final : public ToolhelpApi {
public:
    SnapshotHandle createToolhelp32Snapshot(std::uint32_t flags, std::uint32_t) override {
        if (!(flags & kTH32CS_SNAPPROCESS)) return fail(kERROR_INVALID_PARAMETER);
        Snapshot s{takeSnapshot(), 0};
        std::lock_guard g(_lock);
        const SnapshotHandle h = _nextHandle++;
        _snapshots.emplace(h, std::move(s));
        return h;
    }
    std::int32_t process32FirstW(SnapshotHandle h, ProcessEntry32W* entry) override {
        return walk(h, entry, true);
    }
    std::int32_t process32NextW(SnapshotHandle h, ProcessEntry32W* entry) override {
        return walk(h, entry, false);
    }
    std::int32_t closeHandle(SnapshotHandle h) override {
        std::lock_guard g(_lock);
        if (_snapshots.erase(h) == 0 && _processes.erase(h) == 0) {
            _lastError = kERROR_INVALID_HANDLE;
            return 0;
        }
        return 1;
    }
    std::uint32_t getLastError() override { return _lastError; }
    ProcessHandle openProcess(std::uint32_t, std::int32_t, std::uint32_t pid) override {
        struct stat st;
        if (pid == 0 || ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) {
            _lastError = static_cast<std::uint32_t>(kERROR_INVALID_PARAMETER);
            return 0;
        }
        std::lock_guard g(_lock);
        const ProcessHandle h = _nextHandle++;
        _processes.emplace(h, pid);
        return h;
    }
    std::int32_t queryFullProcessImageNameW(ProcessHandle h, std::uint32_t flags, char16_t* name,
                                            std::uint32_t* size) override {
        std::uint32_t pid = 0;
        {
            std::lock_guard g(_lock);
            const auto it = _processes.find(h);
            if (it == _processes.end()) {
                _lastError = static_cast<std::uint32_t>(kERROR_INVALID_HANDLE);
                return 0;
            }
            pid = it->second;
        }
        if (flags != 0 || !size || (!name && *size)) {
            _lastError = static_cast<std::uint32_t>(kERROR_INVALID_PARAMETER);
            return 0;
        }
        const auto path = imagePathOf(pid);
        if (!path) {
            _lastError = static_cast<std::uint32_t>(kERROR_ACCESS_DENIED);
            return 0;
        }
        if (path->size() + 1 > *size) {
            _lastError = static_cast<std::uint32_t>(kERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::copy(path->begin(), path->end(), name);
        name[path->size()] = u'\0';
        *size = static_cast<std::uint32_t>(path->size());
        return 1;
    }

private:
    SnapshotHandle fail(std::int32_t code) {
        _lastError = static_cast<std::uint32_t>(code);
        return kINVALID_HANDLE_VALUE;
    }
    std::int32_t walk(SnapshotHandle h, ProcessEntry32W* entry, bool first) {
        std::lock_guard g(_lock);
        const auto it = _snapshots.find(h);
        if (it == _snapshots.end()) {
            _lastError = kERROR_INVALID_HANDLE;
            return 0;
        }
        if (!entry || entry->dwSize < sizeof(ProcessEntry32W)) {
            _lastError = kERROR_INVALID_PARAMETER;
            return 0;
        }
        Snapshot& s = it->second;
        if (first) s.next = 0;
        if (s.next >= s.processes.size()) {
            _lastError = kERROR_NO_MORE_FILES;
            return 0;
        }
        const ProcessRecord& r = s.processes[s.next++];
        entry->th32ProcessID = r.pid;
        entry->th32ParentProcessID = r.parent;
        entry->cntThreads = r.threads;
        entry->pcPriClassBase = 8;  // normal priority
        const size_t n = std::min<size_t>(r.exe.size(), kMAX_PATH - 1);
        std::copy_n(r.exe.data(), n, entry->szExeFile);
        entry->szExeFile[n] = u'\0';
        return 1;
    }

    // The last error is per thread, as on Windows.
    static thread_local std::uint32_t _lastError;
    std::mutex _lock;
    SnapshotHandle _nextHandle = 0x5000;
    std::map<SnapshotHandle, Snapshot> _snapshots;
    std::map<ProcessHandle, std::uint32_t> _processes;  // handle -> process id
};

thread_local std::uint32_t LinuxToolhelpApi::_lastError = 0;

}  // namespace

ToolhelpApi& systemToolhelpApi() {
    static auto* api = new LinuxToolhelpApi();
    return *api;
}

}  // namespace tavrel::platform
