/*
 * Writes tagged engine diagnostics as Qt warnings, and turns a captured exception into text for
 * such a line.
 */
#include "engine/engine_log.h"

#include <QDebug>

namespace tavrel::engine {

void engineLog(const char* tag, const std::string& text) {
    qWarning().noquote().nospace() << "[engine/" << tag << "] " << QString::fromStdString(text);
}

std::string describeException(const std::exception_ptr& error) {
    try {
        // Rethrowing is the only way to inspect a captured exception; the handlers below pick its
        // message.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace tavrel::engine
