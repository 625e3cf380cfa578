#pragma once

// Top-level windows by title, shaped like user32.

#include <cstdint>

namespace tavrel::platform {

using HWnd = std::uintptr_t;

inline constexpr std::int32_t kSW_HIDE = 0;
inline constexpr std::int32_t kSW_SHOWWINDOW = 5;
inline constexpr std::int32_t kSW_MINIMIZE = 6;
inline constexpr std::int32_t kSW_RESTORE = 9;

// EnumWindows callback: non-zero to go on.
using EnumWindowsProc = std::int32_t (*)(HWnd window, std::intptr_t context);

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

    // Every top-level window of the session, also those of other processes. Returns
    // non-zero when the enumeration ran to its end or the callback stopped it.
    virtual std::int32_t enumWindows(EnumWindowsProc proc, std::intptr_t context) { return 1; }
    // The title as ANSI text, cut to `size` - 1 bytes and terminated; its length.
    virtual std::int32_t getWindowTextA(HWnd window, char* buffer, std::int32_t size) { return 0; }
};

TopWindowsApi& topWindowsApi();
void setTopWindowsApiForTest(TopWindowsApi* api);
TopWindowsApi& systemTopWindowsApi();

}  // namespace tavrel::platform
