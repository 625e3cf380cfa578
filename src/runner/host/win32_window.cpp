/*
 * Wraps one Win32 top-level window. A shared window class is registered on the first OpenWindow
 * and unregistered once no Win32Window object is left. A static window procedure routes messages
 * to the owning object, which handles destroy, resize, activation, DPI and theme changes.
 * Subclasses hook in through OnWindowCreated, OnWindowDestroyed and HandleMessage, and attached
 * content is kept filling the client area.
 */
#include "runner/host/win32_window.h"

#include "platform/seam/registry.h"
#include "runner/host/host_edition.h"
#include "runner/host/lite_geometry.h"

namespace tavrel::host {

namespace {

// Plain process-wide values, used on the main thread only.
int gLiveWindows = 0;
bool gClassRegistered = false;

bool isLiteHost() {
    const HostEdition* e = currentHostEdition();
    return e && e->lite;
}

}  // namespace

// Counts live objects so that CloseWindow unregisters the class only after the last one is
// destroyed.
Win32Window::Win32Window() { ++gLiveWindows; }

Win32Window::~Win32Window() {
    // Decremented before CloseWindow, so the last destructor finds the count at 0.
    --gLiveWindows;
    CloseWindow();
}

bool Win32Window::OpenWindow(const std::u16string& title, const Point& origin, const Size& size) {
    CloseWindow();
    auto& api = platform::hostWindowApi();
    if (!gClassRegistered) {
        platform::WindowClassDesc desc{platform::kCS_HREDRAW | platform::kCS_VREDRAW,
                                       &Win32Window::WindowProcedure, 101, true, kWindowClassName};
        api.registerClassExW(desc);
        gClassRegistered = true;
    }
    const platform::HMonitor monitor = api.monitorFromPoint(platform::Point32{origin.x, origin.y},
                                                            platform::kMONITOR_DEFAULTTONEAREST);
    // Origin and size are logical units: at 144 DPI the scale is 1.5, so 1280 by 720 at 10, 10
    // opens as 1920 by 1080 at 15, 15. A failed query keeps 96, a scale of 1.
    std::uint32_t dpiX = 96, dpiY = 96;
    if (api.getDpiForMonitor(monitor, platform::kMDT_EFFECTIVE_DPI, &dpiX, &dpiY) != 0) dpiX = 96;
    const double scale = dpiX / 96.0;
    // Passing this as the creation parameter lets WindowProcedure bind the object at WM_NCCREATE,
    // before createWindowExW returns.
    const platform::HWnd window = api.createWindowExW(
        0, kWindowClassName, title.c_str(), platform::kWS_OVERLAPPEDWINDOW,
        static_cast<int>(origin.x * scale), static_cast<int>(origin.y * scale),
        static_cast<int>(size.width * scale), static_cast<int>(size.height * scale), 0, this);
    if (!window) return false;
    ApplySystemTheme(window);
    return OnWindowCreated();
}

void Win32Window::CloseWindow() {
    // From the destructor this is this class's own step: a subclass lets go of its part in
    // its own destructor (EngineWindow resets its controller there).
    // NOLINTNEXTLINE(clang-analyzer-optin.cplusplus.VirtualCall)
    OnWindowDestroyed();
    // _window is cleared before destroyWindow, so the CloseWindow that its WM_DESTROY triggers
    // finds no handle to destroy again.
    if (_window) {
        const platform::HWnd w = _window;
        _window = 0;
        platform::hostWindowApi().destroyWindow(w);
    }
    // A WM_DESTROY of a live object arrives here with the count above 0, so the class stays
    // registered.
    if (gLiveWindows == 0 && gClassRegistered) {
        platform::hostWindowApi().unregisterClassW(kWindowClassName);
        gClassRegistered = false;
    }
}

void Win32Window::AttachContent(platform::HWnd content) {
    auto& api = platform::hostWindowApi();
    _content = content;
    // The content becomes a child of this window and takes the whole client area.
    api.setParent(content, _window);
    const platform::Rect32 r = GetClientArea();
    api.moveWindow(content, r.left, r.top, r.right - r.left, r.bottom - r.top, true);
    api.setFocus(content);
}

bool Win32Window::ShowNormal() {
    return platform::hostWindowApi().showWindow(_window, platform::kSW_SHOWNORMAL) != 0;
}

platform::Rect32 Win32Window::GetClientArea() const {
    platform::Rect32 r{0, 0, 0, 0};
    platform::hostWindowApi().getClientRect(_window, &r);
    return r;
}

std::intptr_t Win32Window::WindowProcedure(platform::HWnd window, std::uint32_t message,
                                           std::uintptr_t wparam, std::intptr_t lparam) {
    auto& api = platform::hostWindowApi();
    // At WM_NCCREATE the Lite host strips the caption, system menu and sizing border and asks for
    // rounded corners; every window gets its object bound to the handle here.
    if (message == platform::kWM_NCCREATE) {
        const bool lite = isLiteHost();
        if (lite) {
            const std::intptr_t style = api.getWindowLongPtrW(window, platform::kGWL_STYLE);
            api.setWindowLongPtrW(
                window, platform::kGWL_STYLE,
                style & ~static_cast<std::intptr_t>(platform::kWS_CAPTION | platform::kWS_SYSMENU |
                                                    platform::kWS_THICKFRAME));
        }
        auto* create = reinterpret_cast<const platform::CreateStructHead*>(lparam);
        auto* self = static_cast<Win32Window*>(create->lpCreateParams);
        api.setWindowLongPtrW(window, platform::kGWLP_USERDATA,
                              reinterpret_cast<std::intptr_t>(self));
        if (lite) {
            const std::int32_t round = platform::kDWMWCP_ROUND;
            api.dwmSetWindowAttribute(window, platform::kDWMWA_WINDOW_CORNER_PREFERENCE, &round,
                                      sizeof round);
        }
        api.enableNonClientDpiScaling(window);
        self->_window = window;
        return api.defWindowProcW(window, message, wparam, lparam);
    }
    // Messages that arrive before WM_NCCREATE have no object bound and go to the default
    // procedure.
    if (auto* self =
            reinterpret_cast<Win32Window*>(api.getWindowLongPtrW(window, platform::kGWLP_USERDATA)))
        return self->HandleMessage(window, message, wparam, lparam);
    return api.defWindowProcW(window, message, wparam, lparam);
}

std::intptr_t Win32Window::HandleMessage(platform::HWnd window, std::uint32_t message,
                                         std::uintptr_t wparam, std::intptr_t lparam) {
    auto& api = platform::hostWindowApi();
    switch (message) {
    case platform::kWM_DESTROY:
        // Cleared first, so CloseWindow calls OnWindowDestroyed but does not destroy the window
        // again.
        _window = 0;
        CloseWindow();
        if (_exitOnClose) api.postQuitMessage(0);
        return 0;
    case platform::kWM_SIZE:
        if (_content) {
            const platform::Rect32 r = GetClientArea();
            api.moveWindow(_content, r.left, r.top, r.right - r.left, r.bottom - r.top, true);
        }
        return 0;
    case platform::kWM_ACTIVATE:
        if (_content) api.setFocus(_content);
        return 0;
    case platform::kWM_DPICHANGED:
        // The Lite host recomputes its docked rectangle for the new DPI; the other host takes the
        // rectangle the system suggests in lparam.
        if (isLiteHost()) {
            const WindowGeometry g = ComputeWindowGeometry();
            api.setWindowPos(window, 0, g.left, g.top, g.width, g.height,
                             platform::kSWP_NOZORDER | platform::kSWP_NOACTIVATE);
        } else if (const auto* r = reinterpret_cast<const platform::Rect32*>(lparam)) {
            api.setWindowPos(window, 0, r->left, r->top, r->right - r->left, r->bottom - r->top,
                             platform::kSWP_NOZORDER | platform::kSWP_NOACTIVATE);
        }
        return 0;
    case platform::kWM_DWMCOLORIZATIONCOLORCHANGED:
        ApplySystemTheme(window);
        return 0;
    default:
        return api.defWindowProcW(window, message, wparam, lparam);
    }
}

void ApplySystemTheme(platform::HWnd window) {
    std::uint32_t light = 0;
    std::uint32_t size = sizeof light;
    const std::int32_t status = platform::registryApi().regGetValueW(
        platform::kHKEY_CURRENT_USER,
        u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", u"AppsUseLightTheme",
        platform::kRRF_RT_REG_DWORD, nullptr, &light, &size);
    // When the value cannot be read, the window keeps its current setting; a value of 0 turns dark
    // mode on.
    if (status != 0) return;
    const std::int32_t dark = light == 0 ? 1 : 0;
    platform::hostWindowApi().dwmSetWindowAttribute(
        window, platform::kDWMWA_USE_IMMERSIVE_DARK_MODE, &dark, sizeof dark);
}

}  // namespace tavrel::host
