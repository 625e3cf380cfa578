// What the user waits for at a launch in 3D: a 200 MB mod of 2,000 files extracted into the
// game folder, with its journal, backups and temporary names. The baseline is `unzip -o` of
// the same archive into the same kind of folder, timed in the same iteration, followed by an
// fsync of every file and folder it wrote on 8 threads at once (our placement flushes before
// it renames, on threads of its own); the counter "vs_unzip_fsync" is our time over that
// (1.0: as fast), "vs_unzip_fsync_serial" over unzip with the fsyncs one after another (the
// earlier, weaker baseline), "vs_unzip_bare" over unzip alone, each over the iterations'
// totals, and "ratio_min/_med/_max" the spread of the iterations' own "vs_unzip_fsync".
//   BM_ExtractIntoEmptyFolder: no target exists yet.
//   BM_ExtractOverEveryTarget: every target exists (each one is backed up first).
//   BM_ExtractFiveThousandIntoOneFolder: 5,000 small files into one empty folder, where a
//   look-up of each new name in a folder that grows is what a file layer can make costly.
// Both sides start alike: their folders are made (the game's files written and synced)
// before either is timed, and the file system is settled (syncfs) before each timed part,
// so neither pays for writeback the setup or the other side left; the side that goes first
// alternates between iterations. The archive is in the page cache for both.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <zip.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "durability.h"
#include "manager/mod/mod_placement.h"
#include "platform/linux/machine.h"
#include "utils/log/log_testing.h"

using namespace tavrel;
namespace fs = std::filesystem;

namespace {

// The mod's files: how many, how large, over how many folders.
struct Shape {
    int files;
    std::size_t bytes;
    int folders;
};
constexpr Shape kLargeMod{2000, 100 * 1024, 40};  // 2,000 x 100 KiB: about 200 MB
constexpr Shape kFlatMod{5000, 4 * 1024, 1};      // 5,000 x 4 KiB in one folder

struct World {
    explicit World(Shape wanted) : shape(wanted) {
        root = dir.path().toStdString() + "/machine";
        platform::linuxdev::ensureMachineLayout(root);
        fs::create_directories(root + "/host");
        scope = std::make_unique<platform::linuxdev::ScopedMachineRoot>(root);
        log_testing::setLogFolder(dir.path() + QStringLiteral("/log"));
        log_testing::setConsoleSink([](const QString&) {});
        archive = root + "/drive_c/own/mod_1/mod";
        fs::create_directories(fs::path(archive).parent_path());
        makeArchive();
    }

    // Text-like content that compresses about as well as shaders and libraries do.
    void makeArchive() {
        std::mt19937 rng(7);
        std::vector<std::string> contents;
        for (int i = 0; i < shape.files; ++i) {
            std::string s(shape.bytes, '\0');
            for (auto& c : s) c = static_cast<char>('a' + rng() % 20);
            contents.push_back(std::move(s));
        }
        int err = 0;
        zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        for (int i = 0; i < shape.files; ++i) {
            const std::string name =
                "mod/d" + std::to_string(i % shape.folders) + "/f" + std::to_string(i) + ".bin";
            zip_source_t* src = zip_source_buffer(za, contents[i].data(), contents[i].size(), 0);
            zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        }
        zip_close(za);
    }

    std::string gameNative(const char* name) const { return root + "/drive_c/Games/" + name; }

    // The game's files, when there are any, are on the disk as a game's would be.
    void freshFolder(const char* name, bool withTargets) {
        fs::remove_all(gameNative(name));
        fs::create_directories(gameNative(name));
        if (withTargets) unzip(name);
        durable::syncTree(gameNative(name));
    }

    void unzip(const char* name) {
        const std::string cmd = "unzip -o -q '" + archive + "' -d '" + gameNative(name) + "'";
        if (std::system(cmd.c_str()) != 0) std::abort();
    }

    double ours(const char* name) {
        PlacementSpot spot;
        spot.installPath = QStringLiteral("C:\\Games\\") + QString::fromLatin1(name);
        spot.destination = spot.installPath;
        spot.placementDir =
            QStringLiteral("C:\\own\\mod_1\\placed\\1_101_") + QString::fromLatin1(name);
        const ModCopyJob job{
            QStringLiteral("1"), QStringLiteral("C:\\own\\mod_1\\mod"), {spot}, {}};
        const auto t0 = std::chrono::steady_clock::now();
        if (!extractModFiles(job).failed.isEmpty()) std::abort();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }

