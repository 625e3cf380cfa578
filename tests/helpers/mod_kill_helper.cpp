// Runs one phase of the mod file work on a machine folder and raises SIGKILL on itself at the
// Nth call of the file layer, so that a test can restart it and look at what is left.
//
// usage: mod_kill_helper <kill at call N, 0: never> <torn: 0|1> <phase> [version]
//   place V: placement of C:\own\mod_1\mod into D:\Games\G with its tag file of version V,
//            then the config file into D:\Config\cfg\settings.ini; prints "placed" and
//            "configured" as each completes.
//   remove:  the removal of the placement; prints "removed".
//   sweep:   what a start does: interrupted steps undone, then the placements an earlier run
//            left taken out; prints "swept".
//   clear:   "Clear 3D files" over the placement; prints "removed". With "lost" after it the
//            placement has no record any more: the loop then checks that every file of the
//            game folder is either still there as it was or kept in a recoverable place whose
//            index names where it came from.
// With torn 1 the chosen call, when it writes or copies, gets half its bytes through before
// the kill. Prints "calls <n>" at the end. The machine is $TAVREL_MACHINE.
//
// usage: mod_kill_helper loop <phase> [version]: every kill point of the phase, each in a
// child process of its own (see loop()).

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "manager/mod/mod_placement.h"
#include "platform/seam/files.h"

using namespace tavrel;
namespace p = tavrel::platform;

namespace {

// Every call counts; the chosen one never happens. The chosen call is the Nth, or the first
// call of a site: the call's name and its path (a handle's, for calls on a handle) with the
// digits masked, so that a site is the same in every run whichever thread reaches it first.
class KillingFiles : public p::FilesApi {
public:
    KillingFiles(long killAt, bool torn, std::string killSite = {})
        : _killAt(killAt), _torn(torn), _killSite(std::move(killSite)) {}
    long calls() const { return _calls; }
    std::set<std::string> sites() {
        std::lock_guard g(_m);
        return _sites;
    }

