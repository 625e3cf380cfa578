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

#include "utils/isolate.h"
#include "utils/log/torvin_log_output.h"
#include "utils/log/xlogger_printer.h"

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
class _TorvinLogFilter {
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

    _TorvinLogFilter filter;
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

// The text form of a double as the system's own numbers print: the shortest digits that read
// back as the same value, in positional notation from 1e-6 up to below 1e21 and in exponent
// notation outside it; a whole number keeps ".0" so that it still reads as a double.
template <class Float>
void appendFloat(std::string& out, Float value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-Infinity" : "Infinity";
        return;
    }
    if (value == 0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }

    // Shortest round-trip digits and the decimal exponent, from the scientific form.
    char buffer[64];
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view sci(buffer, std::size_t(r.ptr - buffer));
    const bool negative = sci.front() == '-';
    const std::size_t e = sci.find('e');
    char digitBuffer[64];
    std::size_t count = 0;
    for (char c : sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0)))
        if (c != '.') digitBuffer[count++] = c;
    const std::string_view digits(digitBuffer, count);
    int exponent = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);

    const int k = int(count);
    const int n = exponent + 1;  // position of the decimal point after the first n digits
    if (negative) out += '-';
    if (k <= n && n <= 21) {
        out += digits;
        out.append(std::size_t(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, std::size_t(n));
        out += '.';
        out += digits.substr(std::size_t(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(std::size_t(-n), '0');
        out += digits;
    } else {
        out += digits.substr(0, 1);
        if (k > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += n - 1 < 0 ? '-' : '+';
        char power[16];
        out.append(
            power,
            std::size_t(std::to_chars(power, power + sizeof power, std::abs(n - 1)).ptr - power));
    }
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
        error ? &error->text() : nullptr, stack);
    logger.output.output(lines);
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
