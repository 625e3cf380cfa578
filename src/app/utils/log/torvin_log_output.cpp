#include "utils/log/torvin_log_output.h"

#include <QDateTime>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include "platform/seam/files.h"
#include "platform/seam/main_log_day.h"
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
    log_testing::current::withConsoleSink([&](const log_testing::ConsoleSink& sink) {
        if (!sink) return;
        std::lock_guard lock(consoleMutex());
        while (!lines.empty()) {
            const std::size_t feed = lines.find('\n');
            const std::string_view line = lines.substr(0, feed);
            sink(QString::fromUtf8(line.data(), qsizetype(line.size())));
            if (feed == std::string_view::npos) break;
            lines.remove_prefix(feed + 1);
        }
    });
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
    // The held appending handle, the file it is open on and that file's folder and day.
    platform::Handle held = platform::kINVALID_FILE_HANDLE;
    QString heldPath;
    QString heldFolder;
    QDate heldDay;
    // When the held file was last seen to exist: the second of the log clock and the flush
    // count at that moment.
    qint64 checkedSecond = 0;
    unsigned checkedFlush = 0;
    // This batch's lines for the file and how many records they hold: while the worker's
    // records follow one another in the batch, only where they lie in it (`pendingRun`);
    // once another worker's record came between, their file form in `pending`.
    std::string_view pendingRun;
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

bool writeAll(platform::FilesApi& files, platform::Handle file, std::string_view bytes) {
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
    s.heldFolder.clear();
    s.heldDay = QDate();
}

// How many flushes have ended; read and changed by the holder of the writer's batch lock only.
unsigned gFlushes = 0;

