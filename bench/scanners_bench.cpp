// Scanning the launchers of a generated machine: 500 Steam games in 3 libraries and 200
// Epic Games manifests with their executables' icons, through the repository's scan. The
// baseline in the same run is a child process that finds and prints the same launcher files
// (find + cat), the least any scan has to do.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../tests/support/pe_builder_fixture.h"
#include "edition/dimension.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/local_apps/windows_epic_games.h"
#include "manager/local_apps/windows_steam_games.h"
#include "platform/linux/machine.h"
#include "utils/log/xlog.h"

using namespace tavrel;
namespace fs = std::filesystem;

namespace {

constexpr int kSteamGames = 500;
constexpr int kSteamLibraries = 3;
constexpr int kEpicGames = 200;

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// The machine, made once for the whole run.
struct Machine {
    Machine() {
        log_testing::setLogFolder(dir.path() + QStringLiteral("/log"));
        log_testing::setConsoleSink([](const QString&) {});
        root = (dir.path() + QStringLiteral("/machine")).toStdString();
        platform::linuxdev::ensureMachineLayout(root);
        fs::create_directories(root + "/host");
        scope = std::make_unique<platform::linuxdev::ScopedMachineRoot>(root);
        Dimension::getInstance().initDimension();
        const std::string c = root + "/drive_c";
        fs::create_directories(root + "/drive_d");
        fs::create_directory_symlink("../drive_d", root + "/dosdevices/d:");

        // Steam: the Steam folder and two libraries on D:.
        write(c + "/steam/steam.exe", "MZ");
        const std::string libs[kSteamLibraries] = {"C:\\\\steam", "D:\\\\Lib1", "D:\\\\Lib2"};
        const std::string natives[kSteamLibraries] = {c + "/steam", root + "/drive_d/Lib1",
                                                      root + "/drive_d/Lib2"};
        std::string vdf = "\"libraryfolders\"\n{\n";
        for (int l = 0; l < kSteamLibraries; ++l)
            vdf += "\t\"" + std::to_string(l) + "\"\n\t{\n\t\t\"path\"\t\t\"" + libs[l] +
                   "\"\n\t\t\"label\"\t\t\"\"\n\t}\n";
        write(c + "/steam/steamapps/libraryfolders.vdf", vdf + "}\n");
        for (int i = 0; i < kSteamGames; ++i) {
            const std::string id = std::to_string(20000 + i);
            const std::string& lib = natives[i % kSteamLibraries];
            write(lib + "/steamapps/appmanifest_" + id + ".acf",
                  "\"AppState\"\n{\n\t\"appid\"\t\t\"" + id + "\"\n\t\"name\"\t\t\"Game " + id +
                      "\"\n\t\"installdir\"\t\t\"game " + id + "\"\n}\n");
            fs::create_directories(lib + "/steamapps/common/game " + id);
            if (i % 2) write(c + "/steam/appcache/librarycache/" + id + "_header.jpg", "j");
        }

        // Epic Games.
        write(c + "/Epic/EOS/EOSModSdk.exe", "MZ");
        const test::Bytes pe = test::sampleExe();
        const std::string exe(pe.begin(), pe.end());
        std::string list = "{\"InstallationList\":[";
        for (int i = 0; i < kEpicGames; ++i) {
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

        write(root + "/user.reg",
              "WINE REGISTRY Version 2\n\n#arch=win64\n"
              "\n[Software\\\\Valve\\\\Steam] 0\n\"SteamExe\"=\"C:\\\\steam\\\\steam.exe\"\n"
              "\"SteamPath\"=\"c:/steam\"\n"
              "\n[Software\\\\Epic Games\\\\EpicGamesLauncher] 0\n"
              "\n[Software\\\\Epic Games\\\\EOS] 0\n"
              "\"ModSdkCommand\"=\"C:\\\\Epic\\\\EOS\\\\EOSModSdk.exe\"\n");
    }
    QTemporaryDir dir;
    std::string root;
    std::unique_ptr<platform::linuxdev::ScopedMachineRoot> scope;
};

Machine& machine() {
    static Machine m;
    return m;
}

void BM_Scanners_ScanGeneratedMachine(benchmark::State& state) {
    machine();
    WindowsSteamGames steam;
    WindowsEpicGames epic;
    LocalAppsRepo repo(LocalAppsRepo::Deps{nullptr, nullptr, {&steam, &epic}, {}, {}});
    std::size_t steamFound = 0, epicFound = 0;
    for (auto _ : state) {
        const ScannedGames scan = QCoro::waitFor(repo.scanWindowsPlatformGamesAsync());
        steamFound = epicFound = 0;
        for (const auto& a : *scan.apps) ++(a->platformType == 3 ? steamFound : epicFound);
        benchmark::DoNotOptimize(scan);
    }
    state.counters["steam"] = static_cast<double>(steamFound);
    state.counters["epic"] = static_cast<double>(epicFound);
    state.SetItemsProcessed(state.iterations() * (kSteamGames + kEpicGames));
}
BENCHMARK(BM_Scanners_ScanGeneratedMachine)->Unit(benchmark::kMillisecond);

void BM_Scanners_FindAndCatBaseline(benchmark::State& state) {
    const std::string command = "find '" + machine().root +
                                "' \\( -name '*.acf' -o -name '*.vdf' -o -name '*.item' -o -name "
                                "'*.dat' -o -name '*.exe' \\) -type f -exec cat {} + > /dev/null";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
    state.SetItemsProcessed(state.iterations() * (kSteamGames + kEpicGames));
}
BENCHMARK(BM_Scanners_FindAndCatBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
