#pragma once

// What the seek bar, the volume button and the position text need of the shared player:
// its reported values, their change events, and the seek and volume calls. The player core
// satisfies it with an adapter over its observable state; tests with a recording fake.
#include <QCoroTask>
#include <QObject>
#include <chrono>

namespace tavrel {

class ControlsPlayer : public QObject {
    Q_OBJECT
public:
    using Micros = std::chrono::microseconds;
    using QObject::QObject;
    ~ControlsPlayer() override = default;

    // The last values the player reported.
    virtual Micros position() const = 0;
    virtual Micros duration() const = 0;
    virtual Micros buffer() const = 0;
    virtual double volume() const = 0;  // 0 to 100

    // Absolute seek, not waited for by the controls.
    virtual void seek(Micros to) = 0;
    // Completes once the player has taken the volume.
    virtual QCoro::Task<> setVolume(double volume) = 0;

signals:
    void playingChanged(bool playing);
    void completed();
    void positionChanged(std::chrono::microseconds position);
    void durationChanged(std::chrono::microseconds duration);
    void bufferChanged(std::chrono::microseconds buffer);
    void volumeChanged(double volume);
};

}  // namespace tavrel
