/*
 * Logs an exception that escaped a detached task, under the caller's tag.
 */
#include "utils/async/async.h"

namespace tavrel::detail {

void logDetachedFailure(const QString& tag, std::exception_ptr error) {
    TdLog::e(tag, QStringLiteral("detached task failed"), LogError(error));
}

}  // namespace tavrel::detail
