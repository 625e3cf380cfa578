#include "platform/linux/top_windows_linux.h"

#include <map>
#include <mutex>

namespace tavrel::platform {

namespace {

struct Registry {
    std::mutex lock;
    HWnd next = 0x100;
    std::map<HWnd, linuxdev::WindowHooks> windows;
};

Registry& registry() {
    static auto* r = new Registry();
    return *r;
}

// Copies the hooks out so none runs under the lock (a hook may reach the registry).
bool hooksOf(HWnd w, linuxdev::WindowHooks& out) {
    Registry& r = registry();
    std::lock_guard g(r.lock);
    const auto it = r.windows.find(w);
    if (it == r.windows.end()) return false;
    out = it->second;
    return true;
}

class LinuxTopWindowsApi final : public TopWindowsApi {
public:
    HWnd findWindowW(const char16_t*, const char16_t* title) override {
        if (!title) return 0;
        std::map<HWnd, linuxdev::WindowHooks> all;
        {
            Registry& r = registry();
            std::lock_guard g(r.lock);
            all = r.windows;
        }
        for (const auto& [h, hooks] : all) {
            if (hooks.title && hooks.title() == title) return h;
        }
        return 0;
    }
    std::int32_t showWindow(HWnd window, std::int32_t command) override {
        linuxdev::WindowHooks h;
        if (!hooksOf(window, h)) return 0;
        const bool wasVisible = h.isVisible && h.isVisible();
        if (h.show) h.show(command);
        return wasVisible ? 1 : 0;
    }
    std::int32_t isWindowVisible(HWnd window) override {
        linuxdev::WindowHooks h;
        return hooksOf(window, h) && h.isVisible && h.isVisible() ? 1 : 0;
    }
    std::int32_t isIconic(HWnd window) override {
        linuxdev::WindowHooks h;
        return hooksOf(window, h) && h.isMinimized && h.isMinimized() ? 1 : 0;
    }
    std::int32_t setForegroundWindow(HWnd window) override {
        linuxdev::WindowHooks h;
        if (!hooksOf(window, h)) return 0;
        if (h.bringToForeground) h.bringToForeground();
        return 1;
    }
    HWnd setActiveWindow(HWnd window) override {
        linuxdev::WindowHooks h;
        if (!hooksOf(window, h)) return 0;
        if (h.activate) h.activate();
        return window;
    }
    HWnd setFocus(HWnd window) override {
        linuxdev::WindowHooks h;
        if (!hooksOf(window, h)) return 0;
        if (h.focus) h.focus();
        return window;
    }
};

}  // namespace

namespace linuxdev {
HWnd registerTopLevelWindow(WindowHooks hooks) {
    Registry& r = registry();
    std::lock_guard g(r.lock);
    const HWnd h = r.next++;
    r.windows[h] = std::move(hooks);
    return h;
}
void unregisterTopLevelWindow(HWnd window) {
    Registry& r = registry();
    std::lock_guard g(r.lock);
    r.windows.erase(window);
}
}  // namespace linuxdev

TopWindowsApi& systemTopWindowsApi() {
    static auto* api = new LinuxTopWindowsApi();
    return *api;
}

}  // namespace tavrel::platform
