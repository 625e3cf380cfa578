#include "utils/log/xlog.h"

#include <boost/stacktrace.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "utils/async/isolate.h"
#include "utils/log/torvin_log_output.h"
#include "utils/log/xlogger_printer.h"
#include "utils/number_text.h"
#include "utils/stack_text.h"

namespace tavrel {

LogError::LogError(const std::exception& e) : _text(QString::fromUtf8(e.what())) {}
LogError::LogError(const std::exception_ptr& e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        _text = QString::fromUtf8(ex.what());
    } catch (...) {
        _text = QStringLiteral("unknown error");
    }
}
QString LogError::refuseStackTrace() {
    throw std::invalid_argument("Error parameter cannot take a StackTrace!");
}

// The level filter of every worker's logger. Its threshold lies below the trace level, so
// every record of the four levels passes.
class TorvinLogFilter {
public:
    bool shouldLog(LogLevel level) const { return static_cast<int>(level) > kThreshold; }

private:
    static constexpr int kThreshold = static_cast<int>(LogLevel::trace) - 1;
};

namespace {

// Frames captured for an error record; the logging code's own frames are skipped at capture
// and filtered out by the printer, so the deepest ones are kept only as a margin.
constexpr std::size_t kStackDepth = 32;

// The logger of one worker (the UI thread or a background worker, on any platform): filter,
// printer and output, in that order.
struct WorkerLogger {
    explicit WorkerLogger(const QString& worker)
        : printer(QStringLiteral("utils/log/xlog")), output(worker, QStringLiteral(".log")) {
        headTail = "][";
        XLogPrinter::appendUtf8(headTail, worker);
        headTail += "]: ";
    }

    TorvinLogFilter filter;
    XLogPrinter printer;
    TorvinLogOutput output;
    // The head's text after the tag, "][<worker>]: ", in UTF-8 once for every record.
    std::string headTail;
};

// Each worker has its own logger, made at its first record. A thread that takes on another
// worker's name is another worker.
WorkerLogger& winLogger(const QString& worker) {
    thread_local std::unique_ptr<WorkerLogger> logger;
    if (!logger || logger->output.workerName() != worker)
        logger = std::make_unique<WorkerLogger>(worker);
    return *logger;
}

template <class Integer>
void appendInteger(std::string& out, Integer value) {
    char buffer[24];
    out.append(buffer,
               std::size_t(std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer));
}

void appendNumber(std::string& out, const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::Double:
        return appendFloat(out, value.toDouble());
    case QMetaType::Float:
        return appendFloat(out, value.toFloat());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        return appendInteger(out, value.toULongLong());
    default:
        return appendInteger(out, value.toLongLong());
    }
}

