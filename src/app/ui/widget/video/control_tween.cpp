/*
 * Moves a value linearly in steps of about 16 ms on KitTimers until the duration has passed. Each
 * move or jump bumps a generation number, and a step scheduled under an older generation returns
 * without touching anything, so a new target or a jump cancels pending steps.
 */
#include "ui/widget/video/control_tween.h"

#include <algorithm>

#include "ui/widget/kit_timers.h"

namespace tavrel {

ControlTween::ControlTween(QObject* owner, int durationMs, double value,
                           std::function<void()> changed)
    : _owner(owner),
      _duration(std::max(1, durationMs)),
      _from(value),
      _to(value),
      _value(value),
      _elapsed(_duration),
      _changed(std::move(changed)) {}

void ControlTween::animateTo(double target) {
    if (target == _to) return;
    _from = _value;
    _to = target;
    _elapsed = 0;
    ++_generation;  // the steps of an earlier move stop
    schedule();
}

void ControlTween::jumpTo(double value) {
    _from = _to = _value = value;
    _elapsed = _duration;
    ++_generation;
}

void ControlTween::schedule() {
    const int generation = _generation;
    // The last step is shortened to land exactly on the duration: for 100 ms the steps are six of
    // 16 ms (96 ms) and then 4 ms.
    const int step = std::min(kStepMs, _duration - _elapsed);
    KitTimers::singleShot(step, _owner, [this, generation, step] {
        if (generation != _generation) return;
        _elapsed += step;
        const double t = std::min(1.0, double(_elapsed) / _duration);
        // At the end the value is set to the target itself, so rounding in the fraction leaves no
        // remainder.
        _value = t >= 1.0 ? _to : _from + (_to - _from) * t;
        if (_changed) _changed();
        if (_elapsed < _duration) schedule();
    });
}

}  // namespace tavrel
