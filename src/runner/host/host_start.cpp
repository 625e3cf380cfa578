/*
 * Runs a host program from start to exit. It records the edition and allows one instance per
 * edition through a named mutex, then loads the crash agent and sets up the console, DPI awareness
 * and COM. Last it opens the engine window and pumps messages until the quit message. A second
 * instance instead brings forward the first one's window, found by its exact title.
 */
#include "runner/host/host_start.h"

#include <cstring>

#include "engine/start_marks.h"
#include "platform/seam/host_process.h"
#include "platform/seam/host_window.h"
#include "platform/seam/top_windows.h"
#include "runner/host/crash_report.h"
#include "runner/host/engine_window.h"
#include "runner/host/host_text.h"
#include "runner/host/lite_geometry.h"

namespace tavrel::host {

std::int32_t ActivateExistingWindow(platform::HWnd window, std::intptr_t) {
    const HostEdition* edition = currentHostEdition();
    // Returning 1 keeps EnumWindows going and 0 stops it, so only the first window with a matching
    // title is activated.
    if (!edition) return 1;
    char title[256] = {};
    auto& windows = platform::topWindowsApi();
    windows.getWindowTextA(window, title, sizeof title);
    if (std::strcmp(title, edition->windowTitleAnsi) != 0) return 1;
    windows.setForegroundWindow(window);
    windows.showWindow(window, platform::kSW_RESTORE);
    return 0;
}

int HostMain(const HostEdition& edition, const std::function<void()>& startWindowSystem) {
    // Set first, because ActivateExistingWindow and the window procedure read the current edition.
    setCurrentHostEdition(&edition);
    publishHostVersionData(edition);
    auto& process = platform::hostProcessApi();

    const platform::Handle mutex = process.createMutexW(edition.mutexName, false);
    if (!mutex) return 1;
    // The mutex already existed, so another instance holds it: this handle is closed, and the
    // process leaves before any window system starts.
    if (process.getLastError() == static_cast<std::uint32_t>(platform::kERROR_ALREADY_EXISTS)) {
        platform::topWindowsApi().enumWindows(&ActivateExistingWindow, 0);
        process.closeHandle(mutex);
        return 1;
    }

    engine::startMark("crash agent");
    // A failed load is tried once more; the second result is not checked.
    if (!LoadCrashReportAgent(edition)) LoadCrashReportAgent(edition);
    engine::startMark("crash agent loaded");

    // A new console opens only when no parent console could be attached and a debugger is present.
    if (!process.attachConsole(platform::kATTACH_PARENT_PROCESS) && process.isDebuggerPresent())
        OpenDebugConsole();
    if (edition.setsDpiAwarenessByCall)
        process.setProcessDpiAwarenessContext(
            platform::kDPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    process.coInitializeEx(platform::kCOINIT_APARTMENTTHREADED);
    if (startWindowSystem) startWindowSystem();

    engine::EngineProject project(u"data");
    project.entrypointArguments = CollectCommandLineArguments();

    int exitCode = 0;
    {
        EngineWindow window(project);
        Win32Window::Point origin{kFullOriginX, kFullOriginY};
        Win32Window::Size size{kFullWidth, kFullHeight};
        if (edition.lite) {
            // Lite geometry comes in logical units because OpenWindow scales it by the monitor's
            // DPI.
            const WindowGeometry g = ComputeLogicalWindowGeometry();
            origin = {g.left, g.top};
            size = {g.width, g.height};
        }
        engine::startMark("open window");
        if (!window.OpenWindow(edition.windowTitle, origin, size)) return 1;
        engine::startMark("window open");
        window.SetExitOnClose(true);
        auto& windows = platform::hostWindowApi();
        platform::Msg msg{};
        // getMessageW returns 0 on the quit message that WM_DESTROY posts under SetExitOnClose,
        // and -1 on failure; either one ends the loop.
        while (windows.getMessageW(&msg, 0, 0, 0) > 0) {
            windows.translateMessage(&msg);
            windows.dispatchMessageW(&msg);
        }
        process.coUninitialize();
    }
    return exitCode;
}

}  // namespace tavrel::host
