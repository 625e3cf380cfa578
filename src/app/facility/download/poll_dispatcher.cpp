/*
 * Runs a worker thread's Qt event loop on Linux with one poll() over an eventfd and the thread's
 * socket notifiers, with the nearest timer as the poll's timeout. wakeUp writes to the eventfd
 * only while _woken is clear, and takeWakeUp drains the eventfd before clearing the flag, so all
 * posts between two loop passes cost one write. processEvents first sends posted events and due
 * timers, then polls, then delivers socket activations, posted events and timers again. Timers and
 * notifiers are kept in plain vectors and searched by id or pointer. On other platforms create
 * returns null and no system call is built in.
 */
#include "facility/download/poll_dispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <algorithm>

#ifdef __linux__
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tavrel::download {

QAbstractEventDispatcher* PollDispatcher::create() {
#ifdef __linux__
    // EFD_NONBLOCK lets the drain in takeWakeUp return at once when the counter is already zero,
    // and EFD_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return nullptr;
    return new PollDispatcher(fd);
#else
    return nullptr;
#endif
}

PollDispatcher::PollDispatcher(int wakeFd) : _wakeFd(wakeFd) {}

PollDispatcher::~PollDispatcher() {
#ifdef __linux__
    ::close(_wakeFd);
#endif
}

// exchange returns the old flag, so only the first post after a drain writes; for example, 1000
// posts before the loop runs make one write and raise _writes by one.
void PollDispatcher::wakeUp() {
    // One write until the loop has taken it: every post calls this.
    if (_woken.exchange(true, std::memory_order_acq_rel)) return;
#ifdef __linux__
    const std::uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(_wakeFd, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
    _writes.fetch_add(1, std::memory_order_relaxed);
#endif
}

// The flag stops the current or next pass from waiting, and the wake-up ends a poll that is
// already blocking.
void PollDispatcher::interrupt() {
    _interrupted.store(true, std::memory_order_release);
    wakeUp();
}

// The eventfd is emptied first and the flag cleared after: cleared first, a second post
// could write between the two and its write be read with the flag left set, and every
// post after it would then skip its write while the loop sleeps. A post whose flag is
// cleared here had queued its event already, and the events are sent after this.
void PollDispatcher::takeWakeUp() {
#ifdef __linux__
    std::uint64_t value = 0;
    // An eventfd read returns the whole counter and resets it to zero, so one read empties it
    // however many writes came; EAGAIN on an empty counter just ends the loop.
    while (::read(_wakeFd, &value, sizeof value) < 0 && errno == EINTR) {
    }
#endif
    _woken.store(false, std::memory_order_release);
}

bool PollDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
    _interrupted.store(false, std::memory_order_release);
    emit awake();
    // The wake-up is taken before posted events are sent, so a post made while they are sent
    // writes again and ends the poll below.
    if (_woken.load(std::memory_order_acquire)) takeWakeUp();
    QCoreApplication::sendPostedEvents();
    bool did = fireTimers();
    // The thread sleeps only when the caller allows it, nothing was delivered above and no
    // interrupt came since the pass began.
    const bool mayWait = (flags & QEventLoop::WaitForMoreEvents) && !did &&
                         !_interrupted.load(std::memory_order_acquire);
#ifdef __linux__
    std::vector<pollfd> fds;
    fds.reserve(_notifiers.size() + 1);
    // The eventfd is always slot 0, so socket slot i matches polled[i - 1].
    fds.push_back({_wakeFd, POLLIN, 0});
    const bool withSockets = !(flags & QEventLoop::ExcludeSocketNotifiers);
    std::vector<QSocketNotifier*> polled;
    if (withSockets) {
        for (QSocketNotifier* n : _notifiers) {
            short events = 0;
            switch (n->type()) {
            case QSocketNotifier::Read:
                events = POLLIN;
                break;
            case QSocketNotifier::Write:
                events = POLLOUT;
                break;
            case QSocketNotifier::Exception:
                events = POLLPRI;
                break;
            }
            fds.push_back({static_cast<int>(n->socket()), events, 0});
            polled.push_back(n);
        }
    }
    // Without a wait, sockets are still looked at, at once.
    if (!mayWait && polled.empty()) return did;
    if (mayWait) emit aboutToBlock();
    // -1 when no timer is pending: only the eventfd or a socket can end the wait.
    const int timeout = mayWait ? nextTimeout() : 0;
    int ready;
    do {
        ready = ::poll(fds.data(), fds.size(), timeout);
    } while (ready < 0 && errno == EINTR);
    if (mayWait) emit awake();
    if (ready > 0) {
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            QSocketNotifier* n = polled[i - 1];
            // A handler before this one may have removed it.
            if (std::find(_notifiers.begin(), _notifiers.end(), n) == _notifiers.end()) continue;
            QEvent activation(QEvent::SockAct);
            QCoreApplication::sendEvent(n, &activation);
            did = true;
        }
    }
    if (mayWait) {
        // Drained here as well, so a wake-up that arrived during the wait does not end the next
        // poll at once.
        if (fds[0].revents || _woken.load(std::memory_order_acquire)) takeWakeUp();
        QCoreApplication::sendPostedEvents();
        // ready counts the eventfd too, so a pass woken only by a post still reports that it did
        // something.
        did = fireTimers() || did || ready > 0;
    }
#endif
    return did;
}

