#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <boost/stacktrace/stacktrace.hpp>
#include <optional>
#include <source_location>
#include <string_view>

namespace tavrel {

enum class LogLevel { trace, debug, warning, error };

// One record as the facade hands it to the printer.
struct LogRecord {
    LogLevel level = LogLevel::debug;
    QString message;                // the facade's formatted text, "[LEVEL/tag][worker]: ..."
    std::optional<QString> error;   // the attached error's text form, when there is one
    QDateTime time;                 // creation time
    std::source_location location;  // the caller
    boost::stacktrace::stacktrace stack{0, 0};  // the caller's stack, captured for errors only
};

// Turns a record into its printed lines: the main line, and for an error the "Msg: " line and
// up to eight stack lines. Colour codes are part of the lines; the file output strips them.
class XLogPrinter {
public:
    static constexpr int kMaxStackLines = 8;

    // Frames whose location starts with `excludePrefix` are dropped like the logging
    // folder's own frames.
    explicit XLogPrinter(QString excludePrefix);

    QStringList log(const LogRecord& record) const;

    static QString levelName(LogLevel level);
    // 256-colour foreground code of the level; nullopt for no colour.
    static std::optional<int> levelColour(LogLevel level);

    // A source file as written in log lines: relative to the app library's source root (or,
    // outside it, to the source tree's root; else the base name), '/' separated, without its
    // extension. Never the build machine's absolute path.
    static QString sourcePath(std::string_view file);

    // "(path:line:column)" of the caller; empty when the location names no file.
    static QString formatMethodStackTrace(const std::source_location& location);

    // The stack rendered one frame a line in the frame form "#N   function (location)",
    // with the logging code's own frames dropped and the rest renumbered from 0, at most
    // kMaxStackLines lines.
    QStringList formatStackTrace(const boost::stacktrace::stacktrace& stack) const;

    // The frame filter on already rendered lines: drops empty lines and frame-form lines
    // whose location lies in the logging folder or under the exclusion prefix.
    bool keepFrameLine(const QString& line) const;

private:
    QString _excludePrefix;
};

}  // namespace tavrel
