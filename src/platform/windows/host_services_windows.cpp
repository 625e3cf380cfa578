// Windows backend of the host programs' process and window services: thin pass-throughs.

#include <dwmapi.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>
#include <shellscalingapi.h>
#include <windows.h>

#include <cstdio>
#include <iostream>

#include "platform/seam/host_process.h"
#include "platform/seam/host_window.h"

namespace tavrel::platform {

namespace {

// These overloads hand the seam's UTF-16 pointers to the wide-character Windows calls unchanged,
// which works because wchar_t and char16_t are both 16 bits on Windows.
const wchar_t* w(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
wchar_t* w(char16_t* s) { return reinterpret_cast<wchar_t*>(s); }
// Turns the seam's integer-sized window handle back into an HWND; every method below that takes an
// HWnd goes through it.
HWND h(HWnd v) { return reinterpret_cast<HWND>(v); }

// Each method forwards to the kernel32, shell32, COM or C runtime call of the same name, casting
// the seam's integer handle types to and from the Windows handle types. Results come back exactly
// as the system gives them, so the detail of a failure is read through getLastError.
class WinHostProcessApi final : public HostProcessApi {
public:
    Handle createMutexW(const char16_t* name, bool owner) override {
        // The mutex gets default security. With owner true, the calling thread owns it at once if
        // it was newly created. A getLastError right after this call tells whether a mutex of that
        // name already existed.
        return reinterpret_cast<Handle>(::CreateMutexW(nullptr, owner, w(name)));
    }
    std::uint32_t getLastError() override { return ::GetLastError(); }
    bool closeHandle(Handle handle) override {
        return ::CloseHandle(reinterpret_cast<HANDLE>(handle));
    }
    bool attachConsole(std::uint32_t pid) override { return ::AttachConsole(pid); }
    bool allocConsole() override { return ::AllocConsole(); }
    bool isDebuggerPresent() override { return ::IsDebuggerPresent(); }
    // Points stdout or stderr at the console device, so output reaches a console joined by
    // attachConsole or made by allocConsole. Any stream value other than output selects stderr,
    // and freopen_s returns 0 on success.
    bool reopenOnConsole(StdStream stream) override {
        FILE* f = nullptr;
        return freopen_s(&f, "CONOUT$", "w", stream == StdStream::output ? stdout : stderr) == 0;
    }
    // Makes descriptor fd a copy of stdout's descriptor. The result of _dup2 is dropped, so a
    // failure goes unreported.
    void duplicateStdoutOnto(int fd) override { _dup2(_fileno(stdout), fd); }
    // With no argument this sets syncing on, keeping the C++ streams tied to the C streams that
    // reopenOnConsole may have just redirected.
    void syncStdStreams() override { std::ios::sync_with_stdio(); }
    // The context travels through the seam as an integer and is cast back to the system's
    // DPI_AWARENESS_CONTEXT pseudo-handle.
    bool setProcessDpiAwarenessContext(std::intptr_t context) override {
        return ::SetProcessDpiAwarenessContext(reinterpret_cast<DPI_AWARENESS_CONTEXT>(context));
    }
    std::int32_t coInitializeEx(std::uint32_t flags) override {
        return ::CoInitializeEx(nullptr, flags);
    }
    void coUninitialize() override { ::CoUninitialize(); }
    // The returned text is owned by the system; the caller must not free it.
    const char16_t* getCommandLineW() override {
        return reinterpret_cast<const char16_t*>(::GetCommandLineW());
    }
    // The returned array is one system allocation and must be released through localFree.
    char16_t** commandLineToArgvW(const char16_t* line, int* count) override {
        return reinterpret_cast<char16_t**>(::CommandLineToArgvW(w(line), count));
    }
    void localFree(void* memory) override { ::LocalFree(memory); }
    // The default-character arguments are passed null, so no replacement character is chosen here
    // and no report of its use comes back.
    int wideCharToMultiByte(std::uint32_t cp, std::uint32_t flags, const char16_t* text, int length,
                            char* out, int size) override {
        return ::WideCharToMultiByte(cp, flags, w(text), length, out, size, nullptr, nullptr);
    }
    // A null module selects the running executable's own file.
    std::uint32_t getModuleFileNameW(char16_t* buffer, std::uint32_t size) override {
        return ::GetModuleFileNameW(nullptr, w(buffer), size);
    }
    std::uint32_t getTempPathW(std::uint32_t size, char16_t* buffer) override {
        return ::GetTempPathW(size, w(buffer));
    }
    std::uint32_t getCurrentProcessId() override { return ::GetCurrentProcessId(); }
    // The SYSTEMTIME fields are copied in the seam's order: year, month, day of week, day, hour,
    // minute, second, millisecond. A null out returns false without reading the clock.
    bool getLocalTime(SystemTime* out) override {
        if (!out) return false;
        SYSTEMTIME t;
        ::GetLocalTime(&t);
        *out = SystemTime{t.wYear, t.wMonth,  t.wDayOfWeek, t.wDay,
                          t.wHour, t.wMinute, t.wSecond,    t.wMilliseconds};
        return true;
    }
    void outputDebugStringA(const char* text) override { ::OutputDebugStringA(text); }
    ModuleHandle loadLibraryExA(const char* name, std::uint32_t flags) override {
        return reinterpret_cast<ModuleHandle>(::LoadLibraryExA(name, nullptr, flags));
    }
    // The path should be a full one, because the altered search order starts from the folder named
    // in the path.
    ModuleHandle loadLibraryFullPathW(const char16_t* path) override {
        // Dependencies are looked up beside the library, not in the working folder.
        return reinterpret_cast<ModuleHandle>(
            ::LoadLibraryExW(w(path), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    }
    void* getProcAddress(ModuleHandle module, const char* name) override {
        return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(module), name));
    }
};

// Wraps user32, dwmapi and shcore calls in the same way. The one piece of state is _last, the
// message most recently read by getMessageW.
class WinHostWindowApi final : public HostWindowApi {
public:
    // Registers the class against the executable's own module instance and returns the class atom,
    // or 0 on failure. The icon is loaded from the executable's resources only when iconResource
    // is nonzero, and the cursor is the standard arrow only when arrowCursor is set.
    std::uint16_t registerClassExW(const WindowClassDesc& d) override {
        WNDCLASSEXW c{};
        c.cbSize = sizeof c;
        c.style = d.style;
        // The seam's procedure differs from WNDPROC only in the handle's type (an integer of
        // pointer size), which the x64 calling convention passes alike; the cast goes through
        // the generic function type so the compiler accepts it as deliberate.
        c.lpfnWndProc = reinterpret_cast<WNDPROC>(reinterpret_cast<void (*)()>(d.windowProc));
        c.hInstance = ::GetModuleHandleW(nullptr);
        c.hIcon =
            d.iconResource ? ::LoadIconW(c.hInstance, MAKEINTRESOURCEW(d.iconResource)) : nullptr;
        c.hCursor = d.arrowCursor ? ::LoadCursorW(nullptr, IDC_ARROW) : nullptr;
        c.lpszClassName = w(d.className);
        return ::RegisterClassExW(&c);
    }
    bool unregisterClassW(const char16_t* name) override {
        return ::UnregisterClassW(w(name), nullptr);
    }
    HWnd createWindowExW(std::uint32_t ex, const char16_t* cls, const char16_t* title,
                         std::uint32_t style, int x, int y, int width, int height, HWnd parent,
                         void* param) override {
        // Passes no menu and uses the same module instance that registerClassExW registers under,
        // so classes registered there are found here. param reaches the window procedure as the
        // creation parameter.
        return reinterpret_cast<HWnd>(::CreateWindowExW(ex, w(cls), w(title), style, x, y, width,
                                                        height, h(parent), nullptr,
                                                        ::GetModuleHandleW(nullptr), param));
    }
    bool destroyWindow(HWnd window) override { return ::DestroyWindow(h(window)); }
    std::intptr_t defWindowProcW(HWnd window, std::uint32_t m, std::uintptr_t wp,
                                 std::intptr_t lp) override {
        return ::DefWindowProcW(h(window), m, wp, lp);
    }
    std::intptr_t getWindowLongPtrW(HWnd window, int index) override {
        return ::GetWindowLongPtrW(h(window), index);
    }
    std::intptr_t setWindowLongPtrW(HWnd window, int index, std::intptr_t v) override {
        return ::SetWindowLongPtrW(h(window), index, v);
    }
    std::int32_t dwmSetWindowAttribute(HWnd window, std::uint32_t a, const void* v,
                                       std::uint32_t size) override {
        return ::DwmSetWindowAttribute(h(window), a, v, size);
    }
    // The function is looked up at run time, so where user32 lacks this export the call is skipped
    // without error. The load and FreeLibrary only raise and then lower user32's reference count.
    void enableNonClientDpiScaling(HWnd window) override {
        HMODULE user32 = ::LoadLibraryA("User32.dll");
        if (!user32) return;
        using Fn = BOOL(WINAPI*)(HWND);
        if (auto fn = reinterpret_cast<Fn>(
                reinterpret_cast<void*>(::GetProcAddress(user32, "EnableNonClientDpiScaling"))))
            fn(h(window));
        ::FreeLibrary(user32);
    }
    // Rect32 receives left, top, right and bottom, not a width and height; for a client area, left
    // and top are 0.
    bool getClientRect(HWnd window, Rect32* r) override {
        RECT rc;
        if (!r || !::GetClientRect(h(window), &rc)) return false;
        *r = Rect32{rc.left, rc.top, rc.right, rc.bottom};
        return true;
    }
    HWnd setParent(HWnd child, HWnd parent) override {
        return reinterpret_cast<HWnd>(::SetParent(h(child), h(parent)));
    }
    bool moveWindow(HWnd window, int x, int y, int width, int height, bool repaint) override {
        return ::MoveWindow(h(window), x, y, width, height, repaint);
    }
    bool setWindowPos(HWnd window, HWnd after, int x, int y, int width, int height,
                      std::uint32_t flags) override {
        return ::SetWindowPos(h(window), h(after), x, y, width, height, flags);
    }
    HWnd setFocus(HWnd window) override { return reinterpret_cast<HWnd>(::SetFocus(h(window))); }
    bool getWindowRect(HWnd window, Rect32* r) override {
        RECT rc;
        if (!r || !::GetWindowRect(h(window), &rc)) return false;
        *r = Rect32{rc.left, rc.top, rc.right, rc.bottom};
        return true;
    }
    bool isZoomed(HWnd window) override { return ::IsZoomed(h(window)); }
    // rcMonitor is the whole monitor, including any area taken by taskbars.
    bool getMonitorRect(HMonitor monitor, Rect32* r) override {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (!r || !::GetMonitorInfoW(reinterpret_cast<HMONITOR>(monitor), &info)) return false;
        *r = Rect32{info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right,
                    info.rcMonitor.bottom};
        return true;
    }
    std::intptr_t sendMessageW(HWnd window, std::uint32_t m, std::uintptr_t wp,
                               std::intptr_t lp) override {
        return ::SendMessageW(h(window), m, wp, lp);
    }
    bool releaseCapture() override { return ::ReleaseCapture(); }
    std::int32_t showWindow(HWnd window, std::int32_t cmd) override {
        return ::ShowWindow(h(window), cmd);
    }
    bool redrawWindow(HWnd window) override {
        return ::RedrawWindow(h(window), nullptr, nullptr, RDW_INVALIDATE);
    }
    void postQuitMessage(int code) override { ::PostQuitMessage(code); }
    // The full MSG is kept in _last because Msg carries only the window, message, wParam and
    // lParam. translateMessage and dispatchMessageW ignore their argument and use _last, so each
    // must follow the getMessageW whose message it acts on. Every caller shares this one field.
    // The return is 0 on WM_QUIT and -1 on error.
    int getMessageW(Msg* msg, HWnd window, std::uint32_t lo, std::uint32_t hi) override {
        MSG m;
        const BOOL r = ::GetMessageW(&m, h(window), lo, hi);
        if (msg) *msg = Msg{reinterpret_cast<HWnd>(m.hwnd), m.message, m.wParam, m.lParam};
        _last = m;
        return r;
    }
    // The Msg argument is not read; the message comes from _last.
    bool translateMessage(const Msg*) override { return ::TranslateMessage(&_last); }
    std::intptr_t dispatchMessageW(const Msg*) override { return ::DispatchMessageW(&_last); }
    HWnd getDesktopWindow() override { return reinterpret_cast<HWnd>(::GetDesktopWindow()); }
    HMonitor monitorFromWindow(HWnd window, std::uint32_t flags) override {
        return reinterpret_cast<HMonitor>(::MonitorFromWindow(h(window), flags));
    }
    HMonitor monitorFromPoint(Point32 p, std::uint32_t flags) override {
        return reinterpret_cast<HMonitor>(::MonitorFromPoint(POINT{p.x, p.y}, flags));
    }
    // dx and dy start at 0, so if the call does not write them, x and y receive 0 rather than
    // leftover values.
    std::int32_t getDpiForMonitor(HMonitor m, int type, std::uint32_t* x,
                                  std::uint32_t* y) override {
        UINT dx = 0, dy = 0;
        const HRESULT hr = ::GetDpiForMonitor(reinterpret_cast<HMONITOR>(m),
                                              static_cast<MONITOR_DPI_TYPE>(type), &dx, &dy);
        if (x) *x = dx;
        if (y) *y = dy;
        return hr;
    }
    // For the work-area query, the system writes a RECT that is then converted into the seam's
    // Rect32; param and ini are ignored on that path. Every other action, and a work-area query
    // with null value, passes through unchanged.
    bool systemParametersInfoW(std::uint32_t action, std::uint32_t param, void* value,
                               std::uint32_t ini) override {
        if (action == kSPI_GETWORKAREA && value) {
            RECT rc;
            if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &rc, 0)) return false;
            *static_cast<Rect32*>(value) = Rect32{rc.left, rc.top, rc.right, rc.bottom};
            return true;
        }
        return ::SystemParametersInfoW(action, param, value, ini);
    }
    int getSystemMetrics(int index) override { return ::GetSystemMetrics(index); }

private:
    // Last message read by getMessageW, used by translateMessage and dispatchMessageW.
    MSG _last{};
};

}  // namespace

// Each factory makes one instance on its first call and never deletes it, so the instance stays
// usable during static destruction.
HostProcessApi& systemHostProcessApi() {
    static auto* a = new WinHostProcessApi();
    return *a;
}
HostWindowApi& systemHostWindowApi() {
    static auto* a = new WinHostWindowApi();
    return *a;
}

// The executable's version resource carries the version data.
void setHostVersionData(const HostVersionText*, std::size_t, std::array<std::uint16_t, 4>) {}

// user32 is the window system; nothing to bring up.
void startHostWindowSystem() {}

}  // namespace tavrel::platform
