/*
 * Test code sets the public fields of FakeProcess and FakeScreen before the code under test runs,
 * then reads back their counters and logs. Each fake has plain flags that pick, call by call,
 * between a canned answer and the real backend. HostFakes builds both fakes before the seam
 * overrides that install them. Members are destroyed in reverse order, so the overrides are undone
 * while the fakes still exist.
 */
#pragma once

// Fakes of the host's process and window services: the process fake forwards to the real
// backend except where a test sets something; the window fake is a screen with a work area,
// a DPI and a log of the calls that place windows.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/seam/host_process.h"
#include "platform/seam/host_window.h"
#include "platform/seam/seam_override.h"

namespace tavrel::host::testing {

class FakeProcess : public platform::HostProcessApi {
public:
    // The real backend is bound once, when the fake is built; every forwarding method below goes
    // through this reference.
    platform::HostProcessApi& real = platform::systemHostProcessApi();
    std::string debugOutput;
    std::optional<std::u16string> commandLine;
    std::optional<std::u16string> modulePath;
    std::optional<std::u16string> tempPath;
    std::optional<platform::SystemTime> localTime;  // set: that time; unset: the real clock
    // A failing clock wins over a set localTime, and localTimeReads counts every call, failed ones
    // included.
    bool localTimeFails = false;
    int localTimeReads = 0;
    std::uint32_t processId = 4711;
    std::vector<std::string> loads;
    std::optional<std::string> agentLibraryPath;  // native path the full-path load opens