    std::uint32_t getLastError() override { return real().getLastError(); }
    std::uint32_t getFileAttributesW(const char16_t* a) override {
        return tick("getFileAttributesW", a), real().getFileAttributesW(a);
    }
    std::int32_t shCreateDirectoryExW(std::uintptr_t w, const char16_t* a) override {
        return tick("shCreateDirectoryExW", a), real().shCreateDirectoryExW(w, a);
    }
    std::int32_t deleteFileW(const char16_t* a) override {
        return tick("deleteFileW", a), real().deleteFileW(a);
    }
    std::int32_t removeDirectoryW(const char16_t* a) override {
        return tick("removeDirectoryW", a), real().removeDirectoryW(a);
    }
    // A killed process leaves the page cache behind: what reached the kernel survives, so the
    // waits for the disk are skipped (the calls still count), which keeps the many runs fast.
    std::int32_t moveFileExW(const char16_t* a, const char16_t* b, std::uint32_t f) override {
        return tick("moveFileExW", a, b), real().moveFileExW(a, b, f & ~p::kMOVEFILE_WRITE_THROUGH);
    }
    std::int32_t copyFileW(const char16_t* a, const char16_t* b, std::int32_t f) override {
        if (chosen(site("copyFileW", a, b))) {
            if (_torn) copyHalf(a, b);
            std::raise(SIGKILL);
        }
        return real().copyFileW(a, b, f);
    }
    std::int32_t createHardLinkW(const char16_t* a, const char16_t* b) override {
        return tick("createHardLinkW", a, b), real().createHardLinkW(a, b);
    }
    p::Handle createFileW(const char16_t* a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                          std::uint32_t e) override {
        tick("createFileW", a);
        const p::Handle h = real().createFileW(a, b, c, d, e);
        remember(h, a);
        return h;
    }
    std::int32_t readFile(p::Handle h, void* b, std::uint32_t n, std::uint32_t* r) override {
        return tickOn("readFile", h), real().readFile(h, b, n, r);
    }
    std::int32_t writeFile(p::Handle h, const void* b, std::uint32_t n, std::uint32_t* w) override {
        if (chosen(siteOn("writeFile", h))) {
            if (_torn) real().writeFile(h, b, n / 2, w);
            std::raise(SIGKILL);
        }
        return real().writeFile(h, b, n, w);
    }
    std::int32_t flushFileBuffers(p::Handle h) override { return tickOn("flushFileBuffers", h), 1; }
    std::int32_t closeHandle(p::Handle h) override {
        tickOn("closeHandle", h);
        forget(h);
        return real().closeHandle(h);
    }
    std::int32_t setFilePointerEx(p::Handle h, std::int64_t d, std::int64_t* at,
                                  std::uint32_t m) override {
        return tickOn("setFilePointerEx", h), real().setFilePointerEx(h, d, at, m);
    }
    std::int32_t getFileSizeEx(p::Handle h, std::int64_t* size) override {
        return real().getFileSizeEx(h, size);
    }
    std::int32_t setEndOfFile(p::Handle h) override {
        return tickOn("setEndOfFile", h), real().setEndOfFile(h);
    }
    std::int32_t getFileInformationByHandleEx(p::Handle h, std::uint32_t c, void* b,
                                              std::uint32_t n) override {
        return tickOn("getFileInformationByHandleEx", h),
               real().getFileInformationByHandleEx(h, c, b, n);
    }
    std::int32_t getFileInformationByHandle(p::Handle h, p::ByHandleFileInformation* i) override {
        return tickOn("getFileInformationByHandle", h), real().getFileInformationByHandle(h, i);
    }
    std::int32_t lockFileEx(p::Handle h, std::uint32_t f) override {
        return tickOn("lockFileEx", h), real().lockFileEx(h, f);
    }
    std::int32_t unlockFileEx(p::Handle h) override {
        return tickOn("unlockFileEx", h), real().unlockFileEx(h);
    }
    p::Handle findFirstFileW(const char16_t* a, p::FindData* d) override {
        tick("findFirstFileW", a);
        const p::Handle h = real().findFirstFileW(a, d);
        remember(h, a);
        return h;
    }
    std::int32_t findNextFileW(p::Handle h, p::FindData* d) override {
        return tickOn("findNextFileW", h), real().findNextFileW(h, d);
    }
    std::int32_t findClose(p::Handle h) override {
        tickOn("findClose", h);
        forget(h);
        return real().findClose(h);
    }
    std::optional<std::string> nativePath(const char16_t* a) override {
        return tick("nativePath", a), real().nativePath(a);
    }

private:
    static p::FilesApi& real() { return p::systemFilesApi(); }
    // Digits masked, and a record's or lock's key (32 hex digits, named by the game folder's
    // identity, which a restored folder does not keep) as one mark.
    static std::string masked(const char16_t* path) {
        std::string out;
        auto hex = [](char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); };
        for (const char16_t* c = path; c && *c; ++c) {
            int run = 0;
            while (run < 32 && c[run] && hex(c[run])) ++run;
            if (run == 32 && !hex(c[32])) {
                out += "<key>";
                c += 31;
                continue;
            }
            out += (*c >= u'0' && *c <= u'9') ? '#' : (*c < 128 ? char(*c) : '?');
        }
        return out;
    }
    static std::string site(const char* call, const char16_t* a, const char16_t* b = nullptr) {
        std::string s = std::string(call) + " " + masked(a);
        if (b) s += " -> " + masked(b);
        return s;
    }
    std::string siteOn(const char* call, p::Handle h) {
        std::lock_guard g(_m);
        const auto it = _paths.find(h);
        return std::string(call) + " " + (it == _paths.end() ? std::string("?") : it->second);
    }
    void remember(p::Handle h, const char16_t* path) {
        if (h == p::kINVALID_FILE_HANDLE) return;
        std::lock_guard g(_m);
        _paths[h] = masked(path);
    }
    void forget(p::Handle h) {
        std::lock_guard g(_m);
        _paths.erase(h);
    }
    // Counts the call and its site; true when it is the one to kill at (its site noted).
    bool chosen(const std::string& site) {
        const long n = ++_calls;
        {
            std::lock_guard g(_m);
            _sites.insert(site);
        }
        const bool kill =
            _killSite.empty() ? n == _killAt : site == _killSite && !_fired.exchange(true);
        if (kill) noteKilled(site);
        return kill;
    }
    void tick(const char* call, const char16_t* a, const char16_t* b = nullptr) {
        if (chosen(site(call, a, b))) std::raise(SIGKILL);
    }
    void tickOn(const char* call, p::Handle h) {
        if (chosen(siteOn(call, h))) std::raise(SIGKILL);
    }
    // The killed site goes to a file before the kill, for the loop to count.
    static void noteKilled(const std::string& site) {
        const char* root = std::getenv("TAVREL_MACHINE");
        if (!root) return;
        const std::string path = std::string(root) + "/killed-site";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return;
        [[maybe_unused]] const auto n = ::write(fd, site.data(), site.size());
        ::close(fd);
    }
    // Half of the source's bytes reach the target, as a copy cut by the kill would leave it.
    static void copyHalf(const char16_t* from, const char16_t* to) {
        const auto a = real().nativePath(from), b = real().nativePath(to);
        if (!a || !b) return;
        std::FILE* in = std::fopen(a->c_str(), "rb");
        if (!in) return;
        std::string bytes;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
            bytes.append(buffer, n);
        std::fclose(in);
        if (std::FILE* out = std::fopen(b->c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size() / 2, out);
            std::fclose(out);
        }
    }
    long _killAt;
    bool _torn;
    std::string _killSite;
    std::atomic<bool> _fired{false};
    std::atomic<long> _calls{0};
    std::mutex _m;
    std::map<p::Handle, std::string> _paths;
    std::set<std::string> _sites;
};

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// What a phase reached, as the exit code of the process that ran it.
enum Reached { kPlaced = 1, kConfigured = 2, kDone = 4 };

