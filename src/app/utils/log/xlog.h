#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <exception>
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

    // Blocks until every record handed to the file writer so far is on disk.
    static void flush();
};

}  // namespace tavrel
