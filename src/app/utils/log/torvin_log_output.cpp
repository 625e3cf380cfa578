#include "utils/log/torvin_log_output.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "utils/app_paths.h"
#include "utils/log/xlog.h"
#include "utils/log/xlogger_printer.h"
#include "utils/windows_utils.h"

namespace tavrel {

// ---------------------------------------------------------------------------------------------
// Test hooks

namespace {

struct Hooks {
    std::mutex mutex;
    log_testing::Clock clock;
    log_testing::FolderLookup folderLookup;
    log_testing::ConsoleSink consoleSink;
    // Bumped by every hook change so each worker asks for its folder again.
    std::atomic<unsigned> generation{0};
    std::atomic<bool> hasClock{false};
};

Hooks& hooks() {
    static Hooks* h = new Hooks;  // never destroyed: records may still come in at exit
    return *h;
}

std::mutex& consoleMutex() {
    static auto* m = new std::mutex;
    return *m;
}

// Prints one record's lines together, so records of two threads do not mix on the console.
void printConsoleLines(const QStringList& lines) {
    std::lock_guard lock(consoleMutex());
    log_testing::ConsoleSink sink;
    {
        std::lock_guard h(hooks().mutex);
        sink = hooks().consoleSink;
    }
    if (sink) {
        for (const QString& line : lines) sink(line);
        return;
    }
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += line.toUtf8();
        bytes += '\n';
    }
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
}

}  // namespace

namespace log_detail {
QDateTime now() {
    if (hooks().hasClock.load(std::memory_order_acquire)) {
        log_testing::Clock clock;
        {
            std::lock_guard lock(hooks().mutex);
            clock = hooks().clock;
        }
        if (clock) return clock();
    }
    return QDateTime::currentDateTime();
}
}  // namespace log_detail

namespace log_testing {
void setClock(Clock clock) {
    std::lock_guard lock(hooks().mutex);
    hooks().hasClock = bool(clock);
    hooks().clock = std::move(clock);
}
void setLogFolderLookup(FolderLookup lookup) {
    std::lock_guard lock(hooks().mutex);
    hooks().folderLookup = std::move(lookup);
    ++hooks().generation;
}
void setLogFolder(const QString& nativeFolder) {
    setLogFolderLookup([nativeFolder]() -> std::optional<QString> { return nativeFolder; });
}
void setConsoleSink(ConsoleSink sink) {
    std::lock_guard lock(hooks().mutex);
    hooks().consoleSink = std::move(sink);
}
void reset() {
    setClock({});
    setLogFolderLookup({});
    setConsoleSink({});
}
}  // namespace log_testing

// ---------------------------------------------------------------------------------------------
// Per-worker state. After construction only the holder of the writer's batch lock (the writer
// thread or a flush) reads or changes it.

struct TorvinLogOutput::State {
    QString worker;
    bool mainIsolate = false;
    QString suffix;
    QRegularExpression escape;

    // The application-support log folder once found, and the hook generation it belongs to.
    std::optional<QString> supportFolder;
    unsigned supportGeneration = 0;
    // The folder of the latest record.
    QString lastFolder;
    // UI thread only: the held appending writer and the file it is open on.
    std::unique_ptr<QFile> held;
    QString heldPath;
};

namespace {

using State = TorvinLogOutput::State;

// The log folder for the next record: the application-support one (asked until found, then
// remembered), else the own data folder's one.
std::optional<QString> logFolderFor(State& s) {
    const unsigned generation = hooks().generation.load();
    if (s.supportFolder && s.supportGeneration != generation) s.supportFolder.reset();
    if (!s.supportFolder) {
        log_testing::FolderLookup lookup;
        {
            std::lock_guard lock(hooks().mutex);
            lookup = hooks().folderLookup;
        }
        s.supportFolder = lookup ? lookup() : TorvinLogOutput::supportLogFolder();
        s.supportGeneration = generation;
    }
    if (s.supportFolder) return s.supportFolder;
    return TorvinLogOutput::ownDataLogFolder();
}

QString stripped(const State& s, const QString& line) {
    if (!line.contains(QLatin1Char('\x1B'))) return line;
    QString text = line;
    text.remove(s.escape);
    return text;
}

void closeHeld(State& s) {
    if (s.held) s.held->close();
    s.held.reset();
    s.heldPath.clear();
}

// Writes one record's lines. Returns true when the held writer took data that is not yet
// flushed to the system.
bool writeRecord(State& s, const QStringList& lines) {
    const std::optional<QString> folder = logFolderFor(s);
    if (!folder) return false;
    s.lastFolder = *folder;

    // The file is dated at the moment of writing.
    const QDate day = log_detail::now().toLocalTime().date();
    const QString path = TorvinLogOutput::_getFileLogPath(*folder, day, s.worker, s.suffix);

    // The held writer's file still being there answers for its folder too.
    const bool heldFits = s.mainIsolate && s.held && s.heldPath == path && QFileInfo::exists(path);
    if (!heldFits && !QFileInfo(*folder).isDir() && !QDir().mkpath(*folder)) return false;

    if (s.mainIsolate) {
        // A held writer on another file (a new day, another folder) or on a file that was
        // removed is replaced, and the one it replaces is closed.
        if (!heldFits) {
            closeHeld(s);
            auto file = std::make_unique<QFile>(path);
            if (!file->open(QIODevice::WriteOnly | QIODevice::Append)) return false;
            s.held = std::move(file);
            s.heldPath = path;
        }
        QByteArray bytes;
        for (const QString& line : lines) {
            bytes += stripped(s, line).toUtf8();
            bytes += '\n';
        }
        if (s.held->write(bytes) != bytes.size()) {
            closeHeld(s);
            return false;
        }
        return true;
    }

    // A background worker: one append per line, the line and its line feed in one write so
    // that no other append lands inside a line.
    for (const QString& line : lines) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
        QByteArray bytes = stripped(s, line).toUtf8();
        bytes += '\n';
        if (file.write(bytes) != bytes.size()) return false;
    }
    return false;
}

