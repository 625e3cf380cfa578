#include "utils/log/xlogger_printer.h"

#include <QRegularExpression>
#include <string>

namespace tavrel {

namespace {

const QString kEsc = QStringLiteral("\x1B");
const QString kLogFolder = QStringLiteral("utils/log");

QString coloured(const QString& text, std::optional<int> colour) {
    if (!colour) return text;
    return kEsc + QStringLiteral("[38;5;") + QString::number(*colour) + QLatin1Char('m') + text +
           kEsc + QStringLiteral("[0m");
}

QString slashed(std::string_view text) {
    QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return s;
}

bool isAbsolute(const QString& path) {
    return path.startsWith(QLatin1Char('/')) ||
           (path.size() > 2 && path.at(1) == QLatin1Char(':') && path.at(2) == QLatin1Char('/'));
}

QString withoutExtension(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A leading point names a hidden file, not an extension.
    if (dot > slash + 1) return path.left(dot);
    return path;
}

QString twoDigits(int n) { return QString::number(n).rightJustified(2, QLatin1Char('0')); }

QString timeText(const QDateTime& time) {
    const QTime t = time.toLocalTime().time();
    return twoDigits(t.hour()) + QLatin1Char(':') + twoDigits(t.minute()) + QLatin1Char(':') +
           twoDigits(t.second()) + QLatin1Char('.') +
           QString::number(t.msec()).rightJustified(3, QLatin1Char('0'));
}

// "Msg: " line text: the trimmed error with its line feeds removed and then its first carriage
// return removed; later carriage returns stay.
QString errorLine(const QString& error) {
    QString text = error.trimmed();
    text.remove(QLatin1Char('\n'));
    const qsizetype cr = text.indexOf(QLatin1Char('\r'));
    if (cr >= 0) text.remove(cr, 1);
    return QStringLiteral("Msg: ") + text;
}

}  // namespace

XLogPrinter::XLogPrinter(QString excludePrefix) : _excludePrefix(std::move(excludePrefix)) {}

QString XLogPrinter::levelName(LogLevel level) {
    switch (level) {
    case LogLevel::trace:
        return QStringLiteral("TRACE");
    case LogLevel::debug:
        return QStringLiteral("DEBUG");
    case LogLevel::warning:
        return QStringLiteral("WARNING");
    case LogLevel::error:
        return QStringLiteral("ERROR");
    }
    return QString();
}

std::optional<int> XLogPrinter::levelColour(LogLevel level) {
    switch (level) {
    case LogLevel::trace:
        return 244;
    case LogLevel::debug:
        return std::nullopt;
    case LogLevel::warning:
        return 208;
    case LogLevel::error:
        return 196;
    }
    return std::nullopt;
}

QString XLogPrinter::sourcePath(std::string_view file) {
    const QString path = slashed(file);
    if (path.isEmpty()) return path;
    static const QString appRoot = slashed(TAVREL_APP_SOURCE_ROOT);
    static const QString treeRoot = [] {
        QString root = appRoot;
        const QString tail = QStringLiteral("src/app/");
        if (root.endsWith(tail)) root.chop(tail.size());
        return root;
    }();
    QString rel;
    if (!appRoot.isEmpty() && path.startsWith(appRoot)) {
        rel = path.mid(appRoot.size());
    } else if (!treeRoot.isEmpty() && path.startsWith(treeRoot)) {
        rel = path.mid(treeRoot.size());
    } else if (isAbsolute(path)) {
        rel = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    } else {
        rel = path;
    }
    return withoutExtension(rel);
}

QString XLogPrinter::formatMethodStackTrace(const std::source_location& location) {
    const QString path = sourcePath(location.file_name());
    if (path.isEmpty()) return QString();
    QString text = QLatin1Char('(') + path + QLatin1Char(':') + QString::number(location.line());
    if (location.column() > 0) text += QLatin1Char(':') + QString::number(location.column());
    return text + QLatin1Char(')');
}

bool XLogPrinter::keepFrameLine(const QString& line) const {
    if (line.trimmed().isEmpty()) return false;
    static const QRegularExpression frame(QStringLiteral("^#[0-9]+\\s+(.+) \\((\\S+)\\)$"));
    const auto m = frame.match(line);
    if (!m.hasMatch()) return true;
    const QString location = m.captured(2);
    if (location.startsWith(kLogFolder)) return false;
    if (!_excludePrefix.isEmpty() && location.startsWith(_excludePrefix)) return false;
    return true;
}

QStringList XLogPrinter::formatStackTrace(const boost::stacktrace::stacktrace& stack) const {
    static const QRegularExpression number(QStringLiteral("^#\\d+\\s+"));
    QStringList lines;
    std::size_t index = 0;
    for (const boost::stacktrace::frame& f : stack) {
        if (lines.size() >= kMaxStackLines) break;
        std::string name = f.name();
        if (name.empty()) name = "??";
        const std::string file = f.source_file();
        QString location;
        if (!file.empty()) {
            location = sourcePath(file) + QLatin1Char(':') + QString::number(f.source_line());
        } else {
            location =
                QStringLiteral("0x") + QString::number(reinterpret_cast<quintptr>(f.address()), 16);
        }
        const QString raw = QLatin1Char('#') + QString::number(index++) + QStringLiteral(" ") +
                            QString::fromStdString(name) + QStringLiteral(" (") + location +
                            QLatin1Char(')');
        if (!keepFrameLine(raw)) continue;
        QString text = raw;
        text.remove(number);
        lines << QLatin1Char('#') + QString::number(lines.size()) + QStringLiteral("   ") + text;
    }
    return lines;
}

QStringList XLogPrinter::log(const LogRecord& record) const {
    const std::optional<int> colour = levelColour(record.level);

    QStringList pieces;
    pieces << coloured(timeText(record.time), colour);
    for (const QString& part : record.message.split(QLatin1Char('\n')))
        pieces << coloured(part, colour);
    const QString location = formatMethodStackTrace(record.location);
    if (!location.isEmpty()) pieces << location;

    QStringList lines;
    lines << pieces.join(QLatin1Char(' '));
    if (record.error) {
        lines << coloured(errorLine(*record.error), colour);
        for (const QString& frame : formatStackTrace(record.stack))
            lines << coloured(frame, colour);
    }
    return lines;
}

}  // namespace tavrel
