#include "runner/window_kit/window_kit.h"

#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/seam/host_window.h"

namespace tavrel::host::kit {

namespace {

using namespace tavrel::platform;

// Width of the resize border of a custom frame, logical units.
constexpr int kResizeBorder = 6;

struct KitState {
    bool customFrame = false;
    bool hideAtStart = false;
    bool appAskedToShow = false;
    bool swallowed = false;
    bool registered = false;  // the window-procedure delegate is in place
    HWnd window = 0;
    // Full screen: the style and window rectangle to go back to.
    bool fullScreen = false;
    std::intptr_t savedStyle = 0;
    Rect32 savedRect{0, 0, 0, 0};
    int minWidth = 0, minHeight = 0;
    std::vector<std::pair<TavrelWindowReadyCallback, void*>> readyCallbacks;
};

KitState& state() {
    static KitState s;
    return s;
}

double scaleOf(HWnd w) {
    auto& api = hostWindowApi();
    std::uint32_t x = 96, y = 96;
    if (api.getDpiForMonitor(api.monitorFromWindow(w, kMONITOR_DEFAULTTONEAREST),
                             kMDT_EFFECTIVE_DPI, &x, &y) != 0)
        return 1.0;
    return x / 96.0;
}

// What the app asked of the window, on standard output: the same stream as the app's
// console log, so the two keep their order.
void debugLine(const std::string& text) {
    std::fputs(("window kit: " + text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The kit's entries are called through C (the app's function table, the engine's window
// procedure): nothing may leave them. A failure is told on the kit's line and the entry
// answers what it answers when there is no window.
void failedLine(const char* what) noexcept {
    std::fprintf(stdout, "window kit: a call failed: %s\n", what);
    std::fflush(stdout);
}

template <auto F>
struct Guarded;
template <typename R, typename... A, R (*F)(A...)>
struct Guarded<F> {
    static R call(A... a) noexcept {
        try {
            return F(a...);
        } catch (const std::exception& e) {
            failedLine(e.what());
        } catch (...) {
            failedLine("unknown error");
        }
        if constexpr (!std::is_void_v<R>) return R{};
    }
};

// Makes the window ask its procedure for its frame again, so a custom frame replaces the
// system's (and a new minimum size is taken).
void refreshFrame() {
    KitState& s = state();
    if (!s.window || !s.registered) return;
    hostWindowApi().setWindowPos(
        s.window, 0, 0, 0, 0, 0,
        kSWP_NOMOVE | kSWP_NOSIZE | kSWP_NOZORDER | kSWP_NOACTIVATE | kSWP_FRAMECHANGED);
}

void kitOnWindowReady(TavrelWindowReadyCallback callback, void* context) {
    if (!callback) return;
    if (state().window) {
        callback(context);
        return;
    }
    state().readyCallbacks.emplace_back(callback, context);
}

void kitSetMinSize(int32_t width, int32_t height) {
    debugLine("minimum size " + std::to_string(width) + "x" + std::to_string(height));
    state().minWidth = width;
    state().minHeight = height;
    refreshFrame();
}

void kitSetSize(int32_t width, int32_t height) {
    debugLine("size " + std::to_string(width) + "x" + std::to_string(height));
    KitState& s = state();
    if (!s.window) return;
    const double k = scaleOf(s.window);
    const int w = std::max(width, s.minWidth), h = std::max(height, s.minHeight);
    hostWindowApi().setWindowPos(s.window, 0, 0, 0, static_cast<int>(w * k),
                                 static_cast<int>(h * k),
                                 kSWP_NOMOVE | kSWP_NOZORDER | kSWP_NOACTIVATE);
}

void kitAlignTopCenter() {
    KitState& s = state();
    if (!s.window) return;
    auto& api = hostWindowApi();
    Rect32 work{0, 0, 0, 0};
    api.systemParametersInfoW(kSPI_GETWORKAREA, 0, &work, 0);
    Rect32 client{0, 0, 0, 0};
    api.getClientRect(s.window, &client);
    const int width = client.right - client.left;
    const int left = work.left + ((work.right - work.left) - width) / 2;
    api.setWindowPos(s.window, 0, left, work.top, 0, 0,
                     kSWP_NOSIZE | kSWP_NOZORDER | kSWP_NOACTIVATE);
}

void kitShow() {
    debugLine("show");
    state().appAskedToShow = true;
    hostWindowApi().showWindow(state().window, kSW_SHOWNORMAL);
}
void kitHide() { hostWindowApi().showWindow(state().window, kSW_HIDE); }
void kitMinimize() { hostWindowApi().showWindow(state().window, kSW_MINIMIZE); }
void kitMaximize() { hostWindowApi().showWindow(state().window, kSW_MAXIMIZE); }
void kitRestore() { hostWindowApi().showWindow(state().window, kSW_RESTORE); }
bool kitIsMaximized() { return state().window && hostWindowApi().isZoomed(state().window); }

void kitStartDragMove() {
    KitState& s = state();
    if (!s.window) return;
    auto& api = hostWindowApi();
    api.releaseCapture();
    api.sendMessageW(s.window, kWM_NCLBUTTONDOWN, static_cast<std::uintptr_t>(kHTCAPTION), 0);
}

std::intptr_t hitForEdges(std::int32_t edges) {
    const bool l = edges & TAVREL_WINDOW_EDGE_LEFT, t = edges & TAVREL_WINDOW_EDGE_TOP;
    const bool r = edges & TAVREL_WINDOW_EDGE_RIGHT, b = edges & TAVREL_WINDOW_EDGE_BOTTOM;
    if (t && l) return kHTTOPLEFT;
    if (t && r) return kHTTOPRIGHT;
    if (b && l) return kHTBOTTOMLEFT;
    if (b && r) return kHTBOTTOMRIGHT;
    if (l) return kHTLEFT;
    if (r) return kHTRIGHT;
    if (t) return kHTTOP;
    if (b) return kHTBOTTOM;
    return 0;
}

void kitStartDragResize(std::int32_t edges) {
    KitState& s = state();
    const std::intptr_t hit = hitForEdges(edges);
    if (!s.window || !hit) return;
    auto& api = hostWindowApi();
    api.releaseCapture();
    api.sendMessageW(s.window, kWM_NCLBUTTONDOWN, static_cast<std::uintptr_t>(hit), 0);
}

void kitClose() {
    if (state().window) hostWindowApi().sendMessageW(state().window, kWM_SYSCOMMAND, kSC_CLOSE, 0);
}

// Full screen as Windows programs do it: no caption or border, the monitor's rectangle;
// back to the style and place it had.
void kitSetFullScreen(bool on) {
    KitState& s = state();
    if (!s.window || on == s.fullScreen) return;
    auto& api = hostWindowApi();
    const std::uint32_t flags = kSWP_NOZORDER | kSWP_FRAMECHANGED;
    if (on) {
        Rect32 monitor{0, 0, 0, 0};
        if (!api.getMonitorRect(api.monitorFromWindow(s.window, kMONITOR_DEFAULTTONEAREST),
                                &monitor))
            return;
        api.getWindowRect(s.window, &s.savedRect);
        s.savedStyle = api.getWindowLongPtrW(s.window, kGWL_STYLE);
        api.setWindowLongPtrW(
            s.window, kGWL_STYLE,
            s.savedStyle & ~static_cast<std::intptr_t>(kWS_CAPTION | kWS_THICKFRAME));
        api.setWindowPos(s.window, 0, monitor.left, monitor.top, monitor.right - monitor.left,
                         monitor.bottom - monitor.top, flags);
    } else {
        api.setWindowLongPtrW(s.window, kGWL_STYLE, s.savedStyle);
        const Rect32& r = s.savedRect;
        api.setWindowPos(s.window, 0, r.left, r.top, r.right - r.left, r.bottom - r.top, flags);
    }
    s.fullScreen = on;
}

// The border of a custom frame: which edge a screen point (physical pixels) is on.
std::intptr_t hitTest(HWnd window, std::intptr_t lparam) {
    auto& api = hostWindowApi();
    if (api.isZoomed(window) || state().fullScreen) return kHTCLIENT;
    Rect32 r{0, 0, 0, 0};
    if (!api.getWindowRect(window, &r)) return kHTCLIENT;
    const int x = static_cast<std::int16_t>(lparam & 0xFFFF);
    const int y = static_cast<std::int16_t>((lparam >> 16) & 0xFFFF);
    const int border = std::max(1, static_cast<int>(kResizeBorder * scaleOf(window)));
    std::int32_t edges = 0;
    if (x >= r.left && x < r.left + border) edges |= TAVREL_WINDOW_EDGE_LEFT;
    if (x < r.right && x >= r.right - border) edges |= TAVREL_WINDOW_EDGE_RIGHT;
    if (y >= r.top && y < r.top + border) edges |= TAVREL_WINDOW_EDGE_TOP;
    if (y < r.bottom && y >= r.bottom - border) edges |= TAVREL_WINDOW_EDGE_BOTTOM;
    const std::intptr_t hit = hitForEdges(edges);
    return hit ? hit : kHTCLIENT;
}

const TavrelWindowKitApi kTable{
    sizeof(TavrelWindowKitApi),         &Guarded<&kitOnWindowReady>::call,
    &Guarded<&kitSetMinSize>::call,     &Guarded<&kitSetSize>::call,
    &Guarded<&kitAlignTopCenter>::call, &Guarded<&kitShow>::call,
    &Guarded<&kitHide>::call,           &Guarded<&kitMinimize>::call,
    &Guarded<&kitMaximize>::call,       &Guarded<&kitRestore>::call,
    &Guarded<&kitIsMaximized>::call,    &Guarded<&kitStartDragMove>::call,
    &Guarded<&kitSetFullScreen>::call,  &Guarded<&kitStartDragResize>::call,
    &Guarded<&kitClose>::call};

std::optional<intptr_t> windowMessage(void* window, uint32_t message, uintptr_t wparam,
                                      intptr_t lparam) {
    KitState& s = state();
    if (s.customFrame && message == kWM_NCCALCSIZE && wparam) {
        // The whole window is client area: the app draws its own title bar and border.
        return 0;
    }
    if (s.customFrame && message == kWM_NCHITTEST) {
        const std::intptr_t hit = hitTest(reinterpret_cast<HWnd>(window), lparam);
        if (hit != kHTCLIENT) return hit;
        return std::nullopt;
    }
    if (message == kWM_WINDOWPOSCHANGING && s.hideAtStart && !s.swallowed && !s.appAskedToShow &&
        lparam) {
        auto* pos = reinterpret_cast<WindowPos*>(lparam);
        if (pos->flags & kSWP_SHOWWINDOW) {
            // The engine's first frame would show the window; the app shows it itself once
            // it has sized and placed it.
            pos->flags &= ~kSWP_SHOWWINDOW;
            s.swallowed = true;
            return 0;
        }
    }
    if (message == kWM_GETMINMAXINFO && lparam && (s.minWidth || s.minHeight)) {
        auto* info = reinterpret_cast<MinMaxInfo*>(lparam);
        const double k = scaleOf(s.window);
        info->minTrackSize =
            Point32{static_cast<int>(s.minWidth * k), static_cast<int>(s.minHeight * k)};
        return 0;
    }
    return std::nullopt;
}

// The engine's window procedure delegate; a failure leaves the message to the default.
std::optional<intptr_t> delegate(void* window, uint32_t message, uintptr_t wparam,
                                 intptr_t lparam) noexcept {
    return Guarded<&windowMessage>::call(window, message, wparam, lparam);
}

}  // namespace

void configure(bool customFrame, bool hideAtStart) {
    state().customFrame = customFrame;
    state().hideAtStart = hideAtStart;
}

void setHostWindow(HWnd window) {
    KitState& s = state();
    s.window = window;
    s.fullScreen = false;
    if (!window) return;
    refreshFrame();
    auto callbacks = std::move(s.readyCallbacks);
    s.readyCallbacks.clear();
    for (auto [cb, ctx] : callbacks) QTimer::singleShot(0, [cb = cb, ctx = ctx] { cb(ctx); });
}

const TavrelWindowKitApi* functionTable() { return &kTable; }
bool swallowedFirstShow() { return state().swallowed; }
bool customFrame() { return state().customFrame; }

void markRegistered() {
    state().registered = true;
    refreshFrame();
}

}  // namespace tavrel::host::kit

extern "C" void WindowKitPluginRegisterWithRegistrar(TavrelPluginRegistrarRef registrar) {
    // A C entry point: a failure is told and the host goes on without the kit.
    try {
        auto* r = tavrel::engine::PluginRegistrar::fromRef(registrar);
        if (!r) return;
        r->registerTopLevelWindowProcDelegate(&tavrel::host::kit::delegate);
        tavrel::engine::setWindowKit(tavrel::host::kit::functionTable());
        tavrel::host::kit::markRegistered();
    } catch (const std::exception& e) {
        std::fprintf(stdout, "window kit: registration failed: %s\n", e.what());
        std::fflush(stdout);
    } catch (...) {
        std::fprintf(stdout, "window kit: registration failed\n");
        std::fflush(stdout);
    }
}
