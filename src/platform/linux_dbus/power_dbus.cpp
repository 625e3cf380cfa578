// The wake lock on Linux: the desktop's screen saver inhibition over the session bus, when
// there is one; without a bus the call does nothing and reports failure.
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <mutex>
#include <optional>

#include "platform/seam/power.h"

namespace tavrel::platform {

namespace {
std::mutex gLock;
std::optional<std::uint32_t> gCookie;
std::uint32_t gState = kEsContinuous;
}  // namespace

std::uint32_t setThreadExecutionState(std::uint32_t flags) {
    std::lock_guard g(gLock);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return 0;
    QDBusInterface saver(QStringLiteral("org.freedesktop.ScreenSaver"),
                         QStringLiteral("/org/freedesktop/ScreenSaver"),
                         QStringLiteral("org.freedesktop.ScreenSaver"), bus);
    if (!saver.isValid()) return 0;
    const bool keepAwake = (flags & (kEsDisplayRequired | kEsSystemRequired)) != 0;
    if (keepAwake && !gCookie) {
        QDBusReply<std::uint32_t> reply = saver.call(
            QStringLiteral("Inhibit"), QStringLiteral("tavrel"), QStringLiteral("video playback"));
        if (!reply.isValid()) return 0;
        gCookie = reply.value();
    } else if (!keepAwake && gCookie) {
        saver.call(QStringLiteral("UnInhibit"), *gCookie);
        gCookie.reset();
    }
    return std::exchange(gState, flags);
}

}  // namespace tavrel::platform