// Appends file lines to the worker's file of the day in `folder`. Failures leave the lines
// out of the file and are not reported.
void writeLines(State& s, const QString& folder, std::string_view bytes) {
    s.lastFolder = folder;
    platform::FilesApi& files = log_testing::current::files();

    // The file is dated at the moment of writing.
    const qint64 now = log_detail::nowMsecs();
    const qint64 second = now >= 0 ? now / 1000 : -((999 - now) / 1000);
    const QDate day = localMoment(now).date;

    // The held handle is kept while the day and the folder stay: its path is not made and
    // looked up again for every batch. That the file is still there (someone may have removed
    // it, and writes to a removed file do not fail) is checked once per second of the clock
    // and at the first write after a flush, so a removed file is made again. A handle on
    // another file (a new day, another folder) is replaced, and the one it replaces is closed.
    // The held file still being there answers for its folder too.
    bool heldFits =
        s.held != platform::kINVALID_FILE_HANDLE && s.heldDay == day && s.heldFolder == folder;
    if (heldFits && (s.checkedSecond != second || s.checkedFlush != gFlushes)) {
        heldFits = files.getFileAttributesW(u16(s.heldPath)) != platform::kINVALID_FILE_ATTRIBUTES;
        s.checkedSecond = second;
        s.checkedFlush = gFlushes;
    }
    if (!heldFits) {
        closeHeld(files, s);
        if (!ensureFolder(files, folder)) return;
        const QString path = TorvinLogOutput::_getFileLogPath(folder, day, s.worker, s.suffix);
        const platform::Handle file = openForAppend(files, path);
        if (file == platform::kINVALID_FILE_HANDLE) return;
        s.held = file;
        s.heldPath = path;
        s.heldFolder = folder;
        s.heldDay = day;
        s.checkedSecond = second;
        s.checkedFlush = gFlushes;
        // The main worker's file is the one a crash report attaches: its day is told here,
        // where it is known, so the crash path need not read the clock.
        if (s.worker == u"main" && s.suffix == u".log")
            platform::announceMainLogDay(day.year(), day.month(), day.day());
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

// The queue's lock. It is held only to copy a record in or to swap the queue, so a waiter
// spins briefly (then yields) instead of sleeping: a sleeping lock costs each logging call a
// system call whenever it meets the writer at the queue.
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

// Queued records: their lines one after the other in one buffer, and where each begins.
struct Queued {
    struct Record {
        State* state;
        std::size_t begin;
        std::size_t size;
        bool console;                        // printed by the writer (no test sink had it)
        std::shared_ptr<PendingLines> rest;  // lines that follow once rendered
    };
    std::string bytes;
    std::vector<Record> records;
    // States whose logger went: they live until the records queued before are written.
    std::vector<std::shared_ptr<State>> released;

    bool empty() const { return records.empty() && released.empty(); }
    void clear() {
        bytes.clear();
        records.clear();
        released.clear();
    }
};

// The one writer thread of the process with its locked queue. Whoever writes holds the
// batch lock, so a flush can write what is queued on its own thread: it then does not depend on
// the writer thread still running, which a process exit does not promise (a library's exit
// handlers may run after the other threads are gone).
//
// A caller copies its record's lines into the queue and goes: nothing is allocated per record
// once the queue's buffers have grown to a burst, and the caller wakes the writer only when it
// sleeps. After each batch the writer dozes for a moment that callers do not cut short (unless
// the queue grows large), so a stream of records is written in batches of that moment's worth
// and the callers make no system call for it.
class LogFileWriter {
public:
    static LogFileWriter& instance() {
        // Never destroyed: the thread may still be waiting on the queue while the process
        // ends, and records logged during exit must find it.
        static LogFileWriter* w = new LogFileWriter;
        return *w;
    }

    void enqueue(State* state, std::string_view lines, bool console,
                 std::shared_ptr<PendingLines> rest = nullptr) {
        bool wake;
        {
            std::lock_guard lock(_queueMutex);
            const std::size_t begin = _queue.bytes.size();
            _queue.bytes.append(lines);
            _queue.records.push_back(
                Queued::Record{state, begin, lines.size(), console, std::move(rest)});
            wake = _writer == Writer::sleeping ||
                   (_writer == Writer::dozing && _queue.bytes.size() >= kWakeBytes);
            if (wake) _writer = Writer::busy;
        }
        if (wake) _wake.notify_one();
        // Once the writer thread has ended, whoever hands a record over writes it.
        if (_ended.load(std::memory_order_acquire)) flush(std::chrono::seconds(10));
    }

    // Writes out what is queued and ends the writer thread, joined here; records handed over
    // later are written on the thread that hands them over. Run by the process's exit. On
    // Windows the library's exit handlers run once the process's other threads are gone: the
    // join then finds the writer ended. A forked child has no writer thread to end.
    void end() {
        if (isWriterThread()) return;
        {
            std::lock_guard lock(_queueMutex);
            if (_ending) return;
            _ending = true;
            _writer = Writer::busy;
        }
        _wake.notify_one();
        if (!_forkedChild) _thread.join();
        _ended.store(true, std::memory_order_release);
        // What came in while the writer made its last batch.
        flush(std::chrono::seconds(10));
    }

    // How many writer threads have ended (for tests).
    static inline std::atomic<int> gWritersEnded{0};

    // A worker's state outlives its logger until the records queued before are written: the
    // records point at it without owning it, and the queue holds it until they are written.
    void release(std::shared_ptr<State> state) {
        std::lock_guard lock(_queueMutex);
        _queue.released.push_back(std::move(state));
    }

    bool isWriterThread() const { return std::this_thread::get_id() == _threadId.load(); }

    // Writes everything queued so far on the calling thread, after any batch the writer
    // thread is busy with. False when the writer's batch did not end within the time-out.
    bool flush(std::chrono::milliseconds timeout) {
        if (isWriterThread()) return false;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        if (!takeBatch(timeout)) return false;
        writeQueued(deadline);
        ++gFlushes;
        releaseBatch();
        return true;
    }

private:
    // How long the writer waits for a record's lines that are still being rendered.
    static constexpr auto kRestWait = std::chrono::seconds(10);
    // The moment the writer waits after a batch for more records to gather.
    static constexpr auto kDoze = std::chrono::milliseconds(2);
    // A queue this large wakes a dozing writer.
    static constexpr std::size_t kWakeBytes = std::size_t(1) << 18;

    enum class Writer { busy, dozing, sleeping };

    LogFileWriter() {
        _queue.bytes.reserve(std::size_t(1) << 16);
        _queue.records.reserve(1024);
        _thread = std::thread([this] {
#if defined(__linux__)
            // The system's name of the thread, as profilers and debuggers show it.
            pthread_setname_np(pthread_self(), "log writer");
#endif
            run();
            gWritersEnded.fetch_add(1, std::memory_order_acq_rel);
        });
        _threadId = _thread.get_id();
        // A normal process exit writes out what is still queued and ends the writer.
        std::atexit([] {
            TorvinLogOutput::flushAll(std::chrono::seconds(2));
            TorvinLogOutput::endWriter();
        });
#if !defined(_WIN32)
        // A forked child has no writer thread: it must not inherit the queue lock or a batch
        // that the writer held at the fork, or its first record would wait for ever. The fork
        // waits for the writer's batch to end and holds the queue while it copies the process.
        gForkWriter = this;
        pthread_atfork([] { gForkWriter->forkPrepare(); }, [] { gForkWriter->forkParent(); },
                       [] { gForkWriter->forkChild(); });
#endif
    }

    // The batch mutex is held across the fork too: the writer may be inside takeBatch for an
    // instant, and a child must not inherit it locked.
    void forkPrepare() {
        takeBatch(std::chrono::milliseconds::max());
        _queueMutex.lock();
        _batchMutex.lock();
    }
    void forkParent() {
        _batchMutex.unlock();
        _queueMutex.unlock();
        releaseBatch();
    }
    void forkChild() {
        _forkedChild = true;
        _batchBusy = false;
        _batchMutex.unlock();
        _queueMutex.unlock();
    }
    static inline LogFileWriter* gForkWriter = nullptr;

    void run() {
        for (;;) {
            {
                std::unique_lock lock(_queueMutex);
                _writer = Writer::dozing;
                _wake.wait_for(lock, kDoze, [&] { return _writer == Writer::busy; });
                if (_queue.empty() && !_ending) {
                    _writer = Writer::sleeping;
                    _wake.wait(lock, [&] { return _writer == Writer::busy; });
                }
                _writer = Writer::busy;
            }
            takeBatch(std::chrono::milliseconds::max());
            writeQueued(std::chrono::steady_clock::now() + kRestWait);
            releaseBatch();
            std::lock_guard lock(_queueMutex);
            if (_ending) return;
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
    void writeQueued(std::chrono::steady_clock::time_point restDeadline) {
        {
            std::lock_guard lock(_queueMutex);
            std::swap(_batch, _queue);
        }
        if (_batch.empty()) return;
        joinRests(restDeadline);
        const std::string_view bytes = _batch.bytes;
        const auto linesOf = [&](const Queued::Record& r) { return bytes.substr(r.begin, r.size); };

        const bool allConsole = std::all_of(_batch.records.begin(), _batch.records.end(),
                                            [](const Queued::Record& r) { return r.console; });
        if (allConsole) {
            printToStream(bytes);
        } else {
            _console.clear();
            for (const Queued::Record& r : _batch.records)
                if (r.console) _console += linesOf(r);
            printToStream(_console);
        }

        _dirty.clear();
        for (const Queued::Record& r : _batch.records) {
            State& s = *r.state;
            // Nothing thrown by a lookup or a write may leave the writer: the record is on the
            // console already, and the next one is tried again.
            guarded(s, 1, [&] {
                if (hasSupportFolder(s)) {
                    // A folder hook changed within the batch: what went before goes first.
                    if (s.pendingRecords > 0 && s.pendingFolder != *s.supportFolder)
                        writePending(s);
                    if (s.pendingRecords == 0 &&
                        std::find(_dirty.begin(), _dirty.end(), r.state) == _dirty.end())
                        _dirty.push_back(r.state);
                    if (s.pendingRecords == 0) s.pendingFolder = *s.supportFolder;
                    addPending(s, linesOf(r));
                } else {
                    _single.clear();
                    XLogPrinter::stripColours(_single, linesOf(r));
                    writeLines(s, TorvinLogOutput::ownDataLogFolder(), _single);
                }
            });
        }
        for (State* state : _dirty) writePending(*state);
        _dirty.clear();
        // Keep the buffers of a burst, not of the largest burst ever.
        constexpr std::size_t kKept = std::size_t(1) << 20;
        if (_batch.bytes.capacity() > kKept) std::string().swap(_batch.bytes);
        if (_batch.records.capacity() > kKept / 64)
            std::vector<Queued::Record>().swap(_batch.records);
        if (_console.capacity() > kKept) std::string().swap(_console);
        _batch.clear();
    }

    // The lines rendered later go right after their records' other lines; a test's sink,
    // which had those at the call, gets them now.
    void joinRests(std::chrono::steady_clock::time_point deadline) {
        if (std::none_of(_batch.records.begin(), _batch.records.end(),
                         [](const Queued::Record& r) { return r.rest != nullptr; }))
            return;
        _joined.clear();
        for (Queued::Record& r : _batch.records) {
            const std::size_t begin = _joined.size();
            _joined.append(_batch.bytes, r.begin, r.size);
            if (r.rest) {
                const std::string rest = r.rest->waitUntil(deadline);
                if (!r.console) printToSink(rest);
                _joined += rest;
                r.rest.reset();
            }
            r.begin = begin;
            r.size = _joined.size() - begin;
        }
        std::swap(_batch.bytes, _joined);
        if (_joined.capacity() > (std::size_t(1) << 20)) std::string().swap(_joined);
    }

    // A record's lines join the worker's pending ones: a record right after the worker's
    // previous one in the batch only widens the run.
    static void addPending(State& s, std::string_view lines) {
        if (s.pendingRecords == 0) {
            s.pendingRun = lines;
        } else if (!s.pendingRun.empty() &&
                   s.pendingRun.data() + s.pendingRun.size() == lines.data()) {
            s.pendingRun =
                std::string_view(s.pendingRun.data(), s.pendingRun.size() + lines.size());
        } else {
            if (!s.pendingRun.empty()) XLogPrinter::stripColours(s.pending, s.pendingRun);
            s.pendingRun = {};
            XLogPrinter::stripColours(s.pending, lines);
        }
        ++s.pendingRecords;
    }

    // Writes the worker's pending lines. A run without colour sequences goes out straight from
    // the batch, without a copy.
    static void writePending(State& s) {
        if (s.pendingRecords == 0) return;
        std::string_view bytes = s.pending;
        if (!s.pendingRun.empty()) {
            if (std::memchr(s.pendingRun.data(), '\x1B', s.pendingRun.size())) {
                XLogPrinter::stripColours(s.pending, s.pendingRun);
                bytes = s.pending;
            } else {
                bytes = s.pendingRun;
            }
            s.pendingRun = {};
        }
        guarded(s, s.pendingRecords, [&] { writeLines(s, s.pendingFolder, bytes); });
        if (s.pending.capacity() > (std::size_t(1) << 20)) std::string().swap(s.pending);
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
    Writer _writer = Writer::busy;
    Queued _queue;
    std::atomic<std::thread::id> _threadId;
    // Joined by end(), at the process's exit. In a forked child it names the parent's
    // thread and is left alone.
    std::thread _thread;
    bool _ending = false;  // under the queue lock
    std::atomic<bool> _ended{false};
    bool _forkedChild = false;
    // Batch lock holder only.
    Queued _batch;
    std::vector<State*> _dirty;
    std::string _console;
    std::string _single;
    std::string _joined;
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

void PendingLines::set(std::string lines) {
    {
        std::lock_guard lock(_mutex);
        if (_lines) return;
        _lines = std::move(lines);
    }
    _set.notify_all();
}

std::string PendingLines::waitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(_mutex);
    _set.wait_until(lock, deadline, [this] { return _lines.has_value(); });
    return _lines ? *_lines : _fallback;
}

void TorvinLogOutput::output(std::string& lines) { output(lines, nullptr); }

void TorvinLogOutput::output(std::string& lines, std::shared_ptr<PendingLines> rest) {
    const bool sink = log_testing::current::hasConsoleSink();
    if (sink) printToSink(lines);
    LogFileWriter& writer = LogFileWriter::instance();
    // A record logged by the writer itself (say, by the folder lookup) goes to the console
    // only: writing it would look the folder up again and could log without end.
    if (writer.isWriterThread()) {
        if (rest) {
            std::string more =
                rest->waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(10));
            if (sink) printToSink(more);
            lines += more;
        }
        if (!sink) printToStream(lines);
        lines.clear();
        return;
    }
    writer.enqueue(_state.get(), lines, !sink, std::move(rest));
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

void TorvinLogOutput::endWriter() { LogFileWriter::instance().end(); }

int log_testing::writerThreadsEnded() {
    return LogFileWriter::gWritersEnded.load(std::memory_order_acquire);
}

bool TorvinLogOutput::flushAll(std::chrono::milliseconds timeout) {
    const bool written = LogFileWriter::instance().flush(timeout);
    std::lock_guard lock(consoleMutex());
    std::fflush(log_testing::current::consoleStream());
    return written;
}

}  // namespace tavrel
