#pragma once

#include "platform/seam/top_windows.h"
#include "runner/host/host_edition.h"

namespace tavrel::host {

// The host program's start-up, message loop and end; the exit code (0 after a normal end
// of the message loop, 1 when another instance runs or the window cannot be created).
int HostMain(const HostEdition& edition);

// EnumWindows callback: activates the window titled exactly as the running edition.
std::int32_t ActivateExistingWindow(platform::HWnd window, std::intptr_t context);

}  // namespace tavrel::host