    // While set, createMutexW hands back the dummy handle 1 and getLastError reports
    // already-exists, so the code sees another instance; closeHandle then succeeds without passing
    // that dummy handle to the real backend.
    bool otherInstanceRuns = false;  // set: the mutex exists already (ERROR_ALREADY_EXISTS)
    platform::Handle createMutexW(const char16_t* n, bool o) override {
        return otherInstanceRuns ? platform::Handle(1) : real.createMutexW(n, o);
    }
    std::uint32_t getLastError() override {
        return otherInstanceRuns ? static_cast<std::uint32_t>(platform::kERROR_ALREADY_EXISTS)
                                 : real.getLastError();
    }
    // Set on every closeHandle call, whichever branch answers.
    bool closeHandleCalled = false;
    bool closeHandle(platform::Handle h) override {
        closeHandleCalled = true;
        return otherInstanceRuns ? true : real.closeHandle(h);
    }
    // Console, debugger, DPI-awareness and COM calls give fixed answers here and never reach the
    // real backend.
    bool attachConsole(std::uint32_t) override { return true; }
    bool allocConsole() override { return false; }
    bool isDebuggerPresent() override { return false; }
    bool reopenOnConsole(platform::StdStream) override { return false; }
    void duplicateStdoutOnto(int) override {}
    void syncStdStreams() override {}
    bool setProcessDpiAwarenessContext(std::intptr_t) override { return true; }
    std::int32_t coInitializeEx(std::uint32_t) override { return 0; }
    void coUninitialize() override {}
    const char16_t* getCommandLineW() override {
        return commandLine ? commandLine->c_str() : real.getCommandLineW();
    }
    // Always forwarded, so a commandLine set by a test is still split by the real parser, and its
    // result is freed by the forwarded localFree.
    char16_t** commandLineToArgvW(const char16_t* c, int* n) override {
        return real.commandLineToArgvW(c, n);
    }
    void localFree(void* m) override { real.localFree(m); }
    int wideCharToMultiByte(std::uint32_t cp, std::uint32_t f, const char16_t* t, int l, char* o,
                            int s) override {
        return real.wideCharToMultiByte(cp, f, t, l, o, s);
    }
    // Needs room for the terminator: a 10-character path in a 10-slot buffer gives 0, while an
    // 11-slot buffer gets the path plus terminator and the call returns 10.
    std::uint32_t getModuleFileNameW(char16_t* b, std::uint32_t s) override {
        if (!modulePath) return real.getModuleFileNameW(b, s);
        if (modulePath->size() + 1 > s) return 0;
        std::char_traits<char16_t>::copy(b, modulePath->c_str(), modulePath->size() + 1);
        return static_cast<std::uint32_t>(modulePath->size());
    }
    // Too small a buffer gets the size needed, terminator included: a 10-character path with s = 8
    // returns 11. A buffer that fits returns 10.
    std::uint32_t getTempPathW(std::uint32_t s, char16_t* b) override {
        if (!tempPath) return real.getTempPathW(s, b);
        if (tempPath->size() + 1 > s) return static_cast<std::uint32_t>(tempPath->size() + 1);
        std::char_traits<char16_t>::copy(b, tempPath->c_str(), tempPath->size() + 1);
        return static_cast<std::uint32_t>(tempPath->size());
    }
    std::uint32_t getCurrentProcessId() override { return processId; }
    bool getLocalTime(platform::SystemTime* t) override {
        ++localTimeReads;
        if (localTimeFails) return false;
        if (!localTime) return real.getLocalTime(t);
        *t = *localTime;
        return true;
    }
    // Strings are joined with no separator, so callers' own line ends are the only breaks.
    void outputDebugStringA(const char* t) override { debugOutput += t; }
    // Each search load is logged as "search:<name>" and fails.
    platform::ModuleHandle loadLibraryExA(const char* n, std::uint32_t) override {
        loads.push_back(std::string("search:") + n);
        return 0;  // never in the system folders
    }
    // Each char16_t is narrowed by a plain cast, so only ASCII paths are logged faithfully. The
    // log shows the requested path, while the module actually opened is agentLibraryPath, loaded
    // through the real backend; with it unset the load fails.
    platform::ModuleHandle loadLibraryFullPathW(const char16_t* p) override {
        std::string s;
        for (const char16_t* c = p; *c; ++c) s += static_cast<char>(*c);
        loads.push_back("full:" + s);
        return agentLibraryPath ? real.loadLibraryExA(agentLibraryPath->c_str(), 0) : 0;
    }
    // Forwarded, so a module opened through agentLibraryPath resolves real symbols.
    void* getProcAddress(platform::ModuleHandle m, const char* n) override {
        return real.getProcAddress(m, n);
    }
};

// One primary screen.
class FakeScreen : public platform::HostWindowApi {
public:
    // Screen size as seen by getMonitorRect and getSystemMetrics. The default work area ends 48
    // pixels above the bottom (1080 − 1032).
    int width = 1920, height = 1080;
    platform::Rect32 workArea{0, 0, 1920, 1032};
    // When unset, getDpiForMonitor returns a nonzero error code and leaves x and y unwritten.
    std::optional<std::uint32_t> dpi = 96;  // unset: the query fails
    std::vector<std::string> placed;
    std::vector<std::string> sent;  // messages sent: "message wparam"
    // Class registration reports atom 1, but window creation returns the null handle, so every
    // creation fails.
    int windowSystemCalls = 0;      // class registrations and window creations
    // What getWindowRect reports, unless throwing is set.
    platform::Rect32 windowRect{100, 100, 1060, 700};
    bool zoomed = false;
    // The window calls fail by throwing (a fault below the kit), for the kit's boundaries.
    bool throwing = false;

