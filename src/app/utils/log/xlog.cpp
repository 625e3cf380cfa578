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
QString floatText(Float value) {
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    if (value == 0) return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    // Shortest round-trip digits and the decimal exponent, from the scientific form.
    char buffer[64];
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view sci(buffer, std::size_t(r.ptr - buffer));
    const bool negative = sci.front() == '-';
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0)))
        if (c != '.') digits += c;
    int exponent = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);

    const int k = int(digits.size());
    const int n = exponent + 1;  // position of the decimal point after the first n digits
    std::string text = negative ? "-" : "";
    if (k <= n && n <= 21) {
        text += digits + std::string(std::size_t(n - k), '0') + ".0";
    } else if (0 < n && n <= 21) {
        text += digits.substr(0, std::size_t(n)) + '.' + digits.substr(std::size_t(n));
    } else if (-6 < n && n <= 0) {
        text += "0." + std::string(std::size_t(-n), '0') + digits;
    } else {
        text += digits.substr(0, 1);
        if (k > 1) text += '.' + digits.substr(1);
        text += 'e';
        text += n - 1 < 0 ? '-' : '+';
        text += std::to_string(std::abs(n - 1));
    }
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

QString numberText(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::Double:
        return floatText(value.toDouble());
    case QMetaType::Float:
        return floatText(value.toFloat());
    default:
        return value.toString();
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

// The message after the record's head: a text unchanged, a map as " key=value" pairs.
QString mapText(const LogMap& map) {
    QString text;
    for (const auto& [key, value] : map) {
        text += QLatin1Char(' ') + key + QLatin1Char('=');
        if (isNumber(value)) {
            text += numberText(value);
        } else {
            text += QLatin1Char('"') +
                    (value.isValid() ? value.toString() : QStringLiteral("null")) +
                    QLatin1Char('"');
        }
    }
    return text;
}

// The caller's thread formats the record straight into the one buffer it hands over; the
// clock is read once.
void record(LogLevel level, const QString& tag, const LogMessage& message, const LogError* error,
            const std::source_location& loc, const boost::stacktrace::stacktrace* stack) {
    const QString worker = currentWorkerName();
    WorkerLogger& logger = winLogger(worker);
    if (!logger.filter.shouldLog(level)) return;

    const qint64 msecs = log_detail::nowMsecs();
    QString map;
    QStringView body;
    if (message.text()) {
        body = *message.text();
    } else if (message.map()) {
        map = mapText(*message.map());
        body = map;
    }
    // The thread's record buffer: the output hands back an empty one for the next record.
    thread_local std::string lines;
    lines.clear();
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
        text += mapText(*message.map());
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
