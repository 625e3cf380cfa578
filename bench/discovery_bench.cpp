// What the user waits for in the game lists: reading a large catalogue, merging a large scan
// into the local app table, and computing the view records. Each has its baseline in the
// same run: parsing the same text alone, writing the same records with one put-all, and
// copying the same entries into view records without matching.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QTemporaryDir>

#include "../tests/app/manager/mod/windows_3d_mod_repo_test_peer.h"
#include "bench_support.h"
#include "manager/database/database_mgr.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/mod/game_support.h"
#include "manager/mod/tavrel_list.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "utils/log/xlog.h"

using namespace tavrel;
using bench::await;
using Json = nlohmann::ordered_json;

namespace {

// The catalogue holds 3000 games, 1000 of them are listed as selected local apps, and each scan
// has 1000 apps; listing takes every third game, so the catalogue must hold at least three times
// the listed count.
constexpr int kCatalogueGames = 3000;
constexpr int kListedGames = 1000;
constexpr int kScanGames = 1000;

// Keeps the log lines of the code under test off the console and in a folder of their own.
struct MutedLog {
    // The temporary folder lives as long as the struct, so log files land in a directory removed
    // when the row's MutedLog goes out of scope, while console lines go to an empty sink.
    MutedLog() {
        log_testing::setLogFolder(dir.path() + QStringLiteral("/log"));
        log_testing::setConsoleSink([](const QString&) {});
    }
    QTemporaryDir dir;
};

void BM_Catalogue_ParseText(benchmark::State& state) {
    const std::string text = bench::generatedCatalogueText(kCatalogueGames);
    for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text));
    state.SetItemsProcessed(state.iterations() * kCatalogueGames);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Catalogue_ParseText)->Unit(benchmark::kMillisecond);

void BM_Catalogue_TavrelListFromJson(benchmark::State& state) {
    const Json doc = Json::parse(bench::generatedCatalogueText(kCatalogueGames));
    for (auto _ : state) {
        auto r = TavrelList::fromJson(doc);
        // A rejected catalogue marks the row as errored instead of reporting a time for a run that
        // produced nothing.
        if (!r.ok()) state.SkipWithError("catalogue rejected");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kCatalogueGames);
}
BENCHMARK(BM_Catalogue_TavrelListFromJson)->Unit(benchmark::kMillisecond);

// ---- merging a scan ----

LocalAppPtr scanned(int i, bool changed) {
    // Ids are 200000 + i, so the same i always gives the same id, name, path and command; changed
    // only appends /v2 to the launch command.
    auto a = std::make_shared<LocalApp>(QString::number(200000 + i),
                                        QStringLiteral("Game %1").arg(i), QStringLiteral("1.0"));
    a->platformType = 3;
    a->select = true;
    a->installPath = QStringLiteral("D:\\SteamLibrary\\steamapps\\common\\Game %1").arg(i);
    a->launchCmd = QStringLiteral("steam://rungameid/%1").arg(200000 + i);
    a->imageUri =
        QStringLiteral("C:\\Steam\\appcache\\librarycache\\%1_library_600x900.jpg").arg(i);
    if (changed) a->launchCmd = *a->launchCmd + QStringLiteral("/v2");
    return a;
}

std::vector<LocalAppPtr> scan(bool halfChanged) {
    std::vector<LocalAppPtr> out;
    // With halfChanged, the even indices (500 of 1000) differ from the stored rows in their launch
    // command.
    for (int i = 0; i < kScanGames; ++i) out.push_back(scanned(i, halfChanged && i % 2 == 0));
    return out;
}

template <class T>
T await(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}
struct StoredTable {
    // The database opens in a Windows-form folder of a throw-away machine.
    StoredTable() : mgr([this] { return std::optional<QString>(folder.windows); }) {
        // The database is initialised before any write, then filled with the unchanged scan, every
        // row given one fixed add time.
        await(mgr.init());
        auto& db = mgr.database();
        auto rows = scan(false);
        for (auto& r : rows) r->addTimeMillis = 1700000000000;
        db.writeTxnSync([&] { db.localApps().putAll(rows); });
    }
    // folder is declared before mgr, so it is built first; mgr's constructor is given a lambda
    // that reads folder through this, which needs folder already set.
    bench::MachineFolder folder = bench::freshMachineFolder();
    DatabaseManager mgr;
};