// Due ids are gathered first because a handler may add or remove timers and move the vector; each
// one is then looked up again by id.
bool PollDispatcher::fireTimers() {
    if (_timers.empty()) return false;
    const auto now = Clock::now();
    std::vector<int> due;
    for (const Timer& t : _timers)
        if (!t.firing && t.due <= now) due.push_back(t.id);
    bool sent = false;
    for (const int id : due) {
        auto it =
            std::find_if(_timers.begin(), _timers.end(), [id](auto& t) { return t.id == id; });
        if (it == _timers.end() || it->firing) continue;  // stopped by an earlier handler
        // The next due time counts from now, not from the old one: a 100 ms timer due at 1000 but
        // fired at 1250 is next due at 1350, with no catch-up bursts.
        it->due = now + std::chrono::milliseconds(it->intervalMs);
        // A handler that runs a nested loop calls fireTimers again, which skips this timer until
        // its event returns.
        it->firing = true;
        QObject* object = it->object;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        sent = true;
        // Looked up again because the handler may have unregistered the timer or grown the vector.
        it = std::find_if(_timers.begin(), _timers.end(), [id](auto& t) { return t.id == id; });
        if (it != _timers.end()) it->firing = false;
    }
    return sent;
}

int PollDispatcher::nextTimeout() const {
    if (_timers.empty()) return -1;
    const auto now = Clock::now();
    auto next = Clock::time_point::max();
    for (const Timer& t : _timers)
        if (!t.firing) next = std::min(next, t.due);
    if (next == Clock::time_point::max()) return -1;
    if (next <= now) return 0;
    // Rounded up, so a wake-up never comes before the timer is due.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::min<std::int64_t>(ms, 1 << 30));
}

// A notifier registered twice is polled once.
void PollDispatcher::registerSocketNotifier(QSocketNotifier* notifier) {
    if (std::find(_notifiers.begin(), _notifiers.end(), notifier) == _notifiers.end())
        _notifiers.push_back(notifier);
}

void PollDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier) {
    std::erase(_notifiers, notifier);
}

// The first event is due one interval after registration; a negative interval is kept as 0.
void PollDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                                   QObject* object) {
    _timers.push_back(Timer{timerId, std::max<qint64>(interval, 0), timerType, object,
                            Clock::now() + std::chrono::milliseconds(interval)});
}

bool PollDispatcher::unregisterTimer(int timerId) {
    return std::erase_if(_timers, [timerId](const Timer& t) { return t.id == timerId; }) > 0;
}

bool PollDispatcher::unregisterTimers(QObject* object) {
    return std::erase_if(_timers, [object](const Timer& t) { return t.object == object; }) > 0;
}

QList<QAbstractEventDispatcher::TimerInfo> PollDispatcher::registeredTimers(QObject* object) const {
    QList<TimerInfo> out;
    for (const Timer& t : _timers)
        if (t.object == object) out.append(TimerInfo(t.id, static_cast<int>(t.intervalMs), t.type));
    return out;
}

int PollDispatcher::remainingTime(int timerId) {
    const auto it = std::find_if(_timers.begin(), _timers.end(),
                                 [timerId](auto& t) { return t.id == timerId; });
    if (it == _timers.end()) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(it->due - Clock::now()).count();
    // Truncated to whole milliseconds and shown as 0 once overdue; -1 for an unknown id.
    return static_cast<int>(std::max<std::int64_t>(left, 0));
}

}  // namespace tavrel::download