bool isNumber(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// The head's text before the tag, "[LEVEL/".
std::string_view levelHead(LogLevel level) {
    switch (level) {
    case LogLevel::trace:
        return "[TRACE/";
    case LogLevel::debug:
        return "[DEBUG/";
    case LogLevel::warning:
        return "[WARNING/";
    case LogLevel::error:
        return "[ERROR/";
    }
    return {};
}

// A map message as " key=value" pairs, in UTF-8 straight into `out`.
void appendMapText(std::string& out, const LogMap& map) {
    for (const auto& [key, value] : map) {
        out += ' ';
        XLogPrinter::appendUtf8(out, key);
        out += '=';
        if (isNumber(value)) {
            appendNumber(out, value);
        } else if (!value.isValid()) {
            out += "\"null\"";
        } else {
            out += '"';
            if (value.metaType().id() == QMetaType::QString) {
                XLogPrinter::appendUtf8(out, *static_cast<const QString*>(value.constData()));
            } else {
                XLogPrinter::appendUtf8(out, value.toString());
            }
            out += '"';
        }
    }
}

// An error record's stack lines, made on the symboliser: the caller's thread only took the
// return addresses, since looking symbols up reads the binaries' debug information (the
// first time on a thread well over half a second, and each thread would keep its own copy).
// Until they are made the frames' addresses stand in for them.
std::shared_ptr<PendingLines> stackLinesLater(const XLogPrinter& printer, LogLevel level,
                                              const boost::stacktrace::stacktrace& stack) {
    std::vector<std::uintptr_t> addresses;
    addresses.reserve(stack.size());
    std::string fallback;
    for (const boost::stacktrace::frame& f : stack) {
        const auto a = reinterpret_cast<std::uintptr_t>(f.address());
        addresses.push_back(a);
        if (addresses.size() > std::size_t(XLogPrinter::kMaxStackLines)) continue;
        fallback += '#';
        appendInteger(fallback, addresses.size() - 1);
        fallback += "   ?? (0x";
        char hex[2 * sizeof a];
        fallback.append(hex, std::size_t(std::to_chars(hex, hex + sizeof hex, a, 16).ptr - hex));
        fallback += ")\n";
    }
    auto pending = std::make_shared<PendingLines>(std::move(fallback));
    onSymboliser([pending, printer, level, addresses = std::move(addresses)] {
        std::string lines;
        try {
            printer.appendStackLines(lines, level, addresses);
        } catch (...) {
            return;  // the fallback stays
        }
        pending->set(std::move(lines));
    });
    return pending;
}

// The caller's thread formats the record straight into the one buffer it hands over; the
// clock is read once.
void record(LogLevel level, const QString& tag, const LogMessage& message, const LogError* error,
            const std::source_location& loc, const boost::stacktrace::stacktrace* stack) {
    const QString worker = currentWorkerName();
    WorkerLogger& logger = winLogger(worker);
    if (!logger.filter.shouldLog(level)) return;

    const qint64 msecs = log_detail::nowMsecs();
    // The thread's buffers for a map's text and for the record's lines, kept for its next
    // record.
    thread_local std::string map;
    thread_local std::string lines;
    map.clear();
    lines.clear();
    if (message.map()) appendMapText(map, *message.map());
    const LinePart body = message.text()  ? LinePart(*message.text())
                          : message.map() ? LinePart::utf8(map)
                                          : LinePart(QStringView());
    logger.printer.appendLines(
        lines, level, msecs,
        {LinePart::utf8(levelHead(level)), tag, LinePart::utf8(logger.headTail), body}, loc,
        error ? &error->text() : nullptr, nullptr);
    if (error && stack) {
        logger.output.output(lines, stackLinesLater(logger.printer, level, *stack));
    } else {
        logger.output.output(lines);
    }
}

// Frame 0 of a stack captured inside a facade call is that call itself.
#define TAVREL_CALLER_STACK() boost::stacktrace::stacktrace(1, kStackDepth)

}  // namespace

QString TdLog::_getMessage(const QString& levelName, const QString& tag, const QString& workerName,
                           const LogMessage& message) {
    QString text = QLatin1Char('[') + levelName + QLatin1Char('/') + tag + QStringLiteral("][") +
                   workerName + QStringLiteral("]: ");
    if (message.text()) {
        text += *message.text();
    } else if (message.map()) {
        std::string map;
        appendMapText(map, *message.map());
        text += QString::fromUtf8(map.data(), qsizetype(map.size()));
    }
    return text;
}

void TdLog::v(const QString& t, const LogMessage& m, Loc loc) {
    record(LogLevel::trace, t, m, nullptr, loc, nullptr);
}
void TdLog::d(const QString& t, const LogMessage& m, Loc loc) {
    record(LogLevel::debug, t, m, nullptr, loc, nullptr);
}
void TdLog::d(const QString& t, const LogMessage& m, const LogError& err, Loc loc) {
    const auto stack = TAVREL_CALLER_STACK();
    record(LogLevel::debug, t, m, &err, loc, &stack);
}
void TdLog::w(const QString& t, const LogMessage& m, Loc loc) {
    record(LogLevel::warning, t, m, nullptr, loc, nullptr);
}
void TdLog::w(const QString& t, const LogMessage& m, const LogError& err, Loc loc) {
    const auto stack = TAVREL_CALLER_STACK();
    record(LogLevel::warning, t, m, &err, loc, &stack);
}
void TdLog::e(const QString& t, const LogMessage& m, Loc loc) {
    record(LogLevel::error, t, m, nullptr, loc, nullptr);
}
void TdLog::e(const QString& t, const LogMessage& m, const LogError& err, Loc loc) {
    const auto stack = TAVREL_CALLER_STACK();
    record(LogLevel::error, t, m, &err, loc, &stack);
}

void TdLog::flush() { flushFor(std::chrono::seconds(10)); }

bool TdLog::flushFor(std::chrono::milliseconds timeout) {
    return TorvinLogOutput::flushAll(timeout);
}

}  // namespace tavrel
