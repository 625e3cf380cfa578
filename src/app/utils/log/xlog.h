#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <source_location>

// The test hooks, for the tests that set them through this header.
#include "utils/log/log_testing.h"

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

}  // namespace tavrel
