#include "platform/linux/machine.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/path/win_path.h"

namespace tavrel::platform::linuxdev {

namespace fs = std::filesystem;
using winpath::fromUtf8;
using winpath::toUtf8;

namespace {

std::mutex& stateLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::optional<std::string>& overrideRoot() {
    static auto* r = new std::optional<std::string>;
    return *r;
}
std::set<std::string>& preparedRoots() {
    static auto* s = new std::set<std::string>;
    return *s;
}
std::optional<std::map<std::u16string, std::u16string>>& hostStrings() {
    static auto* s = new std::optional<std::map<std::u16string, std::u16string>>;
    return *s;
}

// The password-file entry of this process's user, read with the re-entrant call: the
// logger's writer maps paths on its own thread while the UI thread may build a machine.
struct PasswdEntry {
    std::string name;
    std::string home;
};
std::optional<PasswdEntry> ownPasswdEntry() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return PasswdEntry{found->pw_name ? found->pw_name : "", found->pw_dir ? found->pw_dir : ""};
}

std::string defaultRoot() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else {
        std::string home;
        if (const char* h = std::getenv("HOME"); h && *h) home = h;
        if (home.empty()) {
            if (const auto pw = ownPasswdEntry()) home = pw->home;
        }
        base = (home.empty() ? std::string("/tmp") : home) + "/.local/share";
    }
    return base + "/tavrel/machine";
}

const char* const kRegHeader = "WINE REGISTRY Version 2\n";

}  // namespace

std::string currentMachineRoot() {
    std::string root;
    {
        std::lock_guard g(stateLock());
        if (overrideRoot()) return *overrideRoot();
    }
    if (const char* env = std::getenv("TAVREL_MACHINE"); env && *env) {
        // A named machine that does not exist yet, or an empty folder, is made like the
        // default one; a folder with content (a Wine prefix, say) is taken as it is.
        root = env;
        std::error_code ec;
        if (std::filesystem::exists(root, ec) && !std::filesystem::is_empty(root, ec)) return root;
    } else {
        root = defaultRoot();
    }
    bool prepare = false;
    {
        std::lock_guard g(stateLock());
        prepare = preparedRoots().insert(root).second;
    }
    if (prepare) ensureMachineLayout(root);
    return root;
}

ScopedMachineRoot::ScopedMachineRoot(std::string root) {
    std::lock_guard g(stateLock());
    _previous = overrideRoot();
    overrideRoot() = std::move(root);
}

ScopedMachineRoot::~ScopedMachineRoot() {
    std::lock_guard g(stateLock());
    overrideRoot() = _previous;
}

std::string linuxUserName() {
    if (const auto pw = ownPasswdEntry(); pw && !pw->name.empty()) return pw->name;
    if (const char* user = std::getenv("USER"); user && *user) return user;
    return "user";
}

bool ensureMachineLayout(const std::string& root) {
    std::error_code ec;
    const fs::path r(root);
    const fs::path profile = r / "drive_c" / "users" / linuxUserName();
    for (const fs::path& dir :
         {profile / "AppData" / "Roaming", profile / "AppData" / "Local",
          profile / "AppData" / "LocalLow", profile / "AppData" / "Local" / "Temp",
          profile / "Documents", profile / "Videos", r / "drive_c" / "ProgramData",
          r / "drive_c" / "users" / "Public", r / "drive_c" / "windows" / "system32",
          r / "dosdevices"}) {
        fs::create_directories(dir, ec);
        if (ec) return false;
    }
    const fs::path c = r / "dosdevices" / "c:";
    if (!fs::is_symlink(c, ec) && !fs::exists(c, ec))
        fs::create_directory_symlink("../drive_c", c, ec);
    for (const char* hive : {"system.reg", "user.reg"}) {
        if (fs::exists(r / hive, ec)) continue;
        std::ofstream out(r / hive, std::ios::binary);
        out << kRegHeader;
    }
    return true;
}

