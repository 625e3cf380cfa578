/*
 * Holds start-up work back until a screen opens the gate or a time cap runs out, whichever comes
 * first. wait() returns at once if the gate is already open. Otherwise the awaiter registers a
 * wake callback in the gate's list and starts a one-shot timer with the same callback. Either
 * open() or the timer fires the callback first. The resume is always queued on the application's
 * event loop.
 */
#include "manager/first_frame_gate.h"

#include <QCoreApplication>
#include <QTimer>
#include <coroutine>
#include <memory>

namespace tavrel {

namespace {

class GateAwaiter {
public:
    GateAwaiter(FirstFrameGate& gate, std::vector<std::function<void()>>& waiters,
                std::chrono::milliseconds cap)
        : _gate(gate), _waiters(waiters), _cap(cap) {}
    bool await_ready() const noexcept { return _gate.isOpen(); }
    void await_suspend(std::coroutine_handle<> h) {
        // Whichever comes first wakes the waiter; the other then finds it gone on.
        auto woken = std::make_shared<bool>(false);
        auto wake = [woken, h] {
            if (*woken) return;
            *woken = true;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
        };
        _waiters.push_back(wake);
        QTimer::singleShot(_cap, QCoreApplication::instance(), wake);
    }
    void await_resume() const noexcept {}

private:
    FirstFrameGate& _gate;
    std::vector<std::function<void()>>& _waiters;
    std::chrono::milliseconds _cap;
};

}  // namespace

FirstFrameGate& FirstFrameGate::instance() {
    static auto* gate = new FirstFrameGate();  // never destroyed
    return *gate;
}

FirstFrameGate& FirstFrameGate::firstContent() {
    static auto* gate = new FirstFrameGate();  // never destroyed
    return *gate;
}

void FirstFrameGate::open() {
    if (_open) return;
    _open = true;
    // Moving the list out empties it, so later calls to open() have nothing left to wake.
    const auto waiters = std::move(_waiters);
    _waiters.clear();
    for (const auto& wake : waiters) wake();
}

QCoro::Task<> FirstFrameGate::wait(std::chrono::milliseconds cap) {
    if (_open) co_return;
    GateAwaiter awaiter(*this, _waiters, cap);
    co_await awaiter;
}

}  // namespace tavrel
