#include "runner/window_kit/window_kit.h"

#include "platform/seam/host_window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include "runner/linux/qt_window_system.h"
#endif

namespace tavrel::host::kit {

namespace {

using namespace tavrel::platform;


struct KitState {
    bool customFrame = false;
    bool hideAtStart = false;
    bool appAskedToShow = false;
    bool swallowed = false;
    HWnd window = 0;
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
    if (api.getDpiForMonitor(api.monitorFromWindow(w, kMONITOR_DEFAULTTONEAREST), kMDT_EFFECTIVE_DPI, &x, &y) != 0)
        return 1.0;
    return x / 96.0;
}

// What the app asked of the window, on standard output: the same stream as the app's
// console log, so the two keep their order.
void debugLine(const std::string& text) {
    std::fputs(("window kit: " + text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

QWidget* widgetOf(HWnd w) {
#if defined(_WIN32)
    (void)w;
    return nullptr;
#else
    return qtwin::widgetForHandle(w);
#endif
}

void kitOnWindowReady(TavrelWindowReadyCallback callback, void* context) {
    if (!callback) return;
    if (state().window) {
        QTimer::singleShot(0, [callback, context] { callback(context); });
        return;
    }
    state().readyCallbacks.emplace_back(callback, context);
}

void kitSetMinSize(int32_t width, int32_t height) {
    debugLine("minimum size " + std::to_string(width) + "x" + std::to_string(height));
    state().minWidth = width;
    state().minHeight = height;
    if (QWidget* w = widgetOf(state().window)) w->setMinimumSize(width, height);
}

void kitSetSize(int32_t width, int32_t height) {
    debugLine("size " + std::to_string(width) + "x" + std::to_string(height));
    KitState& s = state();
    if (!s.window) return;
    const double k = scaleOf(s.window);
    const int w = std::max(width, s.minWidth), h = std::max(height, s.minHeight);
    hostWindowApi().setWindowPos(s.window, 0, 0, 0, static_cast<int>(w * k), static_cast<int>(h * k),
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
    api.setWindowPos(s.window, 0, left, work.top, 0, 0, kSWP_NOSIZE | kSWP_NOZORDER | kSWP_NOACTIVATE);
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
bool kitIsMaximized() {
    QWidget* w = widgetOf(state().window);
    return w && w->isMaximized();
}
void kitStartDragMove() {
    QWidget* w = widgetOf(state().window);
    if (w && w->windowHandle()) w->windowHandle()->startSystemMove();
}
void kitSetFullScreen(bool on) {
    QWidget* w = widgetOf(state().window);
    if (!w) return;
    if (on) w->showFullScreen();
    else w->showNormal();
}

const TavrelWindowKitApi kTable{sizeof(TavrelWindowKitApi), &kitOnWindowReady, &kitSetMinSize, &kitSetSize,
                                &kitAlignTopCenter, &kitShow, &kitHide, &kitMinimize, &kitMaximize, &kitRestore,
                                &kitIsMaximized, &kitStartDragMove, &kitSetFullScreen};

std::optional<intptr_t> delegate(void*, uint32_t message, uintptr_t, intptr_t lparam) {
    KitState& s = state();
    if (message == kWM_WINDOWPOSCHANGING && s.hideAtStart && !s.swallowed && !s.appAskedToShow && lparam) {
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
        info->minTrackSize = Point32{static_cast<int>(s.minWidth * k), static_cast<int>(s.minHeight * k)};
        return 0;
    }
    return std::nullopt;
}

}  // namespace

void configure(bool customFrame, bool hideAtStart) {
    state().customFrame = customFrame;
    state().hideAtStart = hideAtStart;
}

void setHostWindow(HWnd window) {
    KitState& s = state();
    s.window = window;
    if (!window) return;
    auto callbacks = std::move(s.readyCallbacks);
    s.readyCallbacks.clear();
    for (auto [cb, ctx] : callbacks) QTimer::singleShot(0, [cb = cb, ctx = ctx] { cb(ctx); });
}

const TavrelWindowKitApi* functionTable() { return &kTable; }
bool swallowedFirstShow() { return state().swallowed; }

}  // namespace tavrel::host::kit

extern "C" void WindowKitPluginRegisterWithRegistrar(TavrelPluginRegistrarRef registrar) {
    auto* r = tavrel::engine::PluginRegistrar::fromRef(registrar);
    if (!r) return;
    r->registerTopLevelWindowProcDelegate(&tavrel::host::kit::delegate);
    tavrel::engine::setWindowKit(tavrel::host::kit::functionTable());
}
