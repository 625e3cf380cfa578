#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <boost/stacktrace/stacktrace.hpp>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

enum class LogLevel { trace, debug, warning, error };

// A moment in local time, as log lines and file names show it.
struct LocalMoment {
    QDate date;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int msec = 0;
};

// The local time of a moment given in milliseconds since the epoch. The conversion to local
// time runs once per second on each thread (it may read the zone data); the moments within
// that second reuse it.
LocalMoment localMoment(qint64 msecsSinceEpoch);

// One record as the facade hands it to the printer.
struct LogRecord {
    LogLevel level = LogLevel::debug;
    QString message;                // the facade's formatted text, "[LEVEL/tag][worker]: ..."
    std::optional<QString> error;   // the attached error's text form, when there is one
    QDateTime time;                 // creation time
    std::source_location location;  // the caller
    boost::stacktrace::stacktrace stack{0, 0};  // the caller's stack, captured for errors only
};

// A piece of a record's main line: a UTF-16 text, or a text already in UTF-8 (a worker's
// name encoded once, a fixed head), which is copied as it is.
class LinePart {
public:
    LinePart(QStringView text) : _data(text.utf16()), _size(std::size_t(text.size())) {}
    LinePart(const QString& text) : LinePart(QStringView(text)) {}
    static LinePart utf8(std::string_view bytes) { return LinePart(bytes); }

    bool isUtf8() const { return _utf8; }
    QStringView text() const {
        return QStringView(static_cast<const char16_t*>(_data), qsizetype(_size));
    }
    std::string_view bytes() const { return {static_cast<const char*>(_data), _size}; }
    // The most bytes the piece can take in UTF-8 (three per UTF-16 unit).
    std::size_t maxBytes() const { return _utf8 ? _size : 3 * _size; }

private:
    explicit LinePart(std::string_view bytes)
        : _data(bytes.data()), _size(bytes.size()), _utf8(true) {}
    const void* _data;
    std::size_t _size;
    bool _utf8 = false;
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

    // The same lines written straight into `out` as UTF-8, each ended by a line feed: the
    // main line of a record made at `msecs` whose message is the concatenation of
    // `messageParts` (a line feed in any of them breaks the message's line), then, with an error,
    // its error and stack lines. This is the form the console shows; stripColours() gives the
    // file's.
    void appendLines(std::string& out, LogLevel level, qint64 msecs,
                     std::initializer_list<LinePart> messageParts,
                     const std::source_location& location, const QString* error = nullptr,
                     const boost::stacktrace::stacktrace* stack = nullptr) const;

    // Appends `text` without the console's colour sequences (escape, "[", digits and
    // semicolons, one letter).
    static void stripColours(std::string& out, std::string_view text);

    static void appendUtf8(std::string& out, QStringView text);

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
    QStringList formatStackFrames(const std::vector<boost::stacktrace::frame>& frames) const;
    // The stack lines of a record of `level` whose frames are given by their addresses, in
    // the console form appendLines writes them (looks the symbols up: slow the first time).
    void appendStackLines(std::string& out, LogLevel level,
                          const std::vector<std::uintptr_t>& addresses) const;

    // The frame filter on already rendered lines: drops empty lines and frame-form lines
    // whose location lies in the logging folder or under the exclusion prefix.
    bool keepFrameLine(const QString& line) const;

private:
    QString _excludePrefix;
};

}  // namespace tavrel
