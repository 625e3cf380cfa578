#pragma once

// A number that moves linearly to a new target over a fixed time, in steps of about one
// frame on the kit's timers (so a test's virtual clock drives it). Each step calls `changed`;
// a new target starts from the value reached so far. The steps are tied to `owner`: none
// runs once it is gone.
#include <QObject>
#include <functional>

namespace tavrel {

class ControlTween {
public:
    static constexpr int kStepMs = 16;

    ControlTween(QObject* owner, int durationMs, double value, std::function<void()> changed);

    double value() const { return _value; }
    double target() const { return _to; }
    bool running() const { return _elapsed < _duration && _value != _to; }
    // Starts moving from the current value; the target it already heads for changes nothing.
    void animateTo(double target);
    // Stands at `value` at once, without a step.
    void jumpTo(double value);

private:
    void schedule();
    QObject* _owner;
    int _duration;
    double _from, _to, _value;
    int _elapsed = 0;
    int _generation = 0;
    std::function<void()> _changed;
};

}  // namespace tavrel
