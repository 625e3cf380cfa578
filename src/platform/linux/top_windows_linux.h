#pragma once

// The program's own top-level windows, registered by the screens that own them, so that
// the window services find them by title as Windows would.

#include <functional>
#include <string>

#include "platform/seam/top_windows.h"

namespace tavrel::platform::linuxdev {

struct WindowHooks {
    std::function<std::u16string()> title;
    std::function<bool()> isVisible;
    std::function<bool()> isMinimized;
    std::function<void(std::int32_t command)> show;  // SW_* commands
    std::function<void()> bringToForeground;
    std::function<void()> activate;
    std::function<void()> focus;
};

HWnd registerTopLevelWindow(WindowHooks hooks);
void unregisterTopLevelWindow(HWnd window);

}  // namespace tavrel::platform::linuxdev
