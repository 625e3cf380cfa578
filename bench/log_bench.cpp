// Log records per second that reach the day's file, against writing the same preformatted
// lines with fwrite from one thread. The log's console lines go to /dev/null, so printing
// them is counted but does not fill the terminal.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "utils/async/isolate.h"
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

// A background worker that logs a batch of records each time it is asked, on one thread for
// the whole run (as the app's workers live), so the row counts logging and not thread starts.
// The worker times its own batch, from its first record until the records are in the file,
// so the hand-over between the threads (a wake-up that a loaded machine may delay by far more
// than the batch takes) is not counted.
class LoggingWorker {
public:
    LoggingWorker()
        : _thread([this] {
              setCurrentWorkerName(QStringLiteral("modCopy"));
              for (long done = 0;;) {
                  long asked;
                  while ((asked = _asked.load(std::memory_order_acquire)) == done)
                      std::this_thread::yield();
                  if (asked < 0) return;
                  const auto start = std::chrono::steady_clock::now();
                  for (int i = 0; i < kBatch; ++i)
                      TdLog::d(QStringLiteral("Windows3DModRepo"), kMessage);
                  TdLog::flush();
                  _seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                                 .count();
                  done = asked;
                  _done.store(done, std::memory_order_release);
              }
          }) {}
    ~LoggingWorker() {
        _asked.store(-1, std::memory_order_release);
        _thread.join();
    }
    // Has the worker log one batch and write it to the file; answers the seconds it took.
    double logBatch() {
        const long asked = _asked.load(std::memory_order_relaxed) + 1;
        _asked.store(asked, std::memory_order_release);
        while (_done.load(std::memory_order_acquire) != asked) std::this_thread::yield();
        return _seconds;
    }

private:
    std::atomic<long> _asked{0};
    std::atomic<long> _done{0};
    double _seconds = 0;  // written before _done, read after it
    std::thread _thread;
};

// A background worker's way: its records reach its own file of the day.
void BM_TdLogToFileFromWorker(benchmark::State& state) {
    MutedLogFolder folder;
    LoggingWorker worker;
    for (auto _ : state) state.SetIterationTime(worker.logBatch());
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TdLogToFileFromWorker)->Unit(benchmark::kMillisecond)->UseManualTime();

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
