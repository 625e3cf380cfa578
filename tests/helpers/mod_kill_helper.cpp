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

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    std::int32_t moveFileExW(const char16_t* a, const char16_t* b, std::uint32_t f) override {
        return tick(), real().moveFileExW(a, b, f);
    }
    std::int32_t copyFileW(const char16_t* a, const char16_t* b, std::int32_t f) override {
        if (++_calls == _killAt) {
            if (_torn) copyHalf(a, b);
            std::raise(SIGKILL);
        }
        return real().copyFileW(a, b, f);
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
    std::int32_t flushFileBuffers(p::Handle h) override {
        return tick(), real().flushFileBuffers(h);
    }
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: mod_kill_helper <kill at> <torn> place V|remove|sweep\n", stderr);
        return 2;
    }
    KillingFiles files(std::atol(argv[1]), std::strcmp(argv[2], "1") == 0);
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
    const std::string phase = argv[3];
    if (phase == "place" && argc == 5) {
        const QString version = QString::fromLatin1(argv[4]);
        const ModCopyJob copy{QStringLiteral("1"), spot.archivePath, {spot}, version};
        if (extractModFiles(copy).failed.isEmpty() &&
            writeModTags(ModTagJob{{spot}, version}).isEmpty())
            say("placed");
        ConfigJob config;
        config.gameName = QStringLiteral("G");
        config.source = gameDir + QStringLiteral("/1_101/settings.ini");
        config.destBase = QStringLiteral("D:\\Config");
        config.segments = QStringList{QStringLiteral("cfg"), QStringLiteral("settings.ini")};
        config.backupDir = gameDir + QStringLiteral("\\config_backup\\1_101");
        if (applyConfigFiles({config}) == std::vector<int>{0}) say("configured");
    } else if (phase == "remove") {
        if (removePlacement(spot).ok) say("removed");
    } else if (phase == "sweep") {
        if (recoverGame(game).ok && removeJournaledPlacements(game).ok) say("swept");
    } else {
        return 2;
    }
    std::printf("calls %ld\n", files.calls());
    p::setFilesApiForTest(nullptr);
    return 0;
}
