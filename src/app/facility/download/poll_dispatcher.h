#pragma once

// An event dispatcher for a worker thread that does little but receive posted events: one
// poll() over an eventfd, the thread's socket notifiers and its timers. A wake-up is
// written to the eventfd only when none is pending, so a thread that posts thousands of
// events a second here costs one system call per batch instead of one per event (the
// platform's default dispatcher writes for every post). Only public Qt API is used: the
// thread gets it through QThread::setEventDispatcher before it starts.

#include <QAbstractEventDispatcher>
#include <atomic>
#include <chrono>
#include <vector>

namespace tavrel::download {

class PollDispatcher final : public QAbstractEventDispatcher {
public:
    // Null where the platform has no eventfd: the thread then keeps Qt's own dispatcher.
    static QAbstractEventDispatcher* create();

    ~PollDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                       QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;
    void wakeUp() override;
    void interrupt() override;

    // System calls that woke the thread (eventfd writes) since it started; for measuring.
    std::uint64_t wakeUpWrites() const { return _writes.load(std::memory_order_relaxed); }

private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        int id;
        qint64 intervalMs;
        Qt::TimerType type;
        QObject* object;
        Clock::time_point due;
        bool firing = false;  // its event is being delivered: no second one inside it
    };

    explicit PollDispatcher(int wakeFd);
    // Sends the timer events that are due; true when any was sent.
    bool fireTimers();
    // Milliseconds until the next timer is due (-1: none).
    int nextTimeout() const;
    // Empties the eventfd, then lets the next post write again.
    void takeWakeUp();

    const int _wakeFd;
    std::atomic<bool> _woken{false};
    std::atomic<bool> _interrupted{false};
    std::atomic<std::uint64_t> _writes{0};
    std::vector<Timer> _timers;
    std::vector<QSocketNotifier*> _notifiers;
};

}  // namespace tavrel::download
