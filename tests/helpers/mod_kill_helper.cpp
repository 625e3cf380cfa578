// Runs the mod file work on a machine folder and raises SIGKILL on itself at the Nth call
// of the file layer, so that a test can restart it with recovery and look at what is left.
//
// usage: mod_kill_helper <kill at call N, 0: never> run|recover
//   run:     recovery, placement of C:\own\mod_1\mod into D:\Games\G, its tag file, the config
//            file into D:\Config\cfg\settings.ini, then the removal; prints "placed",
//            "configured", "removing" and "removed" as each step completes or starts.
//   recover: recovery only.
// Prints "calls <n>" at the end. The machine is $TAVREL_MACHINE.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "manager/mod/mod_placement.h"
#include "platform/seam/files.h"

using namespace tavrel;
namespace p = tavrel::platform;

namespace {

// Every call counts; the chosen one never happens.
class KillingFiles : public p::FilesApi {
public:
    explicit KillingFiles(long killAt) : _killAt(killAt) {}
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
        return tick(), real().copyFileW(a, b, f);
    }
    p::Handle createFileW(const char16_t* a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                          std::uint32_t e) override {
        return tick(), real().createFileW(a, b, c, d, e);
    }
    std::int32_t readFile(p::Handle h, void* b, std::uint32_t n, std::uint32_t* r) override {
        return tick(), real().readFile(h, b, n, r);
    }
    std::int32_t writeFile(p::Handle h, const void* b, std::uint32_t n, std::uint32_t* w) override {
        return tick(), real().writeFile(h, b, n, w);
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
    long _killAt;
    std::atomic<long> _calls{0};
};

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: mod_kill_helper <kill at> run|recover\n", stderr);
        return 2;
    }
    KillingFiles files(std::atol(argv[1]));
    p::setFilesApiForTest(&files);
    const QString gameDir = QStringLiteral("C:\\own\\mod_1");
    recoverGame(gameDir);
    say("recovered");
    if (std::strcmp(argv[2], "run") == 0) {
        PlacementSpot spot;
        spot.destination = QStringLiteral("D:\\Games\\G");
        spot.installPath = spot.destination;
        spot.placementDir = gameDir + QStringLiteral("\\placed\\1_101");
        const ModCopyJob copy{QStringLiteral("1"), gameDir + QStringLiteral("\\mod"), {spot}};
        if (extractModFiles(copy).isEmpty() &&
            writeModTags(ModTagJob{{spot}, QStringLiteral("3")}).isEmpty())
            say("placed");
        ConfigJob config;
        config.gameName = QStringLiteral("G");
        config.source = gameDir + QStringLiteral("/1_101/settings.ini");
        config.destBase = QStringLiteral("D:\\Config");
        config.segments = QStringList{QStringLiteral("cfg"), QStringLiteral("settings.ini")};
        config.backupDir = gameDir + QStringLiteral("\\config_backup\\1_101");
        if (applyConfigFiles({config}) == std::vector<int>{0}) say("configured");
        say("removing");
        if (removePlacement(spot)) say("removed");
    }
    std::printf("calls %ld\n", files.calls());
    p::setFilesApiForTest(nullptr);
    return 0;
}