// Runs one phase with the file layer killing at call `killAt` (0: never); `calls` gets the
// count of file calls made.
int runPhase(const std::vector<std::string>& phase, long killAt, bool torn, long* calls,
             const std::string& killSite = {}) {
    KillingFiles files(killAt, torn, killSite);
    p::setFilesApiForTest(&files);
    const QString gameDir = QStringLiteral("C:\\own\\mod_1");
    const GamePlacements game{gameDir, QStringLiteral("C:\\shared\\placements"),
                              QStringLiteral("C:\\own"), 1};
    PlacementSpot spot;
    spot.destination = QStringLiteral("D:\\Games\\G");
    spot.installPath = spot.destination;
    spot.placementDir = gameDir + QStringLiteral("\\placed\\1_101");
    spot.store = game.store;
    spot.owner = game.owner;
    spot.gameId = 1;
    spot.archivePath = gameDir + QStringLiteral("\\mod");
    spot.recoverDir = QStringLiteral("C:\\own\\cleared\\1\\20261217-120000");
    int reached = 0;
    if (phase[0] == "place" && phase.size() == 2) {
        const QString version = QString::fromStdString(phase[1]);
        const ModCopyJob copy{QStringLiteral("1"), spot.archivePath, {spot}, version};
        if (extractModFiles(copy).failed.isEmpty() &&
            writeModTags(ModTagJob{{spot}, version}).isEmpty())
            reached |= kPlaced;
        ConfigJob config;
        config.gameName = QStringLiteral("G");
        config.source = gameDir + QStringLiteral("/1_101/settings.ini");
        config.destBase = QStringLiteral("D:\\Config");
        config.segments = QStringList{QStringLiteral("cfg"), QStringLiteral("settings.ini")};
        config.backupDir = gameDir + QStringLiteral("\\config_backup\\1_101");
        if (applyConfigFiles({config}) == std::vector<int>{0}) reached |= kConfigured;
    } else if (phase[0] == "remove") {
        if (removePlacement(spot).ok) reached |= kDone;
    } else if (phase[0] == "clear") {
        if (clearPlacement(spot).ok) reached |= kDone;
    } else if (phase[0] == "sweep") {
        if (recoverGame(game).ok && removeJournaledPlacements(game).ok) reached |= kDone;
    } else {
        reached = 64;
    }
    *calls = files.calls();
    p::setFilesApiForTest(nullptr);
    // A whole run lists the sites it met, for the loop to kill each of them at least once.
    if (killAt == 0 && killSite.empty())
        if (const char* root = std::getenv("TAVREL_MACHINE"))
            if (std::FILE* out = std::fopen((std::string(root) + "/sites").c_str(), "w")) {
                for (const auto& site : files.sites()) std::fprintf(out, "%s\n", site.c_str());
                std::fclose(out);
            }
    return reached;
}

