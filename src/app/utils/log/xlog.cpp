#include "utils/log/xlog.h"

#include <cstdio>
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

namespace {
void out(const char* level, const QString& tag, const LogMessage& m) {
    std::printf("[%s/%s]: %s\n", level, tag.toUtf8().constData(),
                m.text() ? m.text()->toUtf8().constData() : "");
}
}  // namespace

void TdLog::v(const QString& t, const LogMessage& m, Loc) { out("TRACE", t, m); }
void TdLog::d(const QString& t, const LogMessage& m, Loc) { out("DEBUG", t, m); }
void TdLog::d(const QString& t, const LogMessage& m, const LogError&, Loc) { out("DEBUG", t, m); }
void TdLog::w(const QString& t, const LogMessage& m, Loc) { out("WARNING", t, m); }
void TdLog::w(const QString& t, const LogMessage& m, const LogError&, Loc) { out("WARNING", t, m); }
void TdLog::e(const QString& t, const LogMessage& m, Loc) { out("ERROR", t, m); }
void TdLog::e(const QString& t, const LogMessage& m, const LogError&, Loc) { out("ERROR", t, m); }
void TdLog::flush() { std::fflush(stdout); }

}  // namespace tavrel
