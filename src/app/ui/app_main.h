#pragma once

#include <QCoroTask>
#include <QStringList>

namespace tavrel {

// The app's start-up: edition settings, brand theme, UI binding, the managers' start-up
// (not waited for), then the UI root once the environment and the language are ready.
// The arguments are not used.
QCoro::Task<> appMain(QStringList arguments);

// The page shows its real content now (the Lite list with games, the full library's cards).
// The next frame drawn while the window is visible opens the first-content gate
// (`FirstFrameGate::firstContent()`) and writes the start mark "first content frame" (when
// the marks are on), once per process. Without an engine view the gate opens at once.
void markFirstContentFrame();

}  // namespace tavrel
