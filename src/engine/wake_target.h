#pragma once

#include <QObject>
#include <functional>

namespace tavrel::engine {

// Receives the engine's cross-thread wake-ups on the UI thread. A wake-up is a queued
// call by name and carries no data: everything it stands for waits in the engine's own
// locked queues, so no message crosses threads inside Qt.
class WakeTarget : public QObject {
    Q_OBJECT
public:
    explicit WakeTarget(std::function<void()> onWake) : _onWake(std::move(onWake)) {}

    // Any thread.
    void post() { QMetaObject::invokeMethod(this, "wake", Qt::QueuedConnection); }

    Q_INVOKABLE void wake() {
        if (_onWake) _onWake();
    }

private:
    std::function<void()> _onWake;
};

}  // namespace tavrel::engine
