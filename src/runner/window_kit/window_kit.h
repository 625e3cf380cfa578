#pragma once

// The window kit compiled into the host: its configuration, the window it drives and its
// plug-in registration (a window-procedure delegate).

#include "engine/engine.h"
#include "platform/seam/host_window.h"
#include "runner/window_kit/window_kit_api.h"

extern "C" void WindowKitPluginRegisterWithRegistrar(TavrelPluginRegistrarRef registrar);

namespace tavrel::host::kit {

// Full host: custom frame, window hidden at start (the app shows it through the kit).
void configure(bool customFrame, bool hideAtStart);
void setHostWindow(platform::HWnd window);
const TavrelWindowKitApi* functionTable();
// Whether the window kit swallowed the first show (for tests and diagnostics).
bool swallowedFirstShow();

}  // namespace tavrel::host::kit
