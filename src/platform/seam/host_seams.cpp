// Process-wide slots of the host programs' process and window services.

#include <atomic>

#include "platform/seam/host_process.h"
#include "platform/seam/host_window.h"
#include "platform/seam/main_log_day.h"
#include "platform/seam/seam_override.h"

namespace tavrel::platform {

// Each slot's accessor returns the test's override when one is set, otherwise the system backend's
// instance, built on first use.
TAVREL_SEAM_SLOT(HostProcessApi, hostProcessApi, setHostProcessApiForTest, systemHostProcessApi)
TAVREL_SEAM_SLOT(HostWindowApi, hostWindowApi, setHostWindowApiForTest, systemHostWindowApi)

namespace {
// Atomic so the listener can be replaced and called from different threads without a lock; null
// means no listener.
std::atomic<MainLogDayListener> gMainLogDayListener{nullptr};
}  // namespace

void setMainLogDayListener(MainLogDayListener listener) {
    gMainLogDayListener.store(listener, std::memory_order_release);
}

void announceMainLogDay(int year, int month, int day) {
    // The acquire load pairs with the release store above; with no listener the day is dropped,
    // otherwise it runs on this thread.
    if (const MainLogDayListener listener = gMainLogDayListener.load(std::memory_order_acquire))
        listener(year, month, day);
}

}  // namespace tavrel::platform