void BM_LocalApps_CompareWithDbAndLoad(benchmark::State& state) {
    MutedLog muted;
    for (auto _ : state) {
        // Building and filling a fresh table is untimed, so every measured merge starts from the
        // same 1000 stored rows against a scan in which 500 differ.
        state.PauseTiming();
        auto table = std::make_unique<StoredTable>();
        BaseAsyncMgr* noEnvironment = nullptr;
        LocalAppsRepo repo(LocalAppsRepo::Deps{
            &table->mgr, noEnvironment, {}, [] { return std::int64_t{1}; }, {}});
        ScannedGames games;
        games.apps = std::make_shared<const std::vector<LocalAppPtr>>(scan(true));
        state.ResumeTiming();
        // Only the comparison of the scan with the stored table and the reload from it are timed,
        // in that order.
        await(repo.compareWithDB(games));
        await(repo.loadFromDB());
        state.PauseTiming();
        // Tearing the table down is untimed as well.
        table.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kScanGames);
}
BENCHMARK(BM_LocalApps_CompareWithDbAndLoad)->Unit(benchmark::kMillisecond);

void BM_LocalApps_PutAllBaseline(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto table = std::make_unique<StoredTable>();
        auto& db = table->mgr.database();
        const auto records = scan(true);
        state.ResumeTiming();
        // The baseline writes the same 1000 changed records in one transaction, with setup and
        // teardown untimed like the row above.
        db.writeTxnSync([&] { db.localApps().putAll(records); });
        state.PauseTiming();
        table.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kScanGames);
}
BENCHMARK(BM_LocalApps_PutAllBaseline)->Unit(benchmark::kMillisecond);

// ---- computing the view records ----

struct ComputeInput {
    ComputeInput() {
        const auto parsed =
            TavrelList::fromJson(Json::parse(bench::generatedCatalogueText(kCatalogueGames)));
        catalogue = std::make_shared<const TavrelList>(*parsed.value);
        std::vector<LocalAppPtr> apps;
        std::vector<InstalledPair> pairs;
        for (int i = 0; i < kListedGames; ++i) {
            // Every third catalogue game is on Steam: list those.
            const int g = i * 3;
            auto a = scanned(g, false);
            a->addTimeMillis = 1700000000000 + i;
            apps.push_back(a);
            // Even i (500 apps) also get an installed pair built from their catalogue game, and
            // those with i divisible by 4 (250) are marked prefer3D.
            if (i % 2 == 0) {
                auto r =
                    std::make_shared<TavrelGameDao>(TavrelGameBeanExt::toDao(*catalogue->games[g]));
                r->modVersion = 1;
                r->prefer3D = i % 4 == 0;
                pairs.push_back({r, a});
            }
        }
        selected = std::make_shared<const std::vector<LocalAppPtr>>(std::move(apps));
        installed = std::make_shared<const std::vector<InstalledPair>>(std::move(pairs));
    }
    std::shared_ptr<const TavrelList> catalogue;
    SharedList<LocalAppPtr> selected;
    SharedList<InstalledPair> installed;
};

void BM_GameStates_ComputeAllSupportGames(benchmark::State& state) {
    MutedLog muted;
    const ComputeInput input;
    // selected is declared before repo and so outlives it, since repo holds its address.
    Observable<SharedList<LocalAppPtr>> selected{input.selected};
    Windows3DModRepo repo(Windows3DModRepo::Deps{nullptr, &selected, nullptr, true});
    repo.modList = input.catalogue;
    repo.installed3DGames = input.installed;
    for (auto _ : state) {
        // The peer reaches the private computation; each iteration recomputes from the same
        // catalogue and installed list, and the result is read from allSupportGames.
        peerOf(repo)._computeAllSupportGames();
        benchmark::DoNotOptimize(repo.allSupportGames.value());
    }
    state.SetItemsProcessed(state.iterations() * kCatalogueGames);
}
BENCHMARK(BM_GameStates_ComputeAllSupportGames)->Unit(benchmark::kMillisecond);

// The baseline copies each of the 3000 catalogue games into a view record with isSupport set,
// without looking at the selected or installed apps.
void BM_GameStates_CopyIntoViewRecordsBaseline(benchmark::State& state) {
    const ComputeInput input;
    for (auto _ : state) {
        auto out = std::make_shared<std::vector<GameVO>>();
        out->reserve(input.catalogue->games.size());
        for (const auto& g : input.catalogue->games) {
            GameVO vo;
            vo.isSupport = true;
            vo.gameId = g->id;
            vo.gameName = g->name;
            vo.gameType = g->gameType;
            vo.gameSource = g->gameSource;
            vo.useConfigFile = g->useConfigFile;
            vo.tutorialUrl = g->tutorialUrl;
            vo.coverImage = g->coverImageUrl;
            if (g->modFile) vo.modVersion = g->modFile->version;
            out->push_back(std::move(vo));
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * kCatalogueGames);
}
BENCHMARK(BM_GameStates_CopyIntoViewRecordsBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
