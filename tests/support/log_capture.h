#pragma once

// The logger's console lines while alive, with helpers that cut a line into its level, tag
// and message, so tests can assert a message's exact text.

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <mutex>

#include "utils/log/xlog.h"

namespace tavrel::test {

class LogCapture {
public:
    LogCapture() {
        log_testing::setConsoleSink([this](const QString& line) {
            std::lock_guard g(_lock);
            _lines << line;
        });
    }
    ~LogCapture() { log_testing::setConsoleSink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line so far, colour codes removed.
    QStringList lines() {
        TdLog::flush();
        std::lock_guard g(_lock);
        QStringList out;
        static const QRegularExpression colour(QStringLiteral("\x1b\\[[0-9;]*m"));
        for (QString l : _lines) out << l.remove(colour);
        return out;
    }

    // The messages of the lines with this level ("DEBUG", "WARNING", ...) and tag, in
    // order: the text between "]: " and the source location at the end.
    QStringList messages(const QString& level, const QString& tag) {
        const QString head =
            QLatin1Char('[') + level + QLatin1Char('/') + tag + QStringLiteral("][");
        QStringList out;
        for (const auto& l : lines()) {
            const auto at = l.indexOf(head);
            if (at < 0) continue;
            const auto start = l.indexOf(QStringLiteral("]: "), at);
            if (start < 0) continue;
            auto end = l.lastIndexOf(QStringLiteral(" ("));
            if (end < start) end = l.size();
            out << l.mid(start + 3, end - start - 3);
        }
        return out;
    }

    void clear() {
        TdLog::flush();
        std::lock_guard g(_lock);
        _lines.clear();
    }

private:
    std::mutex _lock;
    QStringList _lines;
};

}  // namespace tavrel::test
