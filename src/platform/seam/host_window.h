#pragma once

// The host's top-level window, shaped like user32/dwmapi/shcore: window class, creation,
// messages and the message loop, monitors and their DPI, the work area and screen metrics.
// Window handles share their value space with the windows-by-title service.

#include <cstdint>

#include "platform/seam/top_windows.h"

class QWidget;  // only passed through; the seam itself does not use Qt

namespace tavrel::platform {

using HMonitor = std::uintptr_t;
using WindowProc = std::intptr_t (*)(HWnd window, std::uint32_t message, std::uintptr_t wparam,
                                     std::intptr_t lparam);

inline constexpr std::uint32_t kWM_CREATE = 0x0001;
inline constexpr std::uint32_t kWM_DESTROY = 0x0002;
inline constexpr std::uint32_t kWM_SIZE = 0x0005;
inline constexpr std::uint32_t kWM_ACTIVATE = 0x0006;
inline constexpr std::uint32_t kWM_CLOSE = 0x0010;
inline constexpr std::uint32_t kWM_SHOWWINDOW = 0x0018;
inline constexpr std::uint32_t kWM_FONTCHANGE = 0x001D;
inline constexpr std::uint32_t kWM_NCCREATE = 0x0081;
inline constexpr std::uint32_t kWM_NCCALCSIZE = 0x0083;
inline constexpr std::uint32_t kWM_NCHITTEST = 0x0084;
inline constexpr std::uint32_t kWM_NCLBUTTONDOWN = 0x00A1;
inline constexpr std::uint32_t kWM_SYSCOMMAND = 0x0112;
inline constexpr std::uint32_t kWM_WINDOWPOSCHANGING = 0x0046;
inline constexpr std::uint32_t kWM_GETMINMAXINFO = 0x0024;
inline constexpr std::uint32_t kWM_DPICHANGED = 0x02E0;
inline constexpr std::uint32_t kWM_DWMCOLORIZATIONCOLORCHANGED = 0x0320;

// WM_NCHITTEST results and WM_NCLBUTTONDOWN's hit code.
inline constexpr std::intptr_t kHTCLIENT = 1;
inline constexpr std::intptr_t kHTCAPTION = 2;
inline constexpr std::intptr_t kHTLEFT = 10;
inline constexpr std::intptr_t kHTRIGHT = 11;
inline constexpr std::intptr_t kHTTOP = 12;
inline constexpr std::intptr_t kHTTOPLEFT = 13;
inline constexpr std::intptr_t kHTTOPRIGHT = 14;
inline constexpr std::intptr_t kHTBOTTOM = 15;
inline constexpr std::intptr_t kHTBOTTOMLEFT = 16;
inline constexpr std::intptr_t kHTBOTTOMRIGHT = 17;

// WM_SYSCOMMAND commands.
inline constexpr std::uintptr_t kSC_MINIMIZE = 0xF020;
inline constexpr std::uintptr_t kSC_MAXIMIZE = 0xF030;
inline constexpr std::uintptr_t kSC_CLOSE = 0xF060;
inline constexpr std::uintptr_t kSC_RESTORE = 0xF120;

inline constexpr std::uint32_t kCS_VREDRAW = 0x0001;
inline constexpr std::uint32_t kCS_HREDRAW = 0x0002;

inline constexpr std::uint32_t kWS_OVERLAPPEDWINDOW = 0x00CF0000u;
inline constexpr std::uint32_t kWS_CAPTION = 0x00C00000u;
inline constexpr std::uint32_t kWS_SYSMENU = 0x00080000u;
inline constexpr std::uint32_t kWS_THICKFRAME = 0x00040000u;
inline constexpr std::uint32_t kWS_VISIBLE = 0x10000000u;

inline constexpr int kGWL_STYLE = -16;
inline constexpr int kGWLP_USERDATA = -21;

inline constexpr std::uint32_t kSWP_NOSIZE = 0x0001;
inline constexpr std::uint32_t kSWP_NOMOVE = 0x0002;
inline constexpr std::uint32_t kSWP_NOZORDER = 0x0004;
inline constexpr std::uint32_t kSWP_NOACTIVATE = 0x0010;
inline constexpr std::uint32_t kSWP_FRAMECHANGED = 0x0020;
inline constexpr std::uint32_t kSWP_SHOWWINDOW = 0x0040;

inline constexpr std::uintptr_t kWA_ACTIVE = 1;

inline constexpr std::int32_t kSW_SHOWNORMAL = 1;
inline constexpr std::int32_t kSW_MAXIMIZE = 3;

inline constexpr std::uint32_t kMONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr std::uint32_t kMONITOR_DEFAULTTONEAREST = 2;
inline constexpr int kMDT_EFFECTIVE_DPI = 0;
inline constexpr std::uint32_t kSPI_GETWORKAREA = 0x0030;
inline constexpr int kSM_CXSCREEN = 0;
inline constexpr int kSM_CYSCREEN = 1;

inline constexpr std::uint32_t kDWMWA_USE_IMMERSIVE_DARK_MODE = 20;
inline constexpr std::uint32_t kDWMWA_WINDOW_CORNER_PREFERENCE = 33;
inline constexpr std::int32_t kDWMWCP_ROUND = 2;

struct Point32 {
    std::int32_t x, y;
};
struct Rect32 {
    std::int32_t left, top, right, bottom;
};

// WINDOWPOS, the lparam of WM_WINDOWPOSCHANGING.
struct WindowPos {
    HWnd hwnd;
    HWnd insertAfter;
    int x, y, cx, cy;
    std::uint32_t flags;
};

// MINMAXINFO, the lparam of WM_GETMINMAXINFO.
struct MinMaxInfo {
    Point32 reserved, maxSize, maxPosition, minTrackSize, maxTrackSize;
};

// NCCALCSIZE_PARAMS, the lparam of WM_NCCALCSIZE when wparam is TRUE: rgrc[0] holds the
// proposed window rectangle and receives the client rectangle.
struct NcCalcSizeParams {
    Rect32 rects[3];
    WindowPos* pos;
};

// The part of CREATESTRUCTW the host reads: its first member.
struct CreateStructHead {
    void* lpCreateParams;
};

struct WindowClassDesc {
    std::uint32_t style;
    WindowProc windowProc;
    int iconResource;  // icon group of the executable; 0: none
    bool arrowCursor;
    const char16_t* className;
};

struct Msg {
    HWnd window;
    std::uint32_t message;
    std::uintptr_t wparam;
    std::intptr_t lparam;
};

class HostWindowApi {
public:
    virtual ~HostWindowApi() = default;