    // unzip alone, and unzip with an fsync of every file and folder it wrote (the flush our
    // placement does before its renames) on 8 threads; with `serial` one after another.
    static constexpr int kSyncThreads = 8;
    struct Theirs {
        double bare, durable;
    };
    Theirs theirs(const char* name, bool serial = false) {
        const auto t0 = std::chrono::steady_clock::now();
        unzip(name);
        const auto t1 = std::chrono::steady_clock::now();
        if (serial)
            durable::syncTree(gameNative(name));
        else
            durable::syncTreeOnThreads(gameNative(name), kSyncThreads);
        const auto t2 = std::chrono::steady_clock::now();
        return {std::chrono::duration<double>(t1 - t0).count(),
                std::chrono::duration<double>(t2 - t0).count()};
    }

    Shape shape;
    QTemporaryDir dir;
    std::string root, archive;
    std::unique_ptr<platform::linuxdev::ScopedMachineRoot> scope;
};

double loadNow() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// The worlds live until the process ends, so nothing of theirs is torn down while the app's
// statics go; only their folders are removed then.
struct WorldFolders {
    std::vector<std::string> paths;
    ~WorldFolders() {
        for (const auto& path : paths) {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    }
};

World& world(const Shape& shape) {
    static WorldFolders folders;
    static World* large = nullptr;
    static World* flat = nullptr;
    World*& w = shape.files == kLargeMod.files ? large : flat;
    if (!w) {
        w = new World(shape);
        w->dir.setAutoRemove(false);
        folders.paths.push_back(w->dir.path().toStdString());
    }
    return *w;
}

void run(benchmark::State& state, bool withTargets, const Shape& shape = kLargeMod) {
    auto& w = world(shape);
    double ourTotal = 0, unzipTotal = 0, durableTotal = 0, serialTotal = 0;
    std::vector<double> ratios;
    static int serial = 0;  // names are never used twice in a process, across rows too
    std::vector<std::string> made;
    for (auto _ : state) {
        // Each iteration gets folders of its own, and none is removed until the end: on a
        // file system without a journal, ext4 passes over inodes freed in the last minute
        // when it makes a file, so removing thousands of files just before a timed part
        // makes each new file dearer for whichever side comes first.
        const std::string g = "G" + std::to_string(serial);
        const std::string u = "U" + std::to_string(serial);
        const std::string s = "S" + std::to_string(serial++);
        for (const auto* name : {&g, &u, &s}) {
            made.push_back(*name);
            w.freshFolder(name->c_str(), withTargets);
        }
        double t = 0;
        World::Theirs theirs{}, serialTheirs{};
        // Three sides, the order turned by one each iteration: ours, the 8-thread baseline,
        // the serial one.
        const int first = static_cast<int>(ratios.size() % 3);
        for (int k = 0; k < 3; ++k) {
            durable::settle(w.root);
            switch ((first + k) % 3) {
            case 0:
                t = w.ours(g.c_str());
                break;
            case 1:
                theirs = w.theirs(u.c_str());
                break;
            default:
                serialTheirs = w.theirs(s.c_str(), true);
                break;
            }
        }
        unzipTotal += theirs.bare;
        durableTotal += theirs.durable;
        serialTotal += serialTheirs.durable;
        ourTotal += t;
        ratios.push_back(t / theirs.durable);
        state.SetIterationTime(t);
    }
    for (const auto& name : made) fs::remove_all(w.gameNative(name.c_str()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * shape.files *
                            static_cast<std::int64_t>(shape.bytes));
    const double n = static_cast<double>(state.iterations());
    state.counters["vs_unzip_fsync"] = ourTotal / durableTotal;
    state.counters["vs_unzip_fsync_serial"] = ourTotal / serialTotal;
    state.counters["vs_unzip_bare"] = ourTotal / unzipTotal;
    state.counters["unzip_fsync_s"] = durableTotal / n;
    state.counters["unzip_fsync_serial_s"] = serialTotal / n;
    state.counters["unzip_s"] = unzipTotal / n;
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_med"] = ratios[ratios.size() / 2];
    state.counters["ratio_max"] = ratios.back();
    state.counters["load"] = loadNow();
}

void BM_ExtractIntoEmptyFolder(benchmark::State& state) { run(state, false); }
void BM_ExtractOverEveryTarget(benchmark::State& state) { run(state, true); }
void BM_ExtractFiveThousandIntoOneFolder(benchmark::State& state) { run(state, false, kFlatMod); }

BENCHMARK(BM_ExtractIntoEmptyFolder)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractOverEveryTarget)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractFiveThousandIntoOneFolder)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
