#include "utils/log/xlog.h"

#include "utils/isolate.h"
#include "utils/log/torvin_log_output.h"
#include "utils/log/xlogger_printer.h"

#include <boost/stacktrace.hpp>

#include <cstdio>
#include <memory>
#include <stdexcept>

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

// Every record of the four levels passes: the threshold lies below trace.
class _TorvinLogFilter {
public:
    bool shouldLog(LogLevel) const { return true; }
};

namespace {

// Frames captured for an error record; the logging code's own frames are skipped at capture
// and filtered out by the printer, so the deepest ones are kept only as a margin.
constexpr std::size_t kStackDepth = 32;

// The logger of one worker: filter, printer and output, in that order.
struct WinLogger {
    WinLogger(const QString& worker, bool main)
        : printer(QStringLiteral("utils/log/xlog")),
          output(worker, main, QStringLiteral(".log"),
                 QStringLiteral("\\x1B\\[[\\d;]*[A-Za-z]")) {}

    _TorvinLogFilter filter;
    XLogPrinter printer;
    TorvinLogOutput output;
};

// Each worker has its own logger, made at its first record. A thread that takes on another
// worker's name is another worker.
WinLogger& winLogger(const QString& worker) {
    thread_local std::unique_ptr<WinLogger> logger;
    if (!logger || logger->output.workerName() != worker)
        logger = std::make_unique<WinLogger>(worker, isMainIsolate());
    return *logger;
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

void record(LogLevel level, const QString& tag, const LogMessage& message, const LogError* error,
            const std::source_location& loc, boost::stacktrace::stacktrace&& stack) {
    const QString worker = currentWorkerName();
    WinLogger& logger = winLogger(worker);
    if (!logger.filter.shouldLog(level)) return;

    LogRecord r;
    r.level = level;
    r.message = TdLog::_getMessage(XLogPrinter::levelName(level), tag, worker, message);
    if (error) r.error = error->text();
    r.time = log_detail::now();
    r.location = loc;
    r.stack = std::move(stack);
    logger.output.output(logger.printer.log(r));
}

// Frame 0 of a stack captured inside a facade call is that call itself.
#define TAVREL_CALLER_STACK() boost::stacktrace::stacktrace(1, kStackDepth)
#define TAVREL_NO_STACK() boost::stacktrace::stacktrace(0, 0)

}  // namespace

QString TdLog::_getMessage(const QString& levelName, const QString& tag,
                           const QString& workerName, const LogMessage& message) {
    QString text = QLatin1Char('[') + levelName + QLatin1Char('/') + tag + QStringLiteral("][") +
                   workerName + QStringLiteral("]: ");
    if (message.text()) {
        text += *message.text();
    } else if (message.map()) {
        for (const auto& [key, value] : *message.map()) {
            text += QLatin1Char(' ') + key + QLatin1Char('=');
            if (isNumber(value)) {
                text += value.toString();
            } else {
                text += QLatin1Char('"') +
                        (value.isValid() ? value.toString() : QStringLiteral("null")) +
                        QLatin1Char('"');
            }
        }
    }
    return text;
}

void TdLog::v(const QString& t, const LogMessage& m, Loc loc) {
    record(LogLevel::trace, t, m, nullptr, loc, TAVREL_NO_STACK());
}
void TdLog::d(const QString& t, const LogMessage& m, Loc loc) {
    record(LogLevel::debug, t, m, nullptr, loc, TAVREL_NO_STACK());
}
void TdLog::d(const QString& t, const LogMessage& m, const LogError& err, Loc loc) {
    record(LogLevel::debug, t, m, &err, loc, TAVREL_CALLER_STACK());
}
void TdLog::w(const QString& t, const LogMessage& m, Loc loc) {
    record(LogLevel::warning, t, m, nullptr, loc, TAVREL_NO_STACK());
}
void TdLog::w(const QString& t, const LogMessage& m, const LogError& err, Loc loc) {
    record(LogLevel::warning, t, m, &err, loc, TAVREL_CALLER_STACK());
}
void TdLog::e(const QString& t, const LogMessage& m, Loc loc) {
    record(LogLevel::error, t, m, nullptr, loc, TAVREL_NO_STACK());
}
void TdLog::e(const QString& t, const LogMessage& m, const LogError& err, Loc loc) {
    record(LogLevel::error, t, m, &err, loc, TAVREL_CALLER_STACK());
}

void TdLog::flush() { flushFor(std::chrono::seconds(10)); }

bool TdLog::flushFor(std::chrono::milliseconds timeout) {
    const bool written = TorvinLogOutput::flushAll(timeout);
    std::fflush(stdout);
    return written;
}

}  // namespace tavrel