// One error line on the console for a record that could not be written because something
// threw: the time of the report, in the error level's colour.
void reportUnwritten(const State& s, const QString& reason) {
    static const XLogPrinter printer{QString()};
    LogRecord r;
    r.level = LogLevel::error;
    r.message = QStringLiteral("[ERROR/TorvinLogOutput][") + s.worker +
                QStringLiteral("]: the record was not written to a file: ") + reason;
    r.time = log_detail::now();
    printConsoleLines(printer.log(r));
}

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

    void enqueue(std::shared_ptr<State> state, QStringList lines) {
        bool wasEmpty;
        {
            std::lock_guard lock(_queueMutex);
            wasEmpty = _queue.empty();
            _queue.push_back(Job{std::move(state), std::move(lines)});
        }
        // The writer only sleeps on an empty queue; a longer one is already on its way.
        if (wasEmpty) _wake.notify_one();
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
        std::shared_ptr<State> state;
        QStringList lines;
    };

    LogFileWriter() {
        std::thread t([this] { run(); });
        _threadId = t.get_id();
        t.detach();
        // A normal process exit writes out what is still queued.
        std::atexit([] { TdLog::flushFor(std::chrono::seconds(2)); });
    }

    void run() {
        for (;;) {
            {
                std::unique_lock lock(_queueMutex);
                _wake.wait(lock, [&] { return !_queue.empty(); });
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

    // Called with the batch lock held.
    void writeQueued() {
        std::deque<Job> jobs;
        {
            std::lock_guard lock(_queueMutex);
            jobs.swap(_queue);
        }
        std::vector<State*> dirty;
        for (Job& job : jobs) {
            State& s = *job.state;
            bool held = false;
            // Nothing thrown by a lookup or a write may leave the writer: the record is on the
            // console already, and the next one is tried again.
            try {
                held = writeRecord(s, job.lines);
            } catch (const std::exception& e) {
                reportUnwritten(s, QString::fromUtf8(e.what()));
            } catch (...) {
                reportUnwritten(s, QStringLiteral("unknown error"));
            }
            if (held && std::find(dirty.begin(), dirty.end(), &s) == dirty.end())
                dirty.push_back(&s);
        }
        // The jobs keep every dirty state alive until here.
        for (State* s : dirty)
            if (s->held) s->held->flush();
    }

    std::mutex _batchMutex;
    std::condition_variable _batchFree;
    bool _batchBusy = false;
    std::mutex _queueMutex;
    std::condition_variable _wake;
    std::deque<Job> _queue;
    std::atomic<std::thread::id> _threadId;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

TorvinLogOutput::TorvinLogOutput(QString workerName, bool mainIsolate, QString fileSuffix,
                                 QString escapePattern)
    : _state(std::make_shared<State>()) {
    _state->worker = std::move(workerName);
    _state->mainIsolate = mainIsolate;
    _state->suffix = std::move(fileSuffix);
    _state->escape = QRegularExpression(escapePattern);
}

TorvinLogOutput::~TorvinLogOutput() = default;

const QString& TorvinLogOutput::workerName() const { return _state->worker; }

void TorvinLogOutput::output(const QStringList& lines) {
    printConsoleLines(lines);
    LogFileWriter& writer = LogFileWriter::instance();
    // A record logged by the writer itself (say, by the folder lookup) goes to the console
    // only: writing it would look the folder up again and could log without end.
    if (writer.isWriterThread()) return;
    writer.enqueue(_state, lines);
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
    return nativePath(*support + QStringLiteral("\\log"));
}

std::optional<QString> TorvinLogOutput::ownDataLogFolder() {
    // A failed Documents lookup gives a text that is no path ("error code 0x..."), which the
    // mapping refuses: the record then stays on the console.
    return nativePath(WindowsUtils::getOwnDataDir(QStringLiteral("log")));
}

bool TorvinLogOutput::flushAll(std::chrono::milliseconds timeout) {
    return LogFileWriter::instance().flush(timeout);
}

}  // namespace tavrel
