#include "utils/log/torvin_log_output.h"

#include <QDateTime>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/seam/files.h"
#include "utils/app_paths.h"
#include "utils/log/log_testing.h"
#include "utils/log/xlogger_printer.h"
#include "utils/windows_utils.h"

namespace tavrel {

namespace {

std::mutex& consoleMutex() {
    static auto* m = new std::mutex;
    return *m;
}

const char16_t* u16(const QString& text) { return reinterpret_cast<const char16_t*>(text.utf16()); }

// Hands one record's lines to the test's console sink, together, so records of two threads
// do not mix.
void printToSink(std::string_view lines) {
    const log_testing::ConsoleSink sink = log_testing::current::consoleSink();
    if (!sink) return;
    std::lock_guard lock(consoleMutex());
    while (!lines.empty()) {
        const std::size_t feed = lines.find('\n');
        const std::string_view line = lines.substr(0, feed);
        sink(QString::fromUtf8(line.data(), qsizetype(line.size())));
        if (feed == std::string_view::npos) break;
        lines.remove_prefix(feed + 1);
    }
}

void printToStream(std::string_view text) {
    if (text.empty()) return;
    std::lock_guard lock(consoleMutex());
    std::FILE* stream = log_testing::current::consoleStream();
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

namespace log_detail {
qint64 nowMsecs() {
    if (const std::optional<QDateTime> now = log_testing::current::clockNow())
        return now->toMSecsSinceEpoch();
    return QDateTime::currentMSecsSinceEpoch();
}
}  // namespace log_detail

// ---------------------------------------------------------------------------------------------
// Per-worker state. After construction only the holder of the writer's batch lock (the writer
// thread or a flush) reads or changes it.

struct TorvinLogOutput::State {
    QString worker;
    QString suffix;

    // The application-support log folder once found, and the hook generation it belongs to.
    std::optional<QString> supportFolder;
    unsigned supportGeneration = 0;
    // The folder of the latest record.
    QString lastFolder;
    // The held appending handle and the file it is open on.
    platform::Handle held = platform::kINVALID_FILE_HANDLE;
    QString heldPath;
    // The file form of this batch's lines and how many records they hold.
    std::string pending;
    int pendingRecords = 0;
    QString pendingFolder;

    ~State() {
        if (held != platform::kINVALID_FILE_HANDLE) log_testing::current::files().closeHandle(held);
    }
};

namespace {

using State = TorvinLogOutput::State;

// Whether the application-support log folder is known: asked until found, then remembered
// (until a test changes the folder hooks).
bool hasSupportFolder(State& s) {
    const unsigned generation = log_testing::current::folderGeneration();
    if (s.supportFolder && s.supportGeneration != generation) s.supportFolder.reset();
    if (!s.supportFolder) {
        const log_testing::FolderLookup lookup = log_testing::current::folderLookup();
        s.supportFolder = lookup ? lookup() : TorvinLogOutput::supportLogFolder();
        s.supportGeneration = generation;
    }
    return s.supportFolder.has_value();
}

bool isFolder(platform::FilesApi& files, const QString& path) {
    const std::uint32_t attributes = files.getFileAttributesW(u16(path));
    return attributes != platform::kINVALID_FILE_ATTRIBUTES &&
           (attributes & platform::kFILE_ATTRIBUTE_DIRECTORY);
}

// The folder with its missing parents; a file in the way is a failure.
bool ensureFolder(platform::FilesApi& files, const QString& folder) {
    if (isFolder(files, folder)) return true;
    const std::int32_t result = files.shCreateDirectoryExW(0, u16(folder));
    if (result == platform::kERROR_SUCCESS) return true;
    return result == platform::kERROR_ALREADY_EXISTS && isFolder(files, folder);
}

platform::Handle openForAppend(platform::FilesApi& files, const QString& path) {
    return files.createFileW(
        u16(path), platform::kFILE_APPEND_DATA,
        platform::kFILE_SHARE_READ | platform::kFILE_SHARE_WRITE | platform::kFILE_SHARE_DELETE,
        platform::kOPEN_ALWAYS, platform::kFILE_ATTRIBUTE_NORMAL);
}

bool writeAll(platform::FilesApi& files, platform::Handle file, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto chunk = std::uint32_t(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        std::uint32_t written = 0;
        if (!files.writeFile(file, bytes.data() + done, chunk, &written) || written == 0)
            return false;
        done += written;
    }
    return true;
}

void closeHeld(platform::FilesApi& files, State& s) {
    if (s.held != platform::kINVALID_FILE_HANDLE) files.closeHandle(s.held);
    s.held = platform::kINVALID_FILE_HANDLE;
    s.heldPath.clear();
}

// Appends file lines to the worker's file of the day in `folder`. Failures leave the lines
// out of the file and are not reported.
void writeLines(State& s, const QString& folder, const std::string& bytes) {
    s.lastFolder = folder;
    platform::FilesApi& files = log_testing::current::files();

    // The file is dated at the moment of writing.
    const QDate day = localMoment(log_detail::nowMsecs()).date;
    const QString path = TorvinLogOutput::_getFileLogPath(folder, day, s.worker, s.suffix);

    // A held handle on another file (a new day, another folder) or on a file that was
    // removed is replaced, and the one it replaces is closed. The held file still being
    // there answers for its folder too.
    const bool heldFits = s.held != platform::kINVALID_FILE_HANDLE && s.heldPath == path &&
                          files.getFileAttributesW(u16(path)) != platform::kINVALID_FILE_ATTRIBUTES;
    if (!heldFits) {
        closeHeld(files, s);
        if (!ensureFolder(files, folder)) return;
        const platform::Handle file = openForAppend(files, path);
        if (file == platform::kINVALID_FILE_HANDLE) return;
        s.held = file;
        s.heldPath = path;
    }
    if (!writeAll(files, s.held, bytes)) closeHeld(files, s);
}

// One error line on the console for each record that could not be written because something
// threw: the time of the report, in the error level's colour.
void reportUnwritten(const State& s, int records, const QString& reason) {
    static const XLogPrinter printer{QString()};
    const QString message = QStringLiteral("[ERROR/TorvinLogOutput][") + s.worker +
                            QStringLiteral("]: the record was not written to a file: ") + reason;
    std::string lines;
    for (int i = 0; i < records; ++i)
        printer.appendLines(lines, LogLevel::error, log_detail::nowMsecs(), {message},
                            std::source_location());
    if (log_testing::current::hasConsoleSink()) {
        printToSink(lines);
    } else {
        printToStream(lines);
    }
}

// The queue's lock. It is held only to push a record or to swap the queue, so a waiter spins
// briefly (then yields) instead of sleeping: a sleeping lock costs each logging call a system
// call whenever it meets the writer at the queue.
class QueueLock {
public:
    void lock() {
        for (int spins = 0; _held.exchange(true, std::memory_order_acquire); ++spins) {
            if (spins >= 64) {
                std::this_thread::yield();
                spins = 0;
            }
        }
    }
    void unlock() { _held.store(false, std::memory_order_release); }

private:
    std::atomic<bool> _held{false};
};

// The one writer thread of the process with its locked queue. Whoever writes holds the
// batch lock, so a flush can write what is queued on its own thread: it then does not depend on
// the writer thread still running, which a process exit does not promise (a library's exit
// handlers may run after the other threads are gone).
class LogFileWriter {
public:
    static LogFileWriter& instance() {
        // Never destroyed: the thread may still be waiting on the queue while the process
        // ends, and records logged during exit must find it.
        static LogFileWriter* w = new LogFileWriter;
        return *w;
    }

    // Takes the record's buffer and gives the caller an empty one, written out before, to
    // format its next record in: the buffers go round between the callers and the writer, so
    // in a steady stream of records nothing is allocated or freed.
    void enqueue(State* state, std::string& lines, bool console) {
        bool wake;
        {
            std::lock_guard lock(_queueMutex);
            _queue.push_back(Job{state, std::move(lines), console, nullptr});
            if (!_spare.empty()) {
                lines = std::move(_spare.back());
                _spare.pop_back();
            }
            wake = _writerWaiting;
            _writerWaiting = false;
        }
        // A writer that is busy takes this record with its next batch.
        if (wake) _wake.notify_one();
    }

    // A worker's state outlives its logger until the records queued before are written: the
    // jobs point at it without owning it, and this last job lets it go.
    void release(std::shared_ptr<State> state) {
        std::lock_guard lock(_queueMutex);
        _queue.push_back(Job{nullptr, std::string(), false, std::move(state)});
    }

    bool isWriterThread() const { return std::this_thread::get_id() == _threadId.load(); }

    // Writes everything queued so far on the calling thread, after any batch the writer
    // thread is busy with. False when the writer's batch did not end within the time-out.
    bool flush(std::chrono::milliseconds timeout) {
        if (isWriterThread()) return false;
        if (!takeBatch(timeout)) return false;
        writeQueued();
        releaseBatch();
        return true;
    }

private:
    struct Job {
        State* state;
        std::string lines;
        bool console;                     // printed by the writer (no test sink had them)
        std::shared_ptr<State> released;  // set on the job that lets a state go
    };

    LogFileWriter() {
        _queue.reserve(1024);
        std::thread t([this] { run(); });
        _threadId = t.get_id();
        t.detach();
        // A normal process exit writes out what is still queued.
        std::atexit([] { TorvinLogOutput::flushAll(std::chrono::seconds(2)); });
    }

    void run() {
        for (;;) {
            {
                std::unique_lock lock(_queueMutex);
                while (_queue.empty()) {
                    _writerWaiting = true;
                    _wake.wait(lock);
                }
                _writerWaiting = false;
            }
            takeBatch(std::chrono::milliseconds::max());
            writeQueued();
            releaseBatch();
        }
    }

    // The batch lock: a flag rather than a timed mutex, so that a holder that vanished (a
    // thread ended by the process exit) only makes the others time out.
    bool takeBatch(std::chrono::milliseconds timeout) {
        std::unique_lock lock(_batchMutex);
        const auto free = [&] { return !_batchBusy; };
        if (timeout == std::chrono::milliseconds::max()) {
            _batchFree.wait(lock, free);
        } else if (!_batchFree.wait_for(lock, timeout, free)) {
            return false;
        }
        _batchBusy = true;
        return true;
    }
    void releaseBatch() {
        {
            std::lock_guard lock(_batchMutex);
            _batchBusy = false;
        }
        _batchFree.notify_all();
    }

    // Called with the batch lock held. The batch's console lines go out first, in record
    // order; then each worker's lines go to its file in one append. A record of a worker whose
    // support folder is not known yet is written on its own (to the fallback folder when the
    // lookup fails again), so the lookup is retried at every record.
    void writeQueued() {
        {
            std::lock_guard lock(_queueMutex);
            _batch.swap(_queue);
        }
        if (_batch.empty()) return;
        _console.clear();
        for (const Job& job : _batch)
            if (job.console) _console += job.lines;
        printToStream(_console);

        _dirty.clear();
        for (Job& job : _batch) {
            if (job.released) {
                _released.push_back(std::move(job.released));
                continue;
            }
            State& s = *job.state;
            // Nothing thrown by a lookup or a write may leave the writer: the record is on the
            // console already, and the next one is tried again.
            guarded(s, 1, [&] {
                if (hasSupportFolder(s)) {
                    // A folder hook changed within the batch: what went before goes first.
                    if (s.pendingRecords > 0 && s.pendingFolder != *s.supportFolder)
                        writePending(s);
                    if (s.pendingRecords == 0 &&
                        std::find(_dirty.begin(), _dirty.end(), job.state) == _dirty.end())
                        _dirty.push_back(job.state);
                    s.pendingFolder = *s.supportFolder;
                    XLogPrinter::stripColours(s.pending, job.lines);
                    ++s.pendingRecords;
                } else {
                    std::string single;
                    XLogPrinter::stripColours(single, job.lines);
                    writeLines(s, TorvinLogOutput::ownDataLogFolder(), single);
                }
            });
        }
        for (State* state : _dirty) writePending(*state);
        _dirty.clear();
        _released.clear();
        recycle();
        _batch.clear();
        // Keep the buffers of a burst, not of the largest burst ever.
        if (_console.capacity() > (1u << 20)) std::string().swap(_console);
    }

    // Hands the batch's buffers back for the callers' next records; a buffer that grew for a
    // long record, and what exceeds a burst's worth, is freed.
    void recycle() {
        constexpr std::size_t kSpares = 4096;
        constexpr std::size_t kLargest = 4096;
        _recycled.clear();
        for (Job& job : _batch) {
            if (job.lines.capacity() > kLargest) continue;
            job.lines.clear();
            _recycled.push_back(std::move(job.lines));
        }
        std::lock_guard lock(_queueMutex);
        if (_spare.empty()) {
            _spare.swap(_recycled);
        } else {
            for (std::string& buffer : _recycled) {
                if (_spare.size() >= kSpares) break;
                _spare.push_back(std::move(buffer));
            }
        }
    }

    static void writePending(State& s) {
        if (s.pendingRecords == 0) return;
        guarded(s, s.pendingRecords, [&] { writeLines(s, s.pendingFolder, s.pending); });
        s.pending.clear();
        s.pendingRecords = 0;
    }

    template <class Fn>
    static void guarded(const State& s, int records, Fn&& fn) {
        try {
            fn();
        } catch (const std::exception& e) {
            reportUnwritten(s, records, QString::fromUtf8(e.what()));
        } catch (...) {
            reportUnwritten(s, records, QStringLiteral("unknown error"));
        }
    }

    std::mutex _batchMutex;
    std::condition_variable _batchFree;
    bool _batchBusy = false;
    QueueLock _queueMutex;
    std::condition_variable_any _wake;
    bool _writerWaiting = false;
    std::vector<Job> _queue;
    std::vector<std::string> _spare;
    std::atomic<std::thread::id> _threadId;
    // Batch lock holder only.
    std::vector<Job> _batch;
    std::vector<State*> _dirty;
    std::vector<std::shared_ptr<State>> _released;
    std::vector<std::string> _recycled;
    std::string _console;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

TorvinLogOutput::TorvinLogOutput(QString workerName, QString fileSuffix)
    : _state(std::make_shared<State>()) {
    _state->worker = std::move(workerName);
    _state->suffix = std::move(fileSuffix);
}

TorvinLogOutput::~TorvinLogOutput() { LogFileWriter::instance().release(std::move(_state)); }

const QString& TorvinLogOutput::workerName() const { return _state->worker; }

void TorvinLogOutput::output(std::string& lines) {
    const bool sink = log_testing::current::hasConsoleSink();
    if (sink) printToSink(lines);
    LogFileWriter& writer = LogFileWriter::instance();
    // A record logged by the writer itself (say, by the folder lookup) goes to the console
    // only: writing it would look the folder up again and could log without end.
    if (writer.isWriterThread()) {
        if (!sink) printToStream(lines);
        lines.clear();
        return;
    }
    writer.enqueue(_state.get(), lines, !sink);
    lines.clear();
}

QString TorvinLogOutput::_getFileLogPath(const QString& folder, const QDate& date,
                                         const QString& workerName, const QString& fileSuffix) {
    QString name = QString::number(date.year()) + QLatin1Char('-') + QString::number(date.month()) +
                   QLatin1Char('-') + QString::number(date.day());
    if (!workerName.isEmpty()) name += QLatin1Char('.') + workerName;
    return folder + QLatin1Char('/') + name + fileSuffix;
}

std::optional<QString> TorvinLogOutput::supportLogFolder() {
    const std::optional<QString> support = applicationSupportDir();
    if (!support) return std::nullopt;
    return *support + QStringLiteral("\\log");
}

QString TorvinLogOutput::ownDataLogFolder() {
    // A failed Documents lookup gives a text that is no path ("error code 0x..."): the file
    // layer refuses it and the record stays on the console.
    return WindowsUtils::getOwnDataDir(QStringLiteral("log"));
}

bool TorvinLogOutput::flushAll(std::chrono::milliseconds timeout) {
    const bool written = LogFileWriter::instance().flush(timeout);
    std::lock_guard lock(consoleMutex());
    std::fflush(log_testing::current::consoleStream());
    return written;
}

}  // namespace tavrel
