// Log records per second that reach the day's file, against writing the same preformatted
// lines with fwrite from one thread. The log's console lines go to /dev/null, so printing
// them is counted but does not fill the terminal.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <thread>
#include <vector>

#include "utils/isolate.h"
#include "utils/log/xlog.h"

using namespace tavrel;

namespace {

constexpr int kBatch = 1000;

const QString kMessage =
    QStringLiteral("mod files copied into the game folder, 42 files, 18432 KiB, 3D on");

// A throw-away machine whose drive C holds the log folder.
struct MutedLogFolder {
    MutedLogFolder() {
        qputenv("TAVREL_MACHINE", (dir.path() + QStringLiteral("/machine")).toUtf8());
        log_testing::setLogFolder(QStringLiteral("C:\\bench\\log"));
        console = std::fopen("/dev/null", "w");
        log_testing::setConsoleStream(console);
    }
    ~MutedLogFolder() {
        TdLog::flush();
        log_testing::reset();
        if (console) std::fclose(console);
    }
    QTemporaryDir dir;
    std::FILE* console = nullptr;
};

// The UI thread's way: one held appending writer.
void BM_TdLogToFile(benchmark::State& state) {
    MutedLogFolder folder;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) TdLog::d(QStringLiteral("Windows3DModRepo"), kMessage);
        TdLog::flush();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TdLogToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a logging call costs the UI thread itself: format and hand over, the file work left to
// the writer (written out between the timed batches).
void BM_TdLogCallerOnly(benchmark::State& state) {
    MutedLogFolder folder;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) TdLog::d(QStringLiteral("Windows3DModRepo"), kMessage);
        state.PauseTiming();
        TdLog::flush();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TdLogCallerOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// A background worker's way: every line is its own append of the file.
void BM_TdLogToFileFromWorker(benchmark::State& state) {
    MutedLogFolder folder;
    for (auto _ : state) {
        std::thread worker([] {
            setCurrentWorkerName(QStringLiteral("modCopy"));
            for (int i = 0; i < kBatch; ++i) TdLog::d(QStringLiteral("Windows3DModRepo"), kMessage);
        });
        worker.join();
        TdLog::flush();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TdLogToFileFromWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same lines, already formatted, written with fwrite by the calling thread.
void BM_FwritePreformatted(benchmark::State& state) {
    QTemporaryDir dir;
    const QByteArray path = (dir.path() + QStringLiteral("/plain.log")).toLocal8Bit();
    std::FILE* file = std::fopen(path.constData(), "ab");
    if (!file) {
        state.SkipWithError("cannot open the file");
        return;
    }
    const QByteArray line =
        (QStringLiteral("09:05:07.042 [DEBUG/Windows3DModRepo][main]: ") + kMessage +
         QStringLiteral(" (manager/mod/windows_3d_mod_repo:123:7)\n"))
            .toUtf8();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            std::fwrite(line.constData(), 1, std::size_t(line.size()), file);
        std::fflush(file);
    }
    std::fclose(file);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_FwritePreformatted)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
