#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <source_location>

namespace boost::stacktrace {
template <class Allocator>
class basic_stacktrace;
}

namespace tavrel {

// A map message: entries rendered in this order as key=value pairs.
using LogMap = QList<QPair<QString, QVariant>>;

// A record's message: a text, a map, or (for anything else) nothing.
class LogMessage {
public:
    LogMessage() = default;
    LogMessage(const QString& text) : _text(text) {}
    LogMessage(const char* text) : _text(QString::fromUtf8(text)) {}
    LogMessage(LogMap map) : _map(std::move(map)) {}

    const std::optional<QString>& text() const { return _text; }
    const std::optional<LogMap>& map() const { return _map; }

private:
    std::optional<QString> _text;
    std::optional<LogMap> _map;
};

// The error attached to a record: its text form.
class LogError {
public:
    LogError(const QString& text) : _text(text) {}
    LogError(const char* text) : _text(QString::fromUtf8(text)) {}
    LogError(const std::exception& e);
    LogError(const std::exception_ptr& e);
    // A stack trace is not an error: refused with std::invalid_argument
    // ("Error parameter cannot take a StackTrace!").
    template <class A>
    LogError(const boost::stacktrace::basic_stacktrace<A>&) : _text(refuseStackTrace()) {}

    const QString& text() const { return _text; }

private:
    static QString refuseStackTrace();
    QString _text;
};

// The one logging facade: a tag (normally the class name), a level, a message and
// optionally an error. Calls never fail for a file problem.
class TdLog {
public:
    using Loc = std::source_location;

    static void v(const QString& tag, const LogMessage& message, Loc loc = Loc::current());
    static void d(const QString& tag, const LogMessage& message, Loc loc = Loc::current());
    static void d(const QString& tag, const LogMessage& message, const LogError& error,
                  Loc loc = Loc::current());
    static void w(const QString& tag, const LogMessage& message, Loc loc = Loc::current());
    static void w(const QString& tag, const LogMessage& message, const LogError& error,
                  Loc loc = Loc::current());
    static void e(const QString& tag, const LogMessage& message, Loc loc = Loc::current());
    static void e(const QString& tag, const LogMessage& message, const LogError& error,
                  Loc loc = Loc::current());

    // Blocks until every record handed to the file writer so far is written (at most 10 s,
    // so a stuck file system cannot hang the exit) and flushes the console.
    // A normal process exit (return from main, exit()) writes out what is queued through an
    // atexit hook (2 s at most) that the file writer registers at the first record. Paths
    // that end the process without atexit handlers (ExitProcess, _exit, quick_exit, a crash
    // handler) must call flush() themselves first.
    static void flush();
    // As flush(), with the caller's time-out; false when records are still unwritten.
    static bool flushFor(std::chrono::milliseconds timeout);

    // The record's message text: "[LEVEL/tag][worker]: " and the message (a text unchanged,
    // a map as " key=value" pairs with non-numbers in double quotes, anything else nothing).
    static QString _getMessage(const QString& levelName, const QString& tag,
                               const QString& workerName, const LogMessage& message);
};

// Hooks for tests. Each setter replaces the previous hook; an empty function restores the
// real behaviour, and reset() restores all of them. Hooks are process-wide.
namespace log_testing {

// The clock for record times and for dating files. It is called from the logging threads and
// from the file writer thread, so it must be safe to call from any thread.
using Clock = std::function<QDateTime()>;
void setClock(Clock clock);

// Replaces the application-support log folder lookup: answers the native folder, or nullopt
// when it "cannot be had". Setting it (or setLogFolder) makes every worker ask again and
// reopen its file at its next record.
using FolderLookup = std::function<std::optional<QString>()>;
void setLogFolderLookup(FolderLookup lookup);
void setLogFolder(const QString& nativeFolder);

// Receives every console line (colour codes included, no line end) instead of standard output.
// Called under the console lock, in print order.
using ConsoleSink = std::function<void(const QString& line)>;
void setConsoleSink(ConsoleSink sink);

void reset();

}  // namespace log_testing

}  // namespace tavrel
