#pragma once

#include <functional>

#include "platform/seam/top_windows.h"
#include "runner/host/host_edition.h"

namespace tavrel::host {

// The host program's start-up, message loop and end; the exit code (0 after a normal end
// of the message loop, 1 when another instance runs or the window cannot be created).
// `startWindowSystem` brings up the window system (the Qt application object and the
// platform's window services); it runs only once the single-instance check has passed, so
// a second instance creates nothing of it.
int HostMain(const HostEdition& edition, const std::function<void()>& startWindowSystem);

// EnumWindows callback: activates the window titled exactly as the running edition.
std::int32_t ActivateExistingWindow(platform::HWnd window, std::intptr_t context);

}  // namespace tavrel::host
