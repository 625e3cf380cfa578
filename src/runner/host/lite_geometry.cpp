/*
 * Computes the Lite window's rectangle from the primary monitor's DPI, the screen size and the
 * taskbar height, writing each value as a debug line. ComputeWindowGeometry gives physical pixels.
 * ComputeLogicalWindowGeometry divides them by the DPI scale.
 */
#include "runner/host/lite_geometry.h"

#include <cmath>
#include <optional>
#include <sstream>
#include <string>

#include "platform/seam/host_process.h"
#include "platform/seam/host_window.h"

namespace tavrel::host {

namespace {

constexpr unsigned kDefaultDpi = 96;
constexpr float kReferenceDpi = 144.0f;
constexpr float kWidthFactor = 1.1f;
constexpr int kTopClearance = 24;
constexpr int kEdgeMargin = 12;
constexpr int kTaskbarFallback = 72;

void debugLine(const std::string& text) {
    platform::hostProcessApi().outputDebugStringA((text + "\n").c_str());
}

std::string num(float v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// The primary monitor's effective DPI, or nothing when the query fails.
std::optional<unsigned> primaryMonitorDpi() {
    auto& win = platform::hostWindowApi();
    const platform::HMonitor monitor =
        win.monitorFromWindow(win.getDesktopWindow(), platform::kMONITOR_DEFAULTTOPRIMARY);
    std::uint32_t x = 0, y = 0;
    // Only the horizontal DPI is used; any nonzero result counts as failure.
    if (win.getDpiForMonitor(monitor, platform::kMDT_EFFECTIVE_DPI, &x, &y) != 0)
        return std::nullopt;
    return x;
}

unsigned dpiWithLine(const char* prefix) {
    const auto d = primaryMonitorDpi();
    // A failed query falls back to 96 DPI and writes no line.
    if (!d) return kDefaultDpi;
    debugLine(prefix + std::to_string(*d));
    return *d;
}

}  // namespace

int GetTaskbarHeight() {
    auto& win = platform::hostWindowApi();
    platform::Rect32 work{0, 0, 0, 0};
    win.systemParametersInfoW(platform::kSPI_GETWORKAREA, 0, &work, 0);
    const int screenHeight = win.getSystemMetrics(platform::kSM_CYSCREEN);
    // Sum of the gaps above and below the work area: a 1080-pixel screen whose work area ends at
    // 1032 gives 48, while a taskbar at the side gives 0 and so 72.
    const int taskbar = work.top + (screenHeight - work.bottom);
    debugLine("GetTaskbarHeight: " + std::to_string(taskbar));
    return taskbar <= 0 ? kTaskbarFallback : taskbar;
}

float GetQuantizedMonitorDpi() {
    const unsigned d = dpiWithLine("MDT_RAW_DPI: ");
    // Floors the scale to a quarter step: 120 DPI stays 120, 110 gives 96 and 150 gives 144.
    const float q = std::trunc(static_cast<float>(d) / 96.0f * 4.0f) * 0.25f * 96.0f;
    debugLine("pDpiX: " + std::to_string(d) + ", uDpiX: " + num(q));
    return q;
}

WindowGeometry ComputeWindowGeometry() {
    const unsigned d = dpiWithLine("DPI: ");
    const float q = GetQuantizedMonitorDpi();
    // s is 1 when the DPI is 144, already on a quarter step.
    const float s = std::sqrt(q / kReferenceDpi) * static_cast<float>(d) / q;
    auto& win = platform::hostWindowApi();
    const int screenWidth = win.getSystemMetrics(platform::kSM_CXSCREEN);
    const int screenHeight = win.getSystemMetrics(platform::kSM_CYSCREEN);
    const int taskbar = GetTaskbarHeight();
    const int limit = screenHeight - taskbar - kTopClearance;
    // At s of 1 the height is 1300/2160 of the screen's, so 1300 on a 2160-pixel screen; limit
    // keeps it below the taskbar and 24 pixels from the top.
    const float candidate =
        ((2.0f * s + 1.0f) / 3.0f) * (static_cast<float>(screenHeight) * 1300.0f / 2160.0f);
    const float h = static_cast<float>(limit) < candidate ? static_cast<float>(limit) : candidate;
    WindowGeometry g;
    g.width = static_cast<int>(h * kWidthFactor);
    g.height = static_cast<int>(h);
    debugLine("wndHeight: " + std::to_string(g.height) + ", wndWidth: " + std::to_string(g.width));
    // Docked 12 pixels from the right edge and above the taskbar: on 3840 by 2160 with a 72-pixel
    // taskbar, a 1430 by 1300 window sits at 2398, 776.
    g.left = screenWidth - g.width - kEdgeMargin;
    g.top = screenHeight - g.height - taskbar - kEdgeMargin;
    return g;
}

WindowGeometry ComputeLogicalWindowGeometry() {
    const unsigned d = dpiWithLine("DPI: ");
    const WindowGeometry p = ComputeWindowGeometry();
    // At 144 DPI the scale is 1.5, so that window becomes 953 by 866 at 1598, 517, each value
    // truncated.
    const float scale = static_cast<float>(d) / 96.0f;
    return WindowGeometry{static_cast<int>(static_cast<float>(p.width) / scale),
                          static_cast<int>(static_cast<float>(p.height) / scale),
                          static_cast<int>(static_cast<float>(p.left) / scale),
                          static_cast<int>(static_cast<float>(p.top) / scale)};
}

}  // namespace tavrel::host
