#pragma once

// The host's top-level window: DPI-aware creation, a title bar that follows the system's
// light or dark mode, and message dispatch to virtual operations.

#include <string>

#include "platform/seam/host_window.h"

namespace tavrel::host {

class Win32Window {
public:
    struct Point {
        int x, y;
    };
    struct Size {
        int width, height;
    };

    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Title, origin and size in logical units of 96 DPI. True when the window exists and
    // the created hook succeeded.
    bool OpenWindow(const std::u16string& title, const Point& origin, const Size& size);
    void CloseWindow();
    void AttachContent(platform::HWnd content);
    void SetExitOnClose(bool exitOnClose) { _exitOnClose = exitOnClose; }
    // Shows the window in its normal state; the previous visibility.
    bool ShowNormal();
    platform::Rect32 GetClientArea() const;
    platform::HWnd GetHandle() const { return _window; }

    static std::intptr_t WindowProcedure(platform::HWnd window, std::uint32_t message,
                                         std::uintptr_t wparam, std::intptr_t lparam);

protected:
    virtual std::intptr_t HandleMessage(platform::HWnd window, std::uint32_t message,
                                        std::uintptr_t wparam, std::intptr_t lparam);
    virtual bool OnWindowCreated() { return true; }
    virtual void OnWindowDestroyed() {}

private:
    bool _exitOnClose = false;
    platform::HWnd _window = 0;
    platform::HWnd _content = 0;
};

// Sets the window's dark-mode attribute from the user's "AppsUseLightTheme" value.
void ApplySystemTheme(platform::HWnd window);

// The host's window class name.
inline constexpr const char16_t* kWindowClassName = u"TAVREL_HOST_WINDOW";

}  // namespace tavrel::host
