#pragma once

// Top-level windows by title, shaped like user32.

#include <cstdint>

namespace tavrel::platform {

using HWnd = std::uintptr_t;

inline constexpr std::int32_t kSW_HIDE = 0;
inline constexpr std::int32_t kSW_SHOWWINDOW = 5;
inline constexpr std::int32_t kSW_MINIMIZE = 6;
inline constexpr std::int32_t kSW_RESTORE = 9;

class TopWindowsApi {
public:
    virtual ~TopWindowsApi() = default;

    virtual HWnd findWindowW(const char16_t* className, const char16_t* title) = 0;
    // Non-zero when the window was visible before the call.
    virtual std::int32_t showWindow(HWnd window, std::int32_t command) = 0;
    virtual std::int32_t isWindowVisible(HWnd window) = 0;
    virtual std::int32_t isIconic(HWnd window) = 0;
    virtual std::int32_t setForegroundWindow(HWnd window) = 0;
    virtual HWnd setActiveWindow(HWnd window) = 0;
    virtual HWnd setFocus(HWnd window) = 0;
};

TopWindowsApi& topWindowsApi();
void setTopWindowsApiForTest(TopWindowsApi* api);
TopWindowsApi& systemTopWindowsApi();

}  // namespace tavrel::platform