// Runs the phase in a child process; its exit code, or -1 when it was killed. The count of
// file calls comes back through shared memory.
int inChild(const std::vector<std::string>& phase, long killAt, bool torn, long* calls,
            const std::string& killSite = {}) {
    static long* shared = static_cast<long*>(
        ::mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    *shared = 0;
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        long n = 0;
        const int reached = runPhase(phase, killAt, torn, &n, killSite);
        *shared = n;
        ::_exit(reached);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (calls) *calls = *shared;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace fs = std::filesystem;

// Names, kinds, bytes, modes and last write times below a folder.
std::map<std::string, std::string> treeOf(const std::string& root) {
    std::map<std::string, std::string> t;
    std::error_code ec;
    if (!fs::exists(root, ec)) return t;
    for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
        const std::string rel = fs::relative(e.path(), root).generic_string();
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            t[rel] = "folder";
            continue;
        }
        std::ifstream in(e.path(), std::ios::binary);
        t[rel] = std::string((std::istreambuf_iterator<char>(in)), {}) + "|" +
                 std::to_string(st.st_mode & 07777) + "|" + std::to_string(st.st_mtim.tv_sec) +
                 "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return t;
}

// A copy that keeps modes and last write times. Made in place: a folder found in both stays
// the folder it is (a game folder keeps its identity from one kill to the next, as it does
// across a crash); everything else is replaced.
void copyTree(const std::string& from, const std::string& to) {
    std::error_code ec;
    if (!fs::exists(from)) {
        fs::remove_all(to, ec);
        return;
    }
    if (!fs::is_directory(fs::symlink_status(to, ec))) {
        fs::remove_all(to, ec);
        fs::create_directories(to);
    }
    std::vector<fs::path> old;
    for (const auto& e : fs::directory_iterator(to)) old.push_back(e.path());
    for (const auto& path : old) {
        const auto source = fs::symlink_status(fs::path(from) / path.filename(), ec);
        const bool bothFolders =
            fs::is_directory(source) && fs::is_directory(fs::symlink_status(path, ec));
        if (!bothFolders) fs::remove_all(path, ec);
    }
    for (const auto& e : fs::directory_iterator(from)) {
        const std::string target = to + "/" + e.path().filename().string();
        if (e.is_directory()) {
            copyTree(e.path().string(), target);
            continue;
        }
        fs::copy_file(e.path(), target);
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        ::chmod(target.c_str(), st.st_mode & 07777);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, target.c_str(), times, 0);
    }
}

// What of the game folder a clearing without a record lost: every file it started with is
// either still there as it was, or kept (its bytes) in a recoverable place whose index names
// where it came from; the tag file may go; nothing new is there. Empty when nothing is lost.
std::string notRecoverable(const std::string& root) {
    const auto start = treeOf(root + "/start/d/Games/G");
    const auto now = treeOf(root + "/drive_d/Games/G");
    std::map<std::string, std::string> kept;  // from (native, below G) -> bytes
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root + "/drive_c/own/cleared", ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename() != "index.json") continue;
        std::ifstream in(it->path());
        const auto index = nlohmann::json::parse(in, nullptr, false);
        if (!index.is_array()) return " an index that does not read;";
        for (const auto& e : index) {
            std::string from = e.value("from", "");
            const std::string prefix = "D:\\Games\\G\\";
            if (from.rfind(prefix, 0) != 0) return " an index entry from elsewhere;";
            from = from.substr(prefix.size());
            std::replace(from.begin(), from.end(), '\\', '/');
            std::ifstream file(it->path().parent_path() / e.value("file", ""), std::ios::binary);
            kept[from] = std::string((std::istreambuf_iterator<char>(file)), {});
        }
    }
    std::string what;
    for (const auto& [name, value] : now)
        if (!start.count(name)) what += " new in the game folder: " + name + ";";
    for (const auto& [name, value] : start) {
        if (value == "folder" || name == "modVersion.st") continue;
        const auto it = now.find(name);
        if (it != now.end()) {
            if (it->second != value) what += " changed: " + name + ";";
            continue;
        }
        const auto k = kept.find(name);
        // The bytes, without the mode and the time after them (the bytes may hold a '|').
        const std::string bytes = value.substr(0, value.rfind('|', value.rfind('|') - 1));
        if (k == kept.end() || k->second != bytes) what += " lost: " + name + ";";
    }
    return what;
}

