// Log records per second that reach the day's file, against writing the same preformatted
// lines with fwrite from one thread. The log's console lines go to /dev/null, so printing
// them is counted but does not fill the terminal.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>
#include <condition_variable>
#include <cstdio>
#include <mutex>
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

// A background worker that logs a batch of records each time it is asked, on one thread for
// the whole run (as the app's workers live), so the row counts logging and not thread starts.
class LoggingWorker {
public:
    LoggingWorker()
        : _thread([this] {
              setCurrentWorkerName(QStringLiteral("modCopy"));
              std::unique_lock lock(_mutex);
              for (;;) {
                  _changed.wait(lock, [&] { return _asked != _done || _stop; });
                  if (_stop) return;
                  lock.unlock();
                  for (int i = 0; i < kBatch; ++i)
                      TdLog::d(QStringLiteral("Windows3DModRepo"), kMessage);
                  lock.lock();
                  ++_done;
                  _changed.notify_all();
              }
          }) {}
    ~LoggingWorker() {
        {
            std::lock_guard lock(_mutex);
            _stop = true;
        }
        _changed.notify_all();
        _thread.join();
    }
    // Has the worker log one batch and waits until it has handed the records over.
    void logBatch() {
        std::unique_lock lock(_mutex);
        ++_asked;
        _changed.notify_all();
        _changed.wait(lock, [&] { return _done == _asked; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    long _asked = 0;
    long _done = 0;
    bool _stop = false;
    std::thread _thread;
};

// A background worker's way: its records reach its own file of the day.
void BM_TdLogToFileFromWorker(benchmark::State& state) {
    MutedLogFolder folder;
    LoggingWorker worker;
    for (auto _ : state) {
        worker.logBatch();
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
