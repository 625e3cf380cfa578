#pragma once

#include <QObject>
#include <functional>

namespace tavrel::KitTimers {

// One-shot timers of the kit's controls (toast lifetimes). `context` going away cancels.
using SingleShot = std::function<void(int ms, QObject* context, std::function<void()> fn)>;

void singleShot(int ms, QObject* context, std::function<void()> fn);
// Tests hand in their own; empty restores QTimer.
void setSingleShotForTesting(SingleShot timer);

}  // namespace tavrel::KitTimers