    virtual std::uint16_t registerClassExW(const WindowClassDesc& desc) = 0;
    virtual bool unregisterClassW(const char16_t* className) = 0;
    // Sends WM_NCCREATE (lparam: CREATESTRUCTW) and WM_CREATE to the class's procedure.
    virtual HWnd createWindowExW(std::uint32_t exStyle, const char16_t* className,
                                 const char16_t* title, std::uint32_t style, int x, int y,
                                 int width, int height, HWnd parent, void* createParam) = 0;
    virtual bool destroyWindow(HWnd window) = 0;
    virtual std::intptr_t defWindowProcW(HWnd window, std::uint32_t message, std::uintptr_t wparam,
                                         std::intptr_t lparam) = 0;
    virtual std::intptr_t getWindowLongPtrW(HWnd window, int index) = 0;
    virtual std::intptr_t setWindowLongPtrW(HWnd window, int index, std::intptr_t value) = 0;
    virtual std::int32_t dwmSetWindowAttribute(HWnd window, std::uint32_t attribute,
                                               const void* value, std::uint32_t size) = 0;
    // Loads "User32.dll", calls "EnableNonClientDpiScaling" when it exists, frees the library.
    virtual void enableNonClientDpiScaling(HWnd window) = 0;

    virtual bool getClientRect(HWnd window, Rect32* rect) = 0;
    virtual HWnd setParent(HWnd child, HWnd parent) = 0;
    virtual bool moveWindow(HWnd window, int x, int y, int width, int height, bool repaint) = 0;
    virtual bool setWindowPos(HWnd window, HWnd insertAfter, int x, int y, int width, int height,
                              std::uint32_t flags) = 0;
    virtual HWnd setFocus(HWnd window) = 0;
    virtual bool getWindowRect(HWnd window, Rect32* rect) = 0;
    // True when the window is maximised (IsZoomed).
    virtual bool isZoomed(HWnd window) = 0;
    // The monitor's full rectangle (GetMonitorInfoW's rcMonitor), physical pixels.
    virtual bool getMonitorRect(HMonitor monitor, Rect32* rect) = 0;
    // SendMessageW: the window procedure's result, 0 for an unknown window.
    virtual std::intptr_t sendMessageW(HWnd window, std::uint32_t message, std::uintptr_t wparam,
                                       std::intptr_t lparam) = 0;
    virtual bool releaseCapture() = 0;
    virtual std::int32_t showWindow(HWnd window, std::int32_t command) = 0;
    virtual bool redrawWindow(HWnd window) = 0;

    virtual void postQuitMessage(int exitCode) = 0;
    virtual int getMessageW(Msg* msg, HWnd window, std::uint32_t filterMin,
                            std::uint32_t filterMax) = 0;
    virtual bool translateMessage(const Msg* msg) = 0;
    virtual std::intptr_t dispatchMessageW(const Msg* msg) = 0;

    virtual HWnd getDesktopWindow() = 0;
    virtual HMonitor monitorFromWindow(HWnd window, std::uint32_t flags) = 0;
    virtual HMonitor monitorFromPoint(Point32 point, std::uint32_t flags) = 0;
    // HRESULT; S_OK (0) on success.
    virtual std::int32_t getDpiForMonitor(HMonitor monitor, int type, std::uint32_t* dpiX,
                                          std::uint32_t* dpiY) = 0;
    virtual bool systemParametersInfoW(std::uint32_t action, std::uint32_t param, void* value,
                                       std::uint32_t winIni) = 0;
    virtual int getSystemMetrics(int index) = 0;
};

HostWindowApi& hostWindowApi();
void setHostWindowApiForTest(HostWindowApi* api);
HostWindowApi& systemHostWindowApi();

// Brings up the window system the host's windows live in; called once by a host, after its
// single-instance check and before its first window (a Qt application object must exist).
// Windows: nothing to do, user32 is the window system. Linux: the Qt window system.
void startHostWindowSystem();

// Linux: the handle under which the window system knows a widget that is not a window of
// its own (the engine's view); allocated on first use, 0 without a window system. Windows
// gives a widget's native window handle instead (its winId).
HWnd hostHandleForView(QWidget* view);

}  // namespace tavrel::platform