// Kills the phase at each of its file calls in turn (every other call's write cut in half,
// every other point's first restart killed too), restarts, and compares what is left with
// the game folder before anything was placed ($TAVREL_MACHINE/before). The phase starts each
// time from $TAVREL_MACHINE/start. Prints "fail <point>: <what>" for each point that went
// wrong and "points <n> failures <f>" at the end.
int loop(const std::vector<std::string>& phase) {
    const std::string root = std::getenv("TAVREL_MACHINE");
    const std::vector<std::pair<std::string, std::string>> parts = {
        {root + "/start/d", root + "/drive_d"},
        {root + "/start/own", root + "/drive_c/own"},
        {root + "/start/shared", root + "/drive_c/shared"}};
    const auto before = treeOf(root + "/before/G");
    const std::vector<std::string> sweep{"sweep"};
    const bool lost = phase[0] == "clear" && phase.size() > 1;
    auto restore = [&] {
        for (const auto& [from, to] : parts) copyTree(from, to);
    };
    restore();
    long total = 0;
    if (inChild(phase, 0, false, &total) < 0 || total == 0) return 3;
    auto lines = [](const std::string& path) {
        std::set<std::string> out;
        std::ifstream in(path);
        for (std::string l; std::getline(in, l);)
            if (!l.empty()) out.insert(l);
        return out;
    };
    const std::set<std::string> sites = lines(root + "/sites");
    std::set<std::string> killed;
    int failures = 0;
    long points = 0;
    // One kill: at call `at` or at the first call of `site`; then the restarts and the checks.
    auto point = [&](long at, const std::string& site, bool torn, long n) {
        ++points;
        restore();
        fs::remove(root + "/killed-site");
        std::string what;
        const int reached = inChild(phase, at, torn, nullptr, site);
        if (reached >= 0) what += " not killed;";
        for (const auto& k : lines(root + "/killed-site")) killed.insert(k);
        if (n % 2 == 0) (void)inChild(sweep, 1 + (n * 7) % 90, (n / 2) % 2 == 1, nullptr);
        if (inChild(sweep, 0, false, nullptr) != kDone) what += " restart did not finish;";
        if (lost)
            what += notRecoverable(root);
        else if (treeOf(root + "/drive_d/Games/G") != before)
            what += " game folder differs;";
        for (const auto& [name, kind] : treeOf(root + "/drive_c/shared/placements"))
            if (!name.ends_with(".lock")) what += " left in the store: " + name + ";";
        if (!treeOf(root + "/drive_c/own/mod_1/placed").empty()) what += " own record left;";
        if (phase[0] == "place") {
            const auto cfg = treeOf(root + "/drive_d/Config");
            const std::string file =
                cfg.count("cfg/settings.ini") ? cfg.at("cfg/settings.ini") : "";
            const std::string now = file.substr(0, file.find('|'));
            if (cfg.size() != 2 || (now != "USER" && now != "NEWCFG"))
                what += " config half written or stray files;";
        }
        if (!what.empty()) {
            ++failures;
            std::printf("fail %ld %s%s:%s\n", at, site.c_str(), torn ? " (torn)" : "",
                        what.c_str());
        }
    };
    for (long at = 1; at <= total; ++at) point(at, {}, at % 2 == 1, at);
    // The threads that flush and rename may take a call index in one run and leave it in the
    // next: every site the counting run met is killed at least once.
    long extra = 0;
    for (const auto& site : sites)
        if (!killed.count(site)) {
            ++extra;
            point(0, site, extra % 2 == 1, total + extra);
        }
    std::size_t hit = 0;
    for (const auto& site : sites) hit += killed.count(site);
    for (const auto& site : sites)
        if (!killed.count(site)) std::printf("site never killed: %s\n", site.c_str());
    std::printf("points %ld failures %d sites %zu killed %zu by-site %ld\n", points, failures,
                sites.size(), hit, extra);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool looping = argc >= 3 && std::strcmp(argv[1], "loop") == 0;
    if (!looping && argc < 4) {
        std::fputs(
            "usage: mod_kill_helper <kill at> <torn> place V|remove|sweep|clear\n"
            "       mod_kill_helper loop place V|remove|sweep|clear\n",
            stderr);
        return 2;
    }
    std::vector<std::string> phase(argv + (looping ? 2 : 3), argv + argc);
    if (looping) return loop(phase);
    long calls = 0;
    const int reached = runPhase(phase, std::atol(argv[1]), std::strcmp(argv[2], "1") == 0, &calls);
    if (reached & kPlaced) say("placed");
    if (reached & kConfigured) say("configured");
    if (reached & kDone) say(phase[0] == "sweep" ? "swept" : "removed");
    std::printf("calls %ld\n", calls);
    return reached == 64 ? 2 : 0;
}
