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

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "manager/mod/mod_placement.h"
#include "platform/seam/files.h"

using namespace tavrel;
namespace p = tavrel::platform;

namespace {

// Every call counts; the chosen one never happens.
class KillingFiles : public p::FilesApi {
public:
    KillingFiles(long killAt, bool torn) : _killAt(killAt), _torn(torn) {}
    long calls() const { return _calls; }

    std::uint32_t getLastError() override { return real().getLastError(); }
    std::uint32_t getFileAttributesW(const char16_t* a) override {
        return tick(), real().getFileAttributesW(a);
    }
    std::int32_t shCreateDirectoryExW(std::uintptr_t w, const char16_t* a) override {
        return tick(), real().shCreateDirectoryExW(w, a);
    }
    std::int32_t deleteFileW(const char16_t* a) override { return tick(), real().deleteFileW(a); }
    std::int32_t removeDirectoryW(const char16_t* a) override {
        return tick(), real().removeDirectoryW(a);
    }
    // A killed process leaves the page cache behind: what reached the kernel survives, so the
    // waits for the disk are skipped (the calls still count), which keeps the many runs fast.
    std::int32_t moveFileExW(const char16_t* a, const char16_t* b, std::uint32_t f) override {
        return tick(), real().moveFileExW(a, b, f & ~p::kMOVEFILE_WRITE_THROUGH);
    }
    std::int32_t copyFileW(const char16_t* a, const char16_t* b, std::int32_t f) override {
        if (++_calls == _killAt) {
            if (_torn) copyHalf(a, b);
            std::raise(SIGKILL);
        }
        return real().copyFileW(a, b, f);
    }
    std::int32_t createHardLinkW(const char16_t* a, const char16_t* b) override {
        return tick(), real().createHardLinkW(a, b);
    }
    p::Handle createFileW(const char16_t* a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                          std::uint32_t e) override {
        return tick(), real().createFileW(a, b, c, d, e);
    }
    std::int32_t readFile(p::Handle h, void* b, std::uint32_t n, std::uint32_t* r) override {
        return tick(), real().readFile(h, b, n, r);
    }
    std::int32_t writeFile(p::Handle h, const void* b, std::uint32_t n, std::uint32_t* w) override {
        if (++_calls == _killAt) {
            if (_torn) real().writeFile(h, b, n / 2, w);
            std::raise(SIGKILL);
        }
        return real().writeFile(h, b, n, w);
    }
    std::int32_t flushFileBuffers(p::Handle) override { return tick(), 1; }
    std::int32_t closeHandle(p::Handle h) override { return tick(), real().closeHandle(h); }
    std::int32_t setFilePointerEx(p::Handle h, std::int64_t d, std::int64_t* at,
                                  std::uint32_t m) override {
        return tick(), real().setFilePointerEx(h, d, at, m);
    }
    std::int32_t getFileSizeEx(p::Handle h, std::int64_t* size) override {
        return real().getFileSizeEx(h, size);
    }
    std::int32_t setEndOfFile(p::Handle h) override { return tick(), real().setEndOfFile(h); }
    std::int32_t lockFileEx(p::Handle h, std::uint32_t f) override {
        return tick(), real().lockFileEx(h, f);
    }
    std::int32_t unlockFileEx(p::Handle h) override { return tick(), real().unlockFileEx(h); }
    p::Handle findFirstFileW(const char16_t* a, p::FindData* d) override {
        return tick(), real().findFirstFileW(a, d);
    }
    std::int32_t findNextFileW(p::Handle h, p::FindData* d) override {
        return tick(), real().findNextFileW(h, d);
    }
    std::int32_t findClose(p::Handle h) override { return tick(), real().findClose(h); }
    std::optional<std::string> nativePath(const char16_t* a) override {
        return tick(), real().nativePath(a);
    }

private:
    static p::FilesApi& real() { return p::systemFilesApi(); }
    void tick() {
        if (++_calls == _killAt) std::raise(SIGKILL);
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
    std::atomic<long> _calls{0};
};

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// What a phase reached, as the exit code of the process that ran it.
enum Reached { kPlaced = 1, kConfigured = 2, kDone = 4 };

// Runs one phase with the file layer killing at call `killAt` (0: never); `calls` gets the
// count of file calls made.
int runPhase(const std::vector<std::string>& phase, long killAt, bool torn, long* calls) {
    KillingFiles files(killAt, torn);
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
    } else if (phase[0] == "sweep") {
        if (recoverGame(game).ok && removeJournaledPlacements(game).ok) reached |= kDone;
    } else {
        reached = 64;
    }
    *calls = files.calls();
    p::setFilesApiForTest(nullptr);
    return reached;
}

// Runs the phase in a child process; its exit code, or -1 when it was killed. The count of
// file calls comes back through shared memory.
int inChild(const std::vector<std::string>& phase, long killAt, bool torn, long* calls) {
    static long* shared = static_cast<long*>(
        ::mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    *shared = 0;
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        long n = 0;
        const int reached = runPhase(phase, killAt, torn, &n);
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

// A copy that keeps modes and last write times.
void copyTree(const std::string& from, const std::string& to) {
    fs::remove_all(to);
    if (!fs::exists(from)) return;
    fs::create_directories(to);
    for (const auto& e : fs::recursive_directory_iterator(from)) {
        const std::string target = to + "/" + fs::relative(e.path(), from).string();
        if (e.is_directory()) {
            fs::create_directories(target);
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
    auto restore = [&] {
        for (const auto& [from, to] : parts) copyTree(from, to);
    };
    restore();
    long total = 0;
    if (inChild(phase, 0, false, &total) < 0 || total == 0) return 3;
    int failures = 0;
    for (long at = 1; at <= total; ++at) {
        restore();
        const bool torn = at % 2 == 1;
        std::string what;
        const int reached = inChild(phase, at, torn, nullptr);
        if (reached >= 0) what += " not killed;";
        if (at % 2 == 0) (void)inChild(sweep, 1 + (at * 7) % 90, (at / 2) % 2 == 1, nullptr);
        if (inChild(sweep, 0, false, nullptr) != kDone) what += " restart did not finish;";
        if (treeOf(root + "/drive_d/Games/G") != before) what += " game folder differs;";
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
            std::printf("fail %ld%s:%s\n", at, torn ? " (torn)" : "", what.c_str());
        }
    }
    std::printf("points %ld failures %d\n", total, failures);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool looping = argc >= 3 && std::strcmp(argv[1], "loop") == 0;
    if (!looping && argc < 4) {
        std::fputs(
            "usage: mod_kill_helper <kill at> <torn> place V|remove|sweep\n"
            "       mod_kill_helper loop place V|remove|sweep\n",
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
