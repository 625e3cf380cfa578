#pragma once

#include <QDate>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tavrel {

// Lines of a record that another thread renders later: an error record's stack lines, which
// the symboliser looks up while the caller goes on. Safe from any thread.
class PendingLines {
public:
    // What is written when the lines do not come in time (the frames' bare addresses).
    explicit PendingLines(std::string fallback) : _fallback(std::move(fallback)) {}
    // The first call gives the lines; later calls do nothing.
    void set(std::string lines);
    // The lines once set, or the fallback when they are not set by `deadline`.
    std::string waitUntil(std::chrono::steady_clock::time_point deadline);

private:
    std::mutex _mutex;
    std::condition_variable _set;
    std::optional<std::string> _lines;
    std::string _fallback;
};

// The console and file output of one worker's logger.
//
// The caller hands over a record's lines, already formatted, and returns at once: the one
// log writer of the process prints them to the console and appends them to the worker's file
// of the day, in the order they were handed over by every worker. (A test's console sink is
// the exception: it gets the lines on the calling thread, before the call returns.) The
// writer dates the file at the moment it writes. File problems never reach the caller: the
// lines are then simply not in a file; anything thrown while writing leaves the record on
// the console with one error line after it.
//
// Every file operation goes through the file layer. Each worker's output holds one appending
// handle, reopened when the day's file changes or disappears (the handle it replaces is
// closed) and closed when the worker's logger goes. Since one writer appends every line, a
// batch of a worker's lines goes out in one write and lines never mix.
class TorvinLogOutput {
public:
    // `fileSuffix` ends every file name (".log"). The console's colour sequences are removed
    // from every line before it goes to a file.
    TorvinLogOutput(QString workerName, QString fileSuffix);
    ~TorvinLogOutput();
    TorvinLogOutput(const TorvinLogOutput&) = delete;
    TorvinLogOutput& operator=(const TorvinLogOutput&) = delete;

    const QString& workerName() const;

    // Hands over the lines of one record: UTF-8, in their console form, each ended by a line
    // feed. Never waits for a file: the lines are copied into the writer's queue. `lines`
    // comes back empty, with its room kept for the caller's next record.
    void output(std::string& lines);
    // The same for a record whose last lines come later (`rest`): the writer waits for them
    // and writes them right after `lines`, before any later record. A test's console sink
    // gets `lines` at once and `rest` when the writer writes it.
    void output(std::string& lines, std::shared_ptr<PendingLines> rest);

    // "<folder>/<y>-<m>-<d>.<worker><suffix>" without leading zeros; without a worker name
    // the name and its point are left out.
    static QString _getFileLogPath(const QString& folder, const QDate& date,
                                   const QString& workerName, const QString& fileSuffix);

    // The log folder in the application-support folder, as a Windows-form text: that folder
    // with "\log" appended. nullopt when the folder cannot be had. This is the one place that
    // knows where logs live.
    static std::optional<QString> supportLogFolder();
    // The fallback: the folder "log" of the own data folder, as a Windows-form text.
    static QString ownDataLogFolder();

    // Writes out every record handed over so far (on the calling thread, once the writer
    // thread's current batch is done) and flushes the console stream; false when that batch
    // did not end within the time-out.
    static bool flushAll(std::chrono::milliseconds timeout);
    // Writes out what is queued and ends the writer thread, joined before this returns; a
    // record handed over later is written on the thread that hands it over. The process's
    // exit runs it after flushAll.
    static void endWriter();

    struct State;

private:
    std::shared_ptr<State> _state;
};

namespace log_detail {
// The logging clock in milliseconds since the epoch (the test clock when one is set). Safe
// from any thread.
qint64 nowMsecs();
}  // namespace log_detail

}  // namespace tavrel
