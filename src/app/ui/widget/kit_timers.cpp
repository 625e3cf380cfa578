/*
 * Sends every one-shot timer through a function that can be replaced; when none is installed,
 * QTimer::singleShot runs them instead.
 */
#include "ui/widget/kit_timers.h"

#include <QTimer>

namespace tavrel::KitTimers {

namespace {
SingleShot& installed() {
    // Built on first use and empty until a test installs its own.
    static SingleShot timer;
    return timer;
}
}  // namespace

void singleShot(int ms, QObject* context, std::function<void()> fn) {
    if (installed()) {
        installed()(ms, context, std::move(fn));
        return;
    }
    QTimer::singleShot(ms, context, std::move(fn));
}

void setSingleShotForTesting(SingleShot timer) { installed() = std::move(timer); }

}  // namespace tavrel::KitTimers