std::vector<std::pair<std::u16string, std::u16string>> machineEnvironment(const std::string& root) {
    const std::u16string user = fromUtf8(linuxUserName());
    const std::u16string profile = u"C:\\users\\" + user;
    std::vector<std::pair<std::u16string, std::u16string>> env = {
        {u"ALLUSERSPROFILE", u"C:\\ProgramData"},
        {u"APPDATA", profile + u"\\AppData\\Roaming"},
        {u"HOMEDRIVE", u"C:"},
        {u"HOMEPATH", u"\\users\\" + user},
        {u"LOCALAPPDATA", profile + u"\\AppData\\Local"},
        {u"ProgramData", u"C:\\ProgramData"},
        {u"ProgramFiles", u"C:\\Program Files"},
        {u"PUBLIC", u"C:\\users\\Public"},
        {u"SystemDrive", u"C:"},
        {u"SystemRoot", u"C:\\windows"},
        {u"TEMP", profile + u"\\AppData\\Local\\Temp"},
        {u"TMP", profile + u"\\AppData\\Local\\Temp"},
        {u"USERNAME", user},
        {u"USERPROFILE", profile},
        {u"windir", u"C:\\windows"},
    };
    std::ifstream in(fs::path(root) / "environment.txt", std::ios::binary);
    std::string line;
    while (in && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto find = [&](std::u16string_view name) {
            return std::find_if(env.begin(), env.end(), [&](const auto& kv) {
                return winpath::equalsNoCase(kv.first, name);
            });
        };
        if (line[0] == '-') {
            const auto it = find(fromUtf8(line.substr(1)));
            if (it != env.end()) env.erase(it);
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        const std::u16string name = fromUtf8(line.substr(0, eq));
        const std::u16string value = fromUtf8(line.substr(eq + 1));
        if (auto it = find(name); it != env.end()) {
            it->second = value;
        } else {
            env.emplace_back(name, value);
        }
    }
    return env;
}

std::optional<std::u16string> machineEnvironmentVariable(const std::string& root,
                                                         std::u16string_view name) {
    for (auto& [k, v] : machineEnvironment(root))
        if (winpath::equalsNoCase(k, name)) return v;
    return std::nullopt;
}

std::u16string expandEnvironmentStrings(const std::string& root, std::u16string_view text) {
    std::u16string out;
    std::size_t i = 0;
    std::optional<std::vector<std::pair<std::u16string, std::u16string>>> env;
    while (i < text.size()) {
        const std::size_t open = text.find(u'%', i);
        if (open == std::u16string_view::npos) break;
        const std::size_t close = text.find(u'%', open + 1);
        if (close == std::u16string_view::npos) break;
        out.append(text.substr(i, open - i));
        const std::u16string_view name = text.substr(open + 1, close - open - 1);
        if (!env) env = machineEnvironment(root);
        const auto it = std::find_if(env->begin(), env->end(), [&](const auto& kv) {
            return !name.empty() && winpath::equalsNoCase(kv.first, name);
        });
        if (it != env->end()) {
            out += it->second;
            i = close + 1;
        } else {
            // Unknown: the first "%" stays, the second may open the next reference.
            out.append(text.substr(open, close - open));
            i = close;
        }
    }
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

std::string hostFactsRoot(const std::string& root) {
    std::error_code ec;
    const fs::path host = fs::path(root) / "host";
    if (!root.empty() && fs::is_directory(host, ec)) return host.string();
    return "/";
}

bool isWinePrefix(const std::string& root) {
    std::error_code ec;
    return !root.empty() && fs::is_regular_file(fs::path(root) / ".update-timestamp", ec);
}

namespace {

bool entryExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Case-folded listings of folders, so that a name missing in its exact case costs a hash
// look-up rather than a listing of its whole folder (a scan tries many names that are not
// there, and placing files in a folder creates names that are not there yet). A listing is
// used while its folder's identity and modification time are unchanged; writes made through
// this layer update it in place, so a folder being filled is not listed again per file.
struct FolderListing {
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec mtime {};
    // Folded name -> the name on disk; the first of names that fold alike wins, in listing
    // order, as the listing loop before it did.
    std::unordered_map<std::u16string, std::string> byFolded;
    bool aliases = false;  // names that fold alike were listed
};

// Beyond this many folders the cache starts over: a scan touches a few thousand.
constexpr std::size_t kMaxCachedFolders = 8192;

std::recursive_mutex& listingLock() {
    static auto* m = new std::recursive_mutex;
    return *m;
}
std::unordered_map<std::string, FolderListing>& listings() {
    static auto* l = new std::unordered_map<std::string, FolderListing>;
    return *l;
}

bool sameState(const FolderListing& l, const struct stat& st) {
    return l.device == st.st_dev && l.inode == st.st_ino && l.mtime.tv_sec == st.st_mtim.tv_sec &&
           l.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

void takeState(FolderListing& l, const struct stat& st) {
    l.device = st.st_dev;
    l.inode = st.st_ino;
    l.mtime = st.st_mtim;
}

bool readListing(const std::string& dir, const struct stat& st, FolderListing& out) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    out.byFolded.clear();
    out.aliases = false;
    takeState(out, st);
    while (dirent* e = ::readdir(d)) {
        const std::string_view n(e->d_name);
        if (n == "." || n == "..") continue;
        if (!out.byFolded.emplace(winpath::folded(fromUtf8(n)), std::string(n)).second)
            out.aliases = true;
    }
    ::closedir(d);
    return true;
}

// The entry of `dir` whose name matches `name` without regard to case, if any.
std::optional<std::string> findNoCase(const std::string& dir, const std::u16string& name) {
    // The folder's time is read under the lock, so that it is never one of our own writes
    // whose note has not come yet.
    std::lock_guard g(listingLock());
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    auto& all = listings();
    auto it = all.find(dir);
    if (it == all.end() || !sameState(it->second, st)) {
        FolderListing fresh;
        if (!readListing(dir, st, fresh)) return std::nullopt;
        if (it == all.end()) {
            if (all.size() >= kMaxCachedFolders) all.clear();
            it = all.emplace(dir, std::move(fresh)).first;
        } else {
            it->second = std::move(fresh);
        }
    }
    const auto found = it->second.byFolded.find(winpath::folded(name));
    if (found == it->second.byFolded.end()) return std::nullopt;
    return found->second;
}

// Our own change of one entry of a cached folder: the listing follows it and takes the
// folder's new state, so the next look-up does not list the folder again.
void noteEntry(const std::string& nativePath, bool added) {
    const auto cut = nativePath.rfind('/');
    if (cut == std::string::npos || cut + 1 >= nativePath.size()) return;
    const std::string dir = cut == 0 ? std::string("/") : nativePath.substr(0, cut);
    const std::string leaf = nativePath.substr(cut + 1);
    std::lock_guard g(listingLock());
    auto& all = listings();
    const auto it = all.find(dir);
    if (it == all.end()) return;
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        all.erase(it);
        return;
    }
    const std::u16string key = winpath::folded(fromUtf8(leaf));
    auto& names = it->second.byFolded;
    if (added) {
        names.emplace(key, leaf);
    } else if (it->second.aliases) {
        // Another name folding alike may still be there: list the folder again next time.
        all.erase(it);
        return;
    } else if (const auto n = names.find(key); n != names.end() && n->second == leaf) {
        names.erase(n);
    }
    takeState(it->second, st);
}

}  // namespace

std::unique_lock<std::recursive_mutex> holdListings() { return std::unique_lock(listingLock()); }
void noteEntryAdded(const std::string& nativePath) { noteEntry(nativePath, true); }
void noteEntryRemoved(const std::string& nativePath) { noteEntry(nativePath, false); }

MappedPath mapWindowsPath(const std::string& root, std::u16string_view windowsPath) {
    MappedPath m;
    const auto parsed = winpath::parse(windowsPath);
    if (!parsed.path) {
        m.error = parsed.error == winpath::PathError::refusedName ? MapError::refusedName
                                                                  : MapError::badPath;
        return m;
    }
    if (root.empty()) {
        m.error = MapError::noDrive;
        return m;
    }
    const char letter =
        static_cast<char>(std::tolower(static_cast<unsigned char>(parsed.path->drive)));
    std::error_code ec;
    const fs::path devices = fs::path(root) / "dosdevices";
    fs::path drive = devices / (std::string(1, letter) + ":");
    if (fs::is_symlink(drive, ec)) {
        fs::path target = fs::read_symlink(drive, ec);
        if (ec) {
            m.error = MapError::noDrive;
            return m;
        }
        drive = target.is_absolute() ? target : (devices / target).lexically_normal();
    } else if (!fs::is_directory(drive, ec)) {
        if (letter != 'c') {
            m.error = MapError::noDrive;
            return m;
        }
        drive = fs::path(root) / "drive_c";
    }
    std::string native = drive.string();
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    bool present = entryExists(native);
    for (const auto& windowsName : parsed.path->names) {
        // A name Windows refuses reaches Windows programs with its offending characters
        // moved to the private-use area; here they are the native name's again.
        const std::u16string name = winpath::nativeNameOfWindows(windowsName);
        std::string utf8 = toUtf8(name);
        std::string next = native + "/" + utf8;
        if (present && !entryExists(next)) {
            if (const auto other = findNoCase(native, name)) {
                next = native + "/" + *other;
            } else {
                present = false;
            }
        } else if (present) {
            present = true;
        }
        native = std::move(next);
    }
    m.native = std::move(native);
    m.isDriveRoot = parsed.path->names.empty();
    return m;
}

void setHostVersionStrings(std::map<std::u16string, std::u16string> strings) {
    std::lock_guard g(stateLock());
    hostStrings() = std::move(strings);
}

void clearHostVersionStrings() {
    std::lock_guard g(stateLock());
    hostStrings().reset();
}

std::optional<std::u16string> hostVersionString(std::u16string_view name) {
    std::lock_guard g(stateLock());
    if (!hostStrings()) return std::nullopt;
    for (const auto& [k, v] : *hostStrings())
        if (winpath::equalsNoCase(k, name)) return v;
    return std::nullopt;
}

}  // namespace tavrel::platform::linuxdev
