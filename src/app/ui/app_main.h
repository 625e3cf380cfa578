#pragma once

#include <QCoroTask>
#include <QStringList>

namespace tavrel {

// The app's start-up: edition settings, brand theme, UI binding, the managers' start-up
// (not waited for), then the UI root once the environment and the language are ready.
// The arguments are not used.
QCoro::Task<> appMain(QStringList arguments);

}  // namespace tavrel
