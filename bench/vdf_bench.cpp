// VDF parse throughput on a generated library of launcher files: one library list per
// thousand games and one manifest per game, about 5 MB in all.
#include <benchmark/benchmark.h>

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/vdf.h"

namespace {

// Ids and sizes are derived from appId so that every manifest differs; for appId 10, SizeOnDisk is
// 10*7919+123456789 = 123535979 and buildid is 10*3+11 = 41. The int64_t casts keep these products
// from overflowing int, and each "\\\\" in the source becomes an escaped backslash in the text.
std::string manifest(int appId) {
    std::string id = std::to_string(appId);
    std::string s;
    s += "\"AppState\"\n{\n";
    s += "\t\"appid\"\t\t\"" + id + "\"\n";
    s += "\t\"universe\"\t\t\"1\"\n";
    s += "\t\"LauncherPath\"\t\t\"C:\\\\Program Files (x86)\\\\Launcher\\\\launcher.exe\"\n";
    s += "\t\"name\"\t\t\"Generated Game Number " + id + ": The Long Subtitle Edition\"\n";
    s += "\t\"StateFlags\"\t\t\"4\"\n";
    s += "\t\"installdir\"\t\t\"Generated Game " + id + "\"\n";
    s += "\t\"LastUpdated\"\t\t\"1700000000\"\n";
    s += "\t\"SizeOnDisk\"\t\t\"" + std::to_string(int64_t(appId) * 7919 + 123456789) + "\"\n";
    s += "\t\"StagingSize\"\t\t\"0\"\n";
    s += "\t\"buildid\"\t\t\"" + std::to_string(appId * 3 + 11) + "\"\n";
    s += "\t\"LastOwner\"\t\t\"76561190000000000\"\n";
    s += "\t\"UpdateResult\"\t\t\"0\"\n";
    s += "\t\"BytesToDownload\"\t\t\"0\"\n";
    s += "\t\"BytesDownloaded\"\t\t\"0\"\n";
    s += "\t\"AutoUpdateBehavior\"\t\t\"0\"\n";
    s += "\t\"AllowOtherDownloadsWhileRunning\"\t\t\"0\"\n";
    s += "\t\"ScheduledAutoUpdate\"\t\t\"0\"\n";
    s += "\t\"InstalledDepots\"\n\t{\n";
    // Two depots, keyed appId+1 and appId+2, each with its own manifest and size.
    for (int d = 1; d <= 2; ++d) {
        s += "\t\t\"" + std::to_string(appId + d) + "\"\n\t\t{\n";
        s += "\t\t\t\"manifest\"\t\t\"" + std::to_string(int64_t(appId) * 1000003 + d) + "\"\n";
        s += "\t\t\t\"size\"\t\t\"" + std::to_string(appId * 13 + d) + "\"\n";
        s += "\t\t}\n";
    }
    s += "\t}\n";
    s += "\t\"UserConfig\"\n\t{\n\t\t\"language\"\t\t\"english\"\n\t}\n";
    s += "\t\"MountedConfig\"\n\t{\n\t\t\"language\"\t\t\"english\"\n\t}\n";
    s += "}\n";
    return s;
}

// Apps are dealt round-robin over four libraries: index a goes to library a % 4, so 1000 apps give
// 250 entries in each, keyed firstApp + a.
std::string libraryFolders(int firstApp, int apps) {
    std::string s = "\"libraryfolders\"\n{\n";
    for (int lib = 0; lib < 4; ++lib) {
        s += "\t\"" + std::to_string(lib) + "\"\n\t{\n";
        s += "\t\t\"path\"\t\t\"D:\\\\Library" + std::to_string(lib) + "\"\n";
        s += "\t\t\"label\"\t\t\"\"\n";
        s += "\t\t\"contentid\"\t\t\"" + std::to_string(1234567890123LL + lib) + "\"\n";
        s += "\t\t\"totalsize\"\t\t\"2000381014016\"\n";
        s += "\t\t\"apps\"\n\t\t{\n";
        for (int a = lib; a < apps; a += 4) {
            s += "\t\t\t\"" + std::to_string(firstApp + a) + "\"\t\t\"" +
                 std::to_string(int64_t(a) * 104729) + "\"\n";
        }
        s += "\t\t}\n\t}\n";
    }
    s += "}\n";
    return s;
}

struct Corpus {
    std::vector<QString> files;
    int64_t bytes = 0;

    // Since app rises by 10 from 10, app % 1000 == 10 holds at 10, 1010, 2010 and so on, so a
    // library list comes before every hundred manifests. The loop stops only after the file that
    // crosses 5 MiB, so the corpus can exceed the target by up to one manifest and one list.
    Corpus() {
        constexpr int64_t target = 5 * 1024 * 1024;
        int app = 10;
        while (bytes < target) {
            if (app % 1000 == 10) add(libraryFolders(app, 1000));
            add(manifest(app));
            app += 10;
        }
    }

    // The count is the size of the std::string text, not the memory of the QString copy.
    void add(const std::string& text) {
        bytes += static_cast<int64_t>(text.size());
        files.push_back(QString::fromStdString(text));
    }
};

void BM_VdfParseLibrary(benchmark::State& state) {
    // Built once on the first call, before the timed loop, so generating the corpus is not timed.
    static const Corpus corpus;
    const tavrel::VdfDecoder& decoder = tavrel::vdfCodec.decoder();
    for (auto _ : state) {
        for (const QString& file : corpus.files) {
            tavrel::VdfResult r = decoder.convert(file);
            if (!r.ok()) state.SkipWithError("corpus file failed to parse");
            benchmark::DoNotOptimize(r);
        }
    }
    // Throughput is reported over the source text bytes: each iteration parses the whole corpus
    // once.
    state.SetBytesProcessed(state.iterations() * corpus.bytes);
    state.counters["files"] = static_cast<double>(corpus.files.size());
    // Reported in MiB, to match the 5 MiB target.
    state.counters["corpus_MB"] = static_cast<double>(corpus.bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_VdfParseLibrary)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
