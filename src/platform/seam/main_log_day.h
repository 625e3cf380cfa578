#pragma once

// The local day of the file the app's log writer last opened for its main worker (the UI
// thread's "<y>-<m>-<d>.main.log"). The host's crash-report record listens, so a crash
// attaches that file without reading the clock while the process is failing. One listener
// per process; both calls are safe from any thread.

namespace tavrel::platform {

using MainLogDayListener = void (*)(int year, int month, int day);

// Replaces the listener (nullptr: none).
void setMainLogDayListener(MainLogDayListener listener);
// Tells the listener, if any, on the calling thread.
void announceMainLogDay(int year, int month, int day);

}  // namespace tavrel::platform