    std::uint16_t registerClassExW(const platform::WindowClassDesc&) override {
        ++windowSystemCalls;
        return 1;
    }
    bool unregisterClassW(const char16_t*) override { return true; }
    platform::HWnd createWindowExW(std::uint32_t, const char16_t*, const char16_t*, std::uint32_t,
                                   int, int, int, int, platform::HWnd, void*) override {
        ++windowSystemCalls;
        return 0;
    }
    bool destroyWindow(platform::HWnd) override { return true; }
    std::intptr_t defWindowProcW(platform::HWnd, std::uint32_t, std::uintptr_t,
                                 std::intptr_t) override {
        return 0;
    }
    std::intptr_t getWindowLongPtrW(platform::HWnd, int) override { return 0; }
    std::intptr_t setWindowLongPtrW(platform::HWnd, int, std::intptr_t) override { return 0; }
    std::int32_t dwmSetWindowAttribute(platform::HWnd, std::uint32_t, const void*,
                                       std::uint32_t) override {
        return 0;
    }
    void enableNonClientDpiScaling(platform::HWnd) override {}
    bool getClientRect(platform::HWnd, platform::Rect32*) override { return false; }
    platform::HWnd setParent(platform::HWnd, platform::HWnd) override { return 0; }
    bool moveWindow(platform::HWnd, int, int, int, int, bool) override { return true; }
    // Only this call is logged; moveWindow is not. With x 10, y 20, w 300, h 200 and flags 4, the
    // entry is "10,20 300x200 flags=4".
    bool setWindowPos(platform::HWnd, platform::HWnd, int x, int y, int w, int h,
                      std::uint32_t flags) override {
        placed.push_back(std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) +
                         "x" + std::to_string(h) + " flags=" + std::to_string(flags));
        return true;
    }
    platform::HWnd setFocus(platform::HWnd w) override { return w; }
    // Only this call, isZoomed and showWindow obey throwing.
    bool getWindowRect(platform::HWnd, platform::Rect32* r) override {
        if (throwing) throw std::runtime_error("window rectangle unavailable");
        *r = windowRect;
        return true;
    }
    bool isZoomed(platform::HWnd) override {
        if (throwing) throw std::runtime_error("window state unavailable");
        return zoomed;
    }
    // The monitor handle is ignored: both monitorFrom calls return 1, and this always reports the
    // full width by height.
    bool getMonitorRect(platform::HMonitor, platform::Rect32* r) override {
        *r = platform::Rect32{0, 0, width, height};
        return true;
    }
    // With message 5 and wparam 2, the entry is "5 2"; the lparam is not recorded.
    std::intptr_t sendMessageW(platform::HWnd, std::uint32_t m, std::uintptr_t wp,
                               std::intptr_t) override {
        sent.push_back(std::to_string(m) + " " + std::to_string(wp));
        return 0;
    }
    bool releaseCapture() override { return true; }
    std::int32_t showWindow(platform::HWnd, std::int32_t) override {
        if (throwing) throw std::runtime_error("window cannot be shown");
        return 0;
    }
    bool redrawWindow(platform::HWnd) override { return true; }
    void postQuitMessage(int) override {}
    // Returning 0 at once ends a message loop on its first read.
    int getMessageW(platform::Msg*, platform::HWnd, std::uint32_t, std::uint32_t) override {
        return 0;
    }
    bool translateMessage(const platform::Msg*) override { return false; }
    std::intptr_t dispatchMessageW(const platform::Msg*) override { return 0; }
    // A fixed nonzero handle, unrelated to any created window.
    platform::HWnd getDesktopWindow() override { return 0x10010; }
    platform::HMonitor monitorFromWindow(platform::HWnd, std::uint32_t) override { return 1; }
    platform::HMonitor monitorFromPoint(platform::Point32, std::uint32_t) override { return 1; }
    std::int32_t getDpiForMonitor(platform::HMonitor, int, std::uint32_t* x,
                                  std::uint32_t* y) override {
        if (!dpi) return static_cast<std::int32_t>(0x80070057u);
        *x = *y = *dpi;
        return 0;
    }
    // Only the work-area query is answered; any other action returns false and leaves v untouched.
    bool systemParametersInfoW(std::uint32_t a, std::uint32_t, void* v, std::uint32_t) override {
        if (a != platform::kSPI_GETWORKAREA) return false;
        *static_cast<platform::Rect32*>(v) = workArea;
        return true;
    }
    // Any index other than the two screen sizes reads as 0.
    int getSystemMetrics(int i) override {
        return i == platform::kSM_CXSCREEN ? width : i == platform::kSM_CYSCREEN ? height : 0;
    }
};

// Puts both fakes in their slots for the life of the fixture object.
struct HostFakes {
    FakeProcess process;
    FakeScreen screen;
    // Declared after process and screen, so both fakes exist before they are installed and outlive
    // their removal.
    platform::ScopedSeamOverride<platform::HostProcessApi> p{&platform::setHostProcessApiForTest,
                                                             process};
    platform::ScopedSeamOverride<platform::HostWindowApi> w{&platform::setHostWindowApiForTest,
                                                            screen};
};

}  // namespace tavrel::host::testing
