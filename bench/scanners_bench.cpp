// Scanning the launchers of a generated machine of N games (the benchmark's argument), Steam,
// Epic Games and Plorix in the ratio 5:2:1: Steam games in 3 libraries with a picture cache
// of several images a game, Epic Games manifests and Plorix registry entries with their
// executables' icons, through the repository's scan. The baseline in the same run is a
// child process that finds and prints the same launcher files (find + cat), the least any
// scan has to do. Plorix's branch is read up to its limit of sub-keys, so at most that many
// Plorix games are made. A third benchmark scans one machine three times in one process.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "../tests/support/pe_builder_fixture.h"
#include "edition/dimension.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/local_apps/windows_epic_games.h"
#include "manager/local_apps/windows_plorix_games.h"
#include "manager/local_apps/windows_steam_games.h"
#include "platform/linux/machine.h"
#include "utils/log/xlog.h"

using namespace tavrel;
namespace fs = std::filesystem;

namespace {

constexpr int kSteamLibraries = 3;

struct Counts {
    int steam, epic, plorix;
};
Counts countsOf(int games) {
    const int plorix = std::min(games / 8, WindowsPlorixGames::kMaxVordaSubKeys);
    return {games * 5 / 8, games * 2 / 8, plorix};
}

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// "卸载.exe", the ending of a Plorix game's uninstaller.
const std::string kUninstaller = "\xe5\x8d\xb8\xe8\xbd\xbd.exe";

// A machine of `games` games, made once per size for the whole run.
struct Machine {
    explicit Machine(int games) : counts(countsOf(games)) {
        root = (dir.path() + QStringLiteral("/machine")).toStdString();
        platform::linuxdev::ensureMachineLayout(root);
        fs::create_directories(root + "/host");
        const std::string c = root + "/drive_c";
        fs::create_directories(root + "/drive_d");
        fs::create_directory_symlink("../drive_d", root + "/dosdevices/d:");

        // Steam: the Steam folder and two libraries on D:; the picture cache holds a few
        // images for most games, as a used one does.
        write(c + "/steam/steam.exe", "MZ");
        const std::string libs[kSteamLibraries] = {"C:\\\\steam", "D:\\\\Lib1", "D:\\\\Lib2"};
        const std::string natives[kSteamLibraries] = {c + "/steam", root + "/drive_d/Lib1",
                                                      root + "/drive_d/Lib2"};
        std::string vdf = "\"libraryfolders\"\n{\n";
        for (int l = 0; l < kSteamLibraries; ++l)
            vdf += "\t\"" + std::to_string(l) + "\"\n\t{\n\t\t\"path\"\t\t\"" + libs[l] +
                   "\"\n\t\t\"label\"\t\t\"\"\n\t}\n";
        write(c + "/steam/steamapps/libraryfolders.vdf", vdf + "}\n");
        const std::string cache = c + "/steam/appcache/librarycache/";
        for (int i = 0; i < counts.steam; ++i) {
            const std::string id = std::to_string(20000 + i);
            const std::string& lib = natives[i % kSteamLibraries];
            write(lib + "/steamapps/appmanifest_" + id + ".acf",
                  "\"AppState\"\n{\n\t\"appid\"\t\t\"" + id + "\"\n\t\"name\"\t\t\"Game " + id +
                      "\"\n\t\"installdir\"\t\t\"game " + id + "\"\n}\n");
            fs::create_directories(lib + "/steamapps/common/game " + id);
            if (i % 4 != 3) write(cache + id + "_header.jpg", "j");
            if (i % 2) write(cache + id + "_library_600x900.jpg", "j");
            if (i % 3 == 0) write(cache + id + "_icon.jpg", "j");
        }

        // Epic Games.
        write(c + "/Epic/EOS/EOSModSdk.exe", "MZ");
        const test::Bytes pe = test::sampleExe();
        const std::string exe(pe.begin(), pe.end());
        std::string list = "{\"InstallationList\":[";
        for (int i = 0; i < counts.epic; ++i) {
            const std::string n = std::to_string(i);
            list += std::string(i ? "," : "") + "{\"NamespaceId\":\"ns" + n + "\",\"ItemId\":\"it" +
                    n + "\",\"ArtifactId\":\"art" + n + "\",\"AppName\":\"App" + n +
                    "\",\"AppVersion\":\"1.0\"}";
            write(c + "/ProgramData/Epic/EpicGamesLauncher/Data/Manifests/" + n + ".item",
                  "{\"AppName\":\"App" + n + "\",\"InstallLocation\":\"C:\\\\Epic\\\\G" + n +
                      "\",\"LaunchExecutable\":\"game.exe\",\"DisplayName\":\"Game " + n + "\"}");
            write(c + "/Epic/G" + n + "/game.exe", exe);
        }
        write(c + "/ProgramData/Epic/UnrealEngineLauncher/LauncherInstalled.dat", list + "]}");

        std::string hive =
            "WINE REGISTRY Version 2\n\n#arch=win64\n"
            "\n[Software\\\\Valve\\\\Steam] 0\n\"SteamExe\"=\"C:\\\\steam\\\\steam.exe\"\n"
            "\"SteamPath\"=\"c:/steam\"\n"
            "\n[Software\\\\Epic Games\\\\EpicGamesLauncher] 0\n"
            "\n[Software\\\\Epic Games\\\\EOS] 0\n"
            "\"ModSdkCommand\"=\"C:\\\\Epic\\\\EOS\\\\EOSModSdk.exe\"\n";
        // Plorix: one sub-key of its app branch per game, its folder named "<name> (<id>)"
        // holding the uninstaller and the game.
        if (counts.plorix)
            hive +=
                "\n[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\App "
                "Paths\\\\Plorix.exe] 0\n";
        for (int i = 0; i < counts.plorix; ++i) {
            const std::string id = std::to_string(50000 + i);
            const std::string folder = "P" + id + " (" + id + ")";
            write(root + "/drive_d/Plorix/" + folder + "/P" + id + kUninstaller, "MZ");
            write(root + "/drive_d/Plorix/" + folder + "/play.exe", exe);
            hive += "\n[Software\\\\Vorda\\\\k" + id + "] 0\n\"InstallPath\"=\"D:\\\\Plorix\\\\" +
                    folder + "\"\n\"setup\"=\"D:\\\\Plorix\\\\" + folder + "\\\\play.exe\"\n";
        }
        write(root + "/user.reg", hive);
    }
    QTemporaryDir dir;
    Counts counts;
    std::string root;
};

// The machine of the current size, in use (the guard swaps the machine root).
Machine& machine(int games) {
    static std::map<int, std::unique_ptr<Machine>> machines;
    static std::unique_ptr<platform::linuxdev::ScopedMachineRoot> scope;
    static int current = -1;
    auto& m = machines[games];
    if (!m) m = std::make_unique<Machine>(games);
    if (current != games) {
        scope.reset();
        scope = std::make_unique<platform::linuxdev::ScopedMachineRoot>(m->root);
        Dimension::getInstance().initDimension();
        current = games;
    }
    return *m;
}

void BM_Scanners_ScanGeneratedMachine(benchmark::State& state) {
    const int games = static_cast<int>(state.range(0));
    machine(games);
    WindowsSteamGames steam;
    WindowsEpicGames epic;
    WindowsPlorixGames plorix;
    LocalAppsRepo repo(LocalAppsRepo::Deps{nullptr, nullptr, {&steam, &epic, &plorix}, {}, {}});
    std::size_t steamFound = 0, epicFound = 0, plorixFound = 0;
    for (auto _ : state) {
        const ScannedGames scan = QCoro::waitFor(repo.scanWindowsPlatformGamesAsync());
        steamFound = epicFound = plorixFound = 0;
        for (const auto& a : *scan.apps)
            ++(a->platformType == 3 ? steamFound : a->platformType == 5 ? plorixFound : epicFound);
        benchmark::DoNotOptimize(scan);
    }
    state.counters["steam"] = static_cast<double>(steamFound);
    state.counters["epic"] = static_cast<double>(epicFound);
    state.counters["plorix"] = static_cast<double>(plorixFound);
    state.SetItemsProcessed(state.iterations() * games);
}
BENCHMARK(BM_Scanners_ScanGeneratedMachine)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The Epic Games scan alone on the generated machine (its manifests are 2 in 8 of the games):
// each installation entry looks its manifest up among all of them.
void BM_Scanners_EpicScanOfGeneratedMachine(benchmark::State& state) {
    const int games = static_cast<int>(state.range(0));
    machine(games);
    WindowsEpicGames epic;
    std::size_t found = 0;
    for (auto _ : state) {
        const ScanResult scan = epic.scanNow();
        found = scan.apps.size();
        benchmark::DoNotOptimize(scan);
    }
    state.counters["epic"] = static_cast<double>(found);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(found));
}
BENCHMARK(BM_Scanners_EpicScanOfGeneratedMachine)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Three scans of one machine in one process, each timed on its own: a scan that rewrote
// every icon grew slower scan by scan (the file system flushing each rewrite while the
// previous one was still dirty); "first_ms", "second_ms" and "third_ms" show whether a later
// scan costs what the first one did.
void BM_Scanners_RepeatedScansOfOneMachine(benchmark::State& state) {
    const int games = static_cast<int>(state.range(0));
    machine(games);
    WindowsSteamGames steam;
    WindowsEpicGames epic;
    WindowsPlorixGames plorix;
    LocalAppsRepo repo(LocalAppsRepo::Deps{nullptr, nullptr, {&steam, &epic, &plorix}, {}, {}});
    double ms[3] = {};
    for (auto _ : state) {
        for (double& m : ms) {
            const auto start = std::chrono::steady_clock::now();
            const ScannedGames scan = QCoro::waitFor(repo.scanWindowsPlatformGamesAsync());
            benchmark::DoNotOptimize(scan);
            m = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
        }
    }
    state.counters["first_ms"] = ms[0];
    state.counters["second_ms"] = ms[1];
    state.counters["third_ms"] = ms[2];
    state.SetItemsProcessed(state.iterations() * games * 3);
}
BENCHMARK(BM_Scanners_RepeatedScansOfOneMachine)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_Scanners_FindAndCatBaseline(benchmark::State& state) {
    const int games = static_cast<int>(state.range(0));
    const std::string command = "find '" + machine(games).root +
                                "' \\( -name '*.acf' -o -name '*.vdf' -o -name '*.item' -o -name "
                                "'*.dat' -o -name '*.exe' -o -name '*.reg' -o -name '*.jpg' \\) "
                                "-type f -exec cat {} + > /dev/null";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
    state.SetItemsProcessed(state.iterations() * games);
}
BENCHMARK(BM_Scanners_FindAndCatBaseline)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir logs;
    log_testing::setLogFolder(logs.path() + QStringLiteral("/log"));
    log_testing::setConsoleSink([](const QString&) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
