#pragma once

#include <QString>

namespace tavrel {

// True on the UI thread, false on a background worker. Worked out once per thread.
bool isMainIsolate();

// "main" on the UI thread, the worker's name on a background worker, empty on any other
// thread (a Qt pool thread, say).
QString currentWorkerName();

// Called by the worker machinery on a new worker before it runs its function.
void setCurrentWorkerName(const QString& name);

}  // namespace tavrel
