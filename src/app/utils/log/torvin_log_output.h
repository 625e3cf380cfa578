#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

namespace tavrel {

// The console and file output of one worker's logger.
//
// Lines are printed to the console at once, on the calling thread. The file output is handed
// to the one log writer of the process, which writes every worker's records in the order they
// were handed over (so appends to one file are serialised) and dates the file at the moment it
// writes. The writer is a thread of its own; a flush writes what is queued on its caller. File
// problems never reach the caller: the lines are then simply not in a file.
//
// On the UI thread the output holds one appending writer, reopened when the day's file
// changes or disappears (the writer it replaces is closed). On a background worker each line
// is one separate append of the worker's file.
class TorvinLogOutput {
public:
    // `fileSuffix` ends every file name (".log"); `escapePattern` matches what is stripped from
    // each line before it goes to a file (the console's colour sequences).
    TorvinLogOutput(QString workerName, bool mainIsolate, QString fileSuffix,
                    QString escapePattern);
    ~TorvinLogOutput();
    TorvinLogOutput(const TorvinLogOutput&) = delete;
    TorvinLogOutput& operator=(const TorvinLogOutput&) = delete;

    const QString& workerName() const;

    // Prints the lines of one record and starts their file output without waiting for it.
    void output(const QStringList& lines);

    // "<folder>/<y>-<m>-<d>.<worker><suffix>" without leading zeros; without a worker name
    // the name and its point are left out.
    static QString _getFileLogPath(const QString& folder, const QDate& date,
                                   const QString& workerName, const QString& fileSuffix);

    // Native path of the log folder in the application-support folder: its Windows-form path
    // with "\log" appended, mapped to this machine. nullopt when the folder cannot be had.
    // This is the one place that knows where logs live.
    static std::optional<QString> supportLogFolder();
    // Native path of the fallback: the folder "log" of the own data folder. nullopt until the
    // own data folder can be looked up; no file is written then.
    static std::optional<QString> ownDataLogFolder();

    // Writes out every record handed over so far (on the calling thread, once the writer
    // thread's current batch is done); false when that batch did not end within the time-out.
    static bool flushAll(std::chrono::milliseconds timeout);

    struct State;

private:
    std::shared_ptr<State> _state;
};

namespace log_detail {
// The logging clock (the test clock when one is set). Safe from any thread.
QDateTime now();
}  // namespace log_detail

}  // namespace tavrel
