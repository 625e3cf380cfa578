// The window family on Linux is realised by the host program (Qt widgets), which installs
// its implementation here; the platform layer itself stays free of Qt. Without it every
// call fails the way a session without a desktop would.

#include <atomic>

#include "platform/linux/host_runtime_linux.h"

namespace tavrel::platform {

namespace {

class NoWindowSystem final : public HostWindowApi {
public:
    std::uint16_t registerClassExW(const WindowClassDesc&) override { return 0; }
    bool unregisterClassW(const char16_t*) override { return false; }
    HWnd createWindowExW(std::uint32_t, const char16_t*, const char16_t*, std::uint32_t, int, int,
                         int, int, HWnd, void*) override {
        return 0;
    }
    bool destroyWindow(HWnd) override { return false; }
    std::intptr_t defWindowProcW(HWnd, std::uint32_t, std::uintptr_t, std::intptr_t) override {
        return 0;
    }
    std::intptr_t getWindowLongPtrW(HWnd, int) override { return 0; }
    std::intptr_t setWindowLongPtrW(HWnd, int, std::intptr_t) override { return 0; }
    std::int32_t dwmSetWindowAttribute(HWnd, std::uint32_t, const void*, std::uint32_t) override {
        return static_cast<std::int32_t>(0x80004001u);  // E_NOTIMPL
    }
    void enableNonClientDpiScaling(HWnd) override {}
    bool getClientRect(HWnd, Rect32*) override { return false; }
    HWnd setParent(HWnd, HWnd) override { return 0; }
    bool moveWindow(HWnd, int, int, int, int, bool) override { return false; }
    bool setWindowPos(HWnd, HWnd, int, int, int, int, std::uint32_t) override { return false; }
    HWnd setFocus(HWnd) override { return 0; }
    bool getWindowRect(HWnd, Rect32*) override { return false; }
    bool isZoomed(HWnd) override { return false; }
    bool getMonitorRect(HMonitor, Rect32*) override { return false; }
    std::intptr_t sendMessageW(HWnd, std::uint32_t, std::uintptr_t, std::intptr_t) override {
        return 0;
    }
    bool releaseCapture() override { return false; }
    std::int32_t showWindow(HWnd, std::int32_t) override { return 0; }
    bool redrawWindow(HWnd) override { return false; }
    void postQuitMessage(int) override {}
    int getMessageW(Msg*, HWnd, std::uint32_t, std::uint32_t) override { return -1; }
    bool translateMessage(const Msg*) override { return false; }
    std::intptr_t dispatchMessageW(const Msg*) override { return 0; }
    HWnd getDesktopWindow() override { return 0; }
    HMonitor monitorFromWindow(HWnd, std::uint32_t) override { return 0; }
    HMonitor monitorFromPoint(Point32, std::uint32_t) override { return 0; }
    std::int32_t getDpiForMonitor(HMonitor, int, std::uint32_t*, std::uint32_t*) override {
        return static_cast<std::int32_t>(0x80070057u);  // E_INVALIDARG
    }
    bool systemParametersInfoW(std::uint32_t, std::uint32_t, void*, std::uint32_t) override {
        return false;
    }
    int getSystemMetrics(int) override { return 0; }
};

// The installed backend is not owned here, so it must outlive every call made through it. Storing
// with release and loading with acquire lets another thread see the backend fully constructed once
// it sees the pointer.
std::atomic<HostWindowApi*> gInstalled{nullptr};

}  // namespace

void linuxdev::installHostWindowBackend(HostWindowApi* backend) {
    gInstalled.store(backend, std::memory_order_release);
}

HostWindowApi& systemHostWindowApi() {
    static auto* none = new NoWindowSystem();
    HostWindowApi* api = gInstalled.load(std::memory_order_acquire);
    return api ? *api : *none;
}

}  // namespace tavrel::platform
