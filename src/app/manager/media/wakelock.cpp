/*
 * Keeps a screen-awake flag per Wakelock object and one count of enabled objects per process.
 * enable and disable act only when the flag changes, so repeated calls never count twice. Each
 * change re-sends the execution-state flags. A destroyed Wakelock disables itself.
 */
#include "manager/media/wakelock.h"

#include <QDebug>

#include "platform/seam/power.h"

namespace tavrel {

namespace {
int gCount = 0;
// Leaked so that a Wakelock destroyed during process exit can still reach it.
Wakelock::Platform& platformCall() {
    static auto* p = new Wakelock::Platform();  // never destroyed
    return *p;
}
}  // namespace

int Wakelock::count() { return gCount; }

void Wakelock::setPlatformForTesting(Platform platform) { platformCall() = std::move(platform); }

void Wakelock::enable() {
    if (_enabled) return;
    _enabled = true;
    ++gCount;
    update();
}

void Wakelock::disable() {
    if (!_enabled) return;
    _enabled = false;
    --gCount;
    update();
}

void Wakelock::update() {
    using namespace platform;
    // A count of 0 sends continuous only, which drops any earlier requirement. A count of 1 or
    // more also requires the system and display.
    const std::uint32_t flags =
        gCount < 1 ? kEsContinuous : kEsContinuous | kEsSystemRequired | kEsDisplayRequired;
    // A failed platform call changes nothing for the view.
    if (platformCall())
        (void)platformCall()(flags);
    else
        (void)setThreadExecutionState(flags);
    qDebug().noquote() << "Wakelock: count" << gCount;
}

}  // namespace tavrel
