#pragma once

#include <QCoroTask>
#include <QStringList>

namespace tavrel {

// The app's start-up: edition settings, brand theme, UI binding, the managers' start-up
// (not waited for), then the UI root once the environment and the language are ready.
// The arguments are not used.
QCoro::Task<> appMain(QStringList arguments);

// For the start-up marks: the page shows its real content now (the Lite list with games, the
// full library's cards). The next frame drawn while the window is visible writes the mark
// "first content frame", once per process; nothing happens while the marks are off.
void markFirstContentFrame();

}  // namespace tavrel
