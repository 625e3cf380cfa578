#pragma once

#include "abi/window_kit_api.h"

class QWidget;

namespace tavrel {

// The host's window kit, or null (tests without a host, or a host without one). The calls
// fall back to the widget's own window when there is no kit.
const TavrelWindowKitApi* appWindowKit();
bool windowIsMaximized(const QWidget* w);
void windowToggleMaximize(QWidget* w);
void windowMinimize(QWidget* w);
void windowStartDragMove(QWidget* w);

}  // namespace tavrel
