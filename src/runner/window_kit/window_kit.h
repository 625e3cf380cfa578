#pragma once

// The window kit compiled into the host: its configuration, the window it drives and its
// plug-in registration (a window-procedure delegate).

#include "abi/window_kit_api.h"
#include "engine/engine.h"
#include "platform/seam/host_window.h"

extern "C" void WindowKitPluginRegisterWithRegistrar(TavrelPluginRegistrarRef registrar);

namespace tavrel::host::kit {

// Full host: custom frame, window hidden at start (the app shows it through the kit). A
// custom frame makes the whole window client area (the app draws title bar and border) and
// answers the border's hit tests with the resize edges.
void configure(bool customFrame, bool hideAtStart);
bool customFrame();
void setHostWindow(platform::HWnd window);
const TavrelWindowKitApi* functionTable();
// Whether the window kit swallowed the first show (for tests and diagnostics).
bool swallowedFirstShow();
// The window-procedure delegate is registered: the frame is asked for again.
void markRegistered();

}  // namespace tavrel::host::kit
