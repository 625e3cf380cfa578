#pragma once

// The host's window services realised with Qt on Linux: a window is a Qt widget, Qt's
// events reach the window procedure as the matching window messages, and the message loop
// is the Qt event loop. Installed into the platform seam before the first window.

#include "platform/seam/host_window.h"

class QWidget;

namespace tavrel::host::qtwin {

// Installs the Qt window system (a QApplication must exist). Idempotent.
void install();

// The handle of a widget that is not a window of its own (the engine's view); allocated
// on first use.
platform::HWnd handleForWidget(QWidget* widget);
QWidget* widgetForHandle(platform::HWnd window);

}  // namespace tavrel::host::qtwin
