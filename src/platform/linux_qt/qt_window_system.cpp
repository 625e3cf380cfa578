// The host's window services realised with Qt on Linux: a window is a Qt widget, Qt's
// events reach the window procedure as the matching window messages, and the message loop
// is the Qt event loop. Installed into the platform seam by startHostWindowSystem().

#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/linux/host_runtime_linux.h"
#include "platform/linux/top_windows_linux.h"
#include "platform/seam/hand_over.h"
#include "platform/seam/host_process.h"

namespace tavrel::platform {

namespace {

class HostTopWidget;

// Per-handle state of a top-level window. The widget is held by a QPointer, so it reads null once
// Qt has deleted the widget and callers get null instead of a dangling pointer. The proc comes
// from the registered class, and userData is the GWLP_USERDATA slot.
struct WindowRecord {
    QPointer<QWidget> widget;
    WindowProc proc = nullptr;
    // Set by createWindowExW with WS_VISIBLE cleared. Replaced only through
    // setWindowLongPtrW(GWL_STYLE).
    std::intptr_t style = 0;
    std::intptr_t userData = 0;
    bool topLevel = false;
};

// Dots per inch of a screen: 96 × its device-pixel ratio.
unsigned dpiOf(const QScreen* screen) {
    // A null screen falls back to the primary screen, and with no screen at all the ratio is 1.0,
    // giving 96. unsigned() truncates: a ratio of 1.5 gives 144 and 1.25 gives 120.
    if (!screen) screen = QGuiApplication::primaryScreen();
    return unsigned(96 * (screen ? screen->devicePixelRatio() : 1.0));
}

// Defined after QtWindowSystem because it reads gSystem's maps. It looks at view handles first,
// then at window records.
QWidget* widgetForHandle(HWnd window);

// The widget's own ratio, or the primary screen's for a null widget, or 1.0 when there is no
// screen.
qreal ratioOf(const QWidget* w) {
    return w ? w->devicePixelRatioF()
             : (qApp->primaryScreen() ? qApp->primaryScreen()->devicePixelRatio() : 1.0);
}

// Both round to the nearest integer, so a round trip need not return the start value. 301 physical
// at ratio 1.5 is 200.67, giving 201 logical; 201 × 1.5 is 301.5, which lround takes away from
// zero to 302.
int toLogical(int physical, qreal ratio) { return static_cast<int>(std::lround(physical / ratio)); }
int toPhysical(int logical, qreal ratio) { return static_cast<int>(std::lround(logical * ratio)); }

// Width goes in the low 16 bits and height in the high 16, as in a WM_SIZE lParam. For example,
// 800×600 packs to 0x02580320. Anything above 65535 keeps only its low 16 bits.
std::intptr_t packSize(int w, int h) {
    return static_cast<std::intptr_t>((static_cast<std::uint32_t>(h & 0xFFFF) << 16) |
                                      (w & 0xFFFF));
}

class QtWindowSystem;
// The single instance made by startHostWindowSystem and never deleted. Widget events, the hit-test
// filter and the free functions reach the windows only through it, and each of them checks it for
// null first.
QtWindowSystem* gSystem = nullptr;

// Runs on the UI thread; from another thread (the instance-socket server) it is queued and
// waited for, so the instance that asked hears its answer only once the window has done it
// and may exit at once without its request being lost. The wait has a limit: an event loop
// that has ended (the process is quitting) runs nothing more.
void onUiThread(std::function<void()> f) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object, f is dropped without being run.
    if (!app) return;
    // On the UI thread itself, f runs at once. Waiting here would block the very loop that has to
    // run it.
    if (QThread::currentThread() == app->thread()) {
        f();
        return;
    }
    // Shared between the waiting caller and the queued call. If the wait times out and the caller
    // returns, the queued call still holds its own reference, and whichever finishes last frees
    // it.
    struct Done {
        std::mutex lock;
        std::condition_variable changed;
        bool ran = false;
    };
    auto done = std::make_shared<Done>();
    // The call and what it holds were made on this thread and reach the UI thread through
    // Qt's event queue, which ThreadSanitizer cannot see (Qt is built without it): marked here
    // as handed over, and taken over there before anything of them is read.
    handOver(done.get());
    // With the application as context and a queued connection, the lambda is posted to the
    // application thread's event queue and runs there when that loop next processes events.
    QMetaObject::invokeMethod(
        app,
        [f = std::move(f), done] {
            takeOver(done.get());
            f();
            // ran is set under the lock before notifying, so the waiter's predicate cannot miss it
            // between its check and its sleep.
            std::lock_guard g(done->lock);
            done->ran = true;
            done->changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock g(done->lock);
    // The predicate also covers a notify sent before the wait began, and spurious wakeups. After 5
    // seconds the caller goes on even though f has not run; f may still run later on the UI
    // thread.
    done->changed.wait_for(g, std::chrono::seconds(5), [&] { return done->ran; });
}

// Serves the Win32-style calls from in-memory maps. Messages are delivered synchronously by
// calling the class's window procedure through send(). A procedure may destroy the window during
// that call, which is why many methods look the record up again after sending.
class QtWindowSystem final : public HostWindowApi {
public:
    // Registered classes, keyed by class name.
    std::map<std::u16string, WindowClassDesc> classes;
    // Records of top-level windows, keyed by the handle that registerTopLevelWindow gave them.
    std::map<HWnd, WindowRecord> windows;
    // Widgets made elsewhere (views) that were given a handle by hostHandleForView. An entry is
    // removed when its widget is destroyed.
    std::map<QWidget*, HWnd> childHandles;
    // Child handles start at the pid shifted left 24 bits plus 0x800000 and go up by one per new
    // view. For pid 1000, the first handle is 0x3E8800000.
    HWnd nextChild = (static_cast<HWnd>(::getpid()) << 24) + 0x800000;
    // Set by postQuitMessage. Once it is set, getMessageW no longer enters the event loop and
    // reports WM_QUIT with quitCode.
    bool quitPosted = false;
    int quitCode = 0;

    // The pointer goes into the map node. It stays valid while other handles are added, but not
    // after this handle is erased, so it must not be kept across a send().
    WindowRecord* find(HWnd h) {
        const auto it = windows.find(h);
        return it == windows.end() ? nullptr : &it->second;
    }
    QWidget* widgetOf(HWnd h) {
        WindowRecord* r = find(h);
        return r ? r->widget.data() : nullptr;
    }
    // Returns 0 for an unknown handle or a class without a procedure. Otherwise it calls the
    // procedure directly, with no queue.
    std::intptr_t send(HWnd h, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
        WindowRecord* r = find(h);
        if (!r || !r->proc) return 0;
        return r->proc(h, message, wparam, lparam);
    }

    // Fails with 0 for a null or already registered name. The atom is 0xC000 plus the number of
    // classes after insertion, so the first class gets 0xC001.
    std::uint16_t registerClassExW(const WindowClassDesc& desc) override {
        if (!desc.className || classes.count(desc.className)) return 0;
        classes[desc.className] = desc;
        return static_cast<std::uint16_t>(0xC000 + classes.size());
    }
    // True only when a class of that name existed.
    bool unregisterClassW(const char16_t* className) override {
        return className && classes.erase(className) > 0;
    }

    HWnd createWindowExW(std::uint32_t, const char16_t* className, const char16_t* title,
                         std::uint32_t style, int x, int y, int width, int height, HWnd parent,
                         void* createParam) override;

    // WM_DESTROY goes out first. The procedure may destroy the window itself during it, so the
    // record is looked up again and a missing record counts as success. The widget is hidden and
    // then deleted through deleteLater, so deletion waits for the event loop and does not happen
    // while one of the widget's own event handlers is still running.
    bool destroyWindow(HWnd h) override {
        WindowRecord* r = find(h);
        if (!r) return false;
        send(h, kWM_DESTROY, 0, 0);
        r = find(h);
        if (!r) return true;
        // Removed from the top-level list, so requests arriving through the top-window hooks no
        // longer reach it.
        if (r->topLevel) linuxdev::unregisterTopLevelWindow(h);
        if (r->widget) {
            r->widget->hide();
            r->widget->deleteLater();
        }
        // Done last because erasing invalidates r.
        windows.erase(h);
        return true;
    }
    std::intptr_t defWindowProcW(HWnd h, std::uint32_t message, std::uintptr_t wparam,
                                 std::intptr_t lparam) override {
        switch (message) {
        // A nonzero result lets creation go on; createWindowExW destroys the window when
        // WM_NCCREATE yields 0.
        case kWM_NCCREATE:
            return 1;
        case kWM_CLOSE:
            destroyWindow(h);
            return 0;
        // Everything counts as client area, so HitTestFilter starts no move or resize for a
        // procedure that leaves WM_NCHITTEST to this method.
        case kWM_NCHITTEST:
            return kHTCLIENT;
        // Moving the client top by one pixel makes it differ from the whole window. refreshFrame
        // then sees no window-filling client area, and a captioned window keeps the desktop's
        // frame.
        case kWM_NCCALCSIZE:
            // The client area is what the desktop's frame leaves of the window; a window
            // with a caption gets one, so its client rectangle is smaller than the window.
            if (wparam && lparam) {
                WindowRecord* r = find(h);
                if (r && (r->style & kWS_CAPTION))
                    reinterpret_cast<NcCalcSizeParams*>(lparam)->rects[0].top += 1;
            }
            return 0;
        case kWM_NCLBUTTONDOWN:
            // wparam carries the hit code that HitTestFilter got back from WM_NCHITTEST.
            beginSystemDrag(h, static_cast<std::intptr_t>(wparam));
            return 0;
        case kWM_SYSCOMMAND: {
            QWidget* w = widgetOf(h);
            if (!w) return 0;
            // The mask drops the low four bits of the command, so 0xF023 and 0xF020 are treated
            // alike.
            switch (wparam & 0xFFF0) {
            case kSC_MINIMIZE:
                showWindow(h, kSW_MINIMIZE);
                break;
            case kSC_MAXIMIZE:
                showWindow(h, kSW_MAXIMIZE);
                break;
            case kSC_RESTORE:
                showWindow(h, kSW_RESTORE);
                break;
            // Goes through the procedure as WM_CLOSE, so the procedure can refuse the close
            // instead of the window being destroyed outright.
            case kSC_CLOSE:
                send(h, kWM_CLOSE, 0, 0);
                break;
            default:
                break;
            }
            return 0;
        }
        default:
            return 0;
        }
    }

    // WM_NCLBUTTONDOWN on a caption or border: the desktop moves or resizes the window.
    void beginSystemDrag(HWnd h, std::intptr_t hit) {
        QWidget* w = widgetOf(h);
        QWindow* win = w ? w->windowHandle() : nullptr;
        if (!win) return;
        // A caption press moves the window. The other codes become edges, and a corner sets two of
        // them: HTTOPLEFT gives Left|Top.
        if (hit == kHTCAPTION) {
            win->startSystemMove();
            return;
        }
        Qt::Edges edges;
        if (hit == kHTLEFT || hit == kHTTOPLEFT || hit == kHTBOTTOMLEFT) edges |= Qt::LeftEdge;
        if (hit == kHTRIGHT || hit == kHTTOPRIGHT || hit == kHTBOTTOMRIGHT) edges |= Qt::RightEdge;
        if (hit == kHTTOP || hit == kHTTOPLEFT || hit == kHTTOPRIGHT) edges |= Qt::TopEdge;
        if (hit == kHTBOTTOM || hit == kHTBOTTOMLEFT || hit == kHTBOTTOMRIGHT)
            edges |= Qt::BottomEdge;
        // A hit code naming no border, such as HTCLIENT, leaves edges empty and starts nothing.
        if (edges) win->startSystemResize(edges);
    }
    std::intptr_t getWindowLongPtrW(HWnd h, int index) override {
        WindowRecord* r = find(h);
        if (!r) return 0;
        // Only GWL_STYLE and GWLP_USERDATA are kept; any other index reads 0.
        return index == kGWL_STYLE ? r->style : index == kGWLP_USERDATA ? r->userData : 0;
    }
    // Returns the previous value, or 0 for an unknown handle or index. A new style goes through
    // applyStyle, so clearing WS_CAPTION makes the window frameless.
    std::intptr_t setWindowLongPtrW(HWnd h, int index, std::intptr_t value) override {
        WindowRecord* r = find(h);
        if (!r) return 0;
        std::intptr_t old = 0;
        if (index == kGWL_STYLE) {
            old = r->style;
            r->style = value;
            applyStyle(*r);
        } else if (index == kGWLP_USERDATA) {
            old = r->userData;
            r->userData = value;
        }
        return old;
    }
    std::int32_t dwmSetWindowAttribute(HWnd h, std::uint32_t, const void*, std::uint32_t) override {
        // No title-bar colouring or corner styles here: accepted and left to the desktop.
        return find(h) ? 0 : static_cast<std::int32_t>(0x80070006u);  // E_HANDLE
    }
    void enableNonClientDpiScaling(HWnd) override {}

    // A handle with no window record is searched for among the view handles, a linear scan because
    // that map is keyed by widget. The size is physical: a logical 800×600 widget at ratio 1.25
    // reports 1000×750, with the origin at 0,0.
    bool getClientRect(HWnd h, Rect32* rect) override {
        QWidget* w = widgetOf(h);
        if (!w) {
            const auto it = std::find_if(childHandles.begin(), childHandles.end(),
                                         [&](const auto& p) { return p.second == h; });
            w = it == childHandles.end() ? nullptr : it->first;
        }
        if (!w || !rect) return false;
        const qreal r = ratioOf(w);
        *rect = Rect32{0, 0, toPhysical(w->width(), r), toPhysical(w->height(), r)};
        return true;
    }
    // The child may be a view or a window, but the parent must be a top-level record. Qt hides a
    // widget when it is reparented, so it is shown again. The result is the new parent.
    HWnd setParent(HWnd child, HWnd parent) override {
        QWidget* c = widgetForHandle(child);
        QWidget* p = widgetOf(parent);
        if (!c || !p) return 0;
        c->setParent(p);
        c->show();
        return parent;
    }
    // Physical values are converted with the widget's own ratio, so 1920 at ratio 2.0 becomes 960.
    // The repaint flag is ignored.
    bool moveWindow(HWnd h, int x, int y, int width, int height, bool) override {
        QWidget* w = widgetOf(h);
        if (!w) w = widgetForHandle(h);
        if (!w) return false;
        const qreal r = ratioOf(w);
        w->setGeometry(toLogical(x, r), toLogical(y, r), toLogical(width, r), toLogical(height, r));
        return true;
    }
    // Only top-level records are accepted, unlike moveWindow. The insert-after handle is ignored,
    // and only NOMOVE, NOSIZE, FRAMECHANGED and SHOWWINDOW have an effect.
    bool setWindowPos(HWnd h, HWnd, int x, int y, int width, int height,
                      std::uint32_t flags) override {
        QWidget* w = widgetOf(h);
        if (!w) return false;
        const qreal r = ratioOf(w);
        if (!(flags & kSWP_NOMOVE)) w->move(toLogical(x, r), toLogical(y, r));
        if (!(flags & kSWP_NOSIZE)) w->resize(toLogical(width, r), toLogical(height, r));
        if (flags & kSWP_FRAMECHANGED) refreshFrame(h);
        if (flags & kSWP_SHOWWINDOW) showWindow(h, kSW_SHOWWINDOW);
        return true;
    }
    bool getWindowRect(HWnd h, Rect32* rect) override {
        QWidget* w = widgetOf(h);
        if (!w || !rect) return false;
        const qreal r = ratioOf(w);
        // frameGeometry includes the desktop's frame. Right and bottom are x+width and y+height,
        // so they are exclusive.
        const QRect g = w->frameGeometry();
        *rect = Rect32{toPhysical(g.x(), r), toPhysical(g.y(), r), toPhysical(g.x() + g.width(), r),
                       toPhysical(g.y() + g.height(), r)};
        return true;
    }
    bool isZoomed(HWnd h) override {
        QWidget* w = widgetOf(h);
        return w && w->isMaximized();
    }
    // Monitor handles are 1-based screen indexes. The rectangle is scaled by that screen's own
    // ratio.
    bool getMonitorRect(HMonitor m, Rect32* rect) override {
        QScreen* s = screenOf(m);
        if (!s || !rect) return false;
        const QRect g = s->geometry();
        const qreal r = s->devicePixelRatio();
        *rect = Rect32{toPhysical(g.x(), r), toPhysical(g.y(), r), toPhysical(g.x() + g.width(), r),
                       toPhysical(g.y() + g.height(), r)};
        return true;
    }
    std::intptr_t sendMessageW(HWnd h, std::uint32_t message, std::uintptr_t wparam,
                               std::intptr_t lparam) override {
        return send(h, message, wparam, lparam);
    }
    bool releaseCapture() override {
        // Always reports success, whether or not any widget held the mouse.
        if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
        return true;
    }

    // Asks the procedure for the window's frame (WM_NCCALCSIZE) and its smallest track
    // size (WM_GETMINMAXINFO), as Windows does when a window is created or its frame
    // changes: a procedure that keeps the whole window as client area draws its own frame,
    // so the desktop's frame goes.
    void refreshFrame(HWnd h) {
        WindowRecord* r = find(h);
        if (!r || !r->widget || !r->topLevel) return;
        QWidget* w = r->widget;
        const qreal ratio = ratioOf(w);
        // Stays all zero if getWindowRect fails. All three rectangles start as the whole window,
        // so a procedure that changes nothing asks for a window-filling client area.
        Rect32 whole{0, 0, 0, 0};
        getWindowRect(h, &whole);
        WindowPos pos{
            h, 0, whole.left, whole.top, whole.right - whole.left, whole.bottom - whole.top, 0};
        NcCalcSizeParams params{{whole, whole, whole}, &pos};
        // wparam 1 marks the params as valid, which is what defWindowProcW checks before shrinking
        // the client top.
        send(h, kWM_NCCALCSIZE, 1, reinterpret_cast<std::intptr_t>(&params));
        // The procedure may have destroyed the window during WM_NCCALCSIZE.
        r = find(h);
        if (!r || !r->widget) return;
        const Rect32& client = params.rects[0];
        const bool ownFrame = client.left == whole.left && client.top == whole.top &&
                              client.right == whole.right && client.bottom == whole.bottom;
        // A window without a caption is frameless whatever the procedure answered.
        const bool frameless = !(r->style & kWS_CAPTION) || ownFrame;
        // Setting a window flag hides a visible widget, so it is shown again. The flag is touched
        // only when it changes, to avoid needless hide and show cycles.
        if (w->windowFlags().testFlag(Qt::FramelessWindowHint) != frameless) {
            const bool visible = w->isVisible();
            w->setWindowFlag(Qt::FramelessWindowHint, frameless);
            if (visible) w->show();
        }
        // Zero-initialised so the procedure fills only what it wants. A minimum is applied only
        // when one side is positive and the window still exists: 640×480 at ratio 1.25 becomes
        // 512×384 logical.
        MinMaxInfo info{};
        send(h, kWM_GETMINMAXINFO, 0, reinterpret_cast<std::intptr_t>(&info));
        if (widgetOf(h) && (info.minTrackSize.x > 0 || info.minTrackSize.y > 0))
            w->setMinimumSize(toLogical(info.minTrackSize.x, ratio),
                              toLogical(info.minTrackSize.y, ratio));
    }

    // Works for views as well as windows. It returns h itself, not the window that had the focus
    // before.
    HWnd setFocus(HWnd h) override {
        QWidget* w = widgetOf(h);
        if (!w) w = widgetForHandle(h);
        if (!w) return 0;
        w->setFocus(Qt::OtherFocusReason);
        return h;
    }
    // The result is whether the window was visible before, as 0 or 1. Hiding is done without
    // asking the procedure.
    std::int32_t showWindow(HWnd h, std::int32_t command) override {
        QWidget* w = widgetOf(h);
        if (!w) return 0;
        const bool was = w->isVisible();
        if (command == kSW_HIDE) {
            w->hide();
            return was;
        }
        if (!was) {
            // A window about to appear is first offered to its procedure, which may refuse
            // the show by clearing SWP_SHOWWINDOW, as it can on Windows.
            WindowPos pos{h, 0, 0, 0, 0, 0, kSWP_SHOWWINDOW | kSWP_NOMOVE | kSWP_NOSIZE};
            send(h, kWM_WINDOWPOSCHANGING, 0, reinterpret_cast<std::intptr_t>(&pos));
            if (!(pos.flags & kSWP_SHOWWINDOW)) return was;
            // The procedure may have destroyed the window while handling WM_WINDOWPOSCHANGING.
            w = widgetOf(h);
            if (!w) return was;
        }
        switch (command) {
        case kSW_MINIMIZE:
            w->showMinimized();
            break;
        case kSW_MAXIMIZE:
            w->showMaximized();
            break;
        case kSW_SHOWNORMAL:
        case kSW_RESTORE:
            w->showNormal();
            break;
        // SW_SHOWWINDOW from setWindowPos and any other command end here as a plain show.
        default:
            w->show();
            break;
        }
        return was;
    }
    bool redrawWindow(HWnd h) override {
        QWidget* w = widgetOf(h);
        if (!w) return false;
        // Schedules a repaint on the event loop; nothing is drawn during this call.
        w->update();
        return true;
    }

    // exit() only ends a loop that is running, so quitPosted is what stops a getMessageW called
    // after it from entering the loop.
    void postQuitMessage(int exitCode) override {
        quitPosted = true;
        quitCode = exitCode;
        QCoreApplication::exit(exitCode);
    }
    // Always returns 0, the WM_QUIT result, so a caller's usual loop on getMessageW stops after
    // one call. The window and message filters are ignored.
    int getMessageW(Msg* msg, HWnd, std::uint32_t, std::uint32_t) override {
        // Qt dispatches every event itself; the first call runs the loop until the quit
        // message, after which the loop has ended.
        if (!quitPosted) QCoreApplication::exec();
        if (msg) *msg = Msg{0, 0x0012 /* WM_QUIT */, static_cast<std::uintptr_t>(quitCode), 0};
        return 0;
    }
    // No key translation is done here; the result is always false.
    bool translateMessage(const Msg*) override { return false; }
    std::intptr_t dispatchMessageW(const Msg* msg) override {
        return msg ? send(msg->window, msg->message, msg->wparam, msg->lparam) : 0;
    }

    // A fixed handle, not a window record; the other calls treat it as unknown.
    HWnd getDesktopWindow() override { return 0x10010; }
    // 0 for a screen that is not in the list. Numbers follow the order of
    // QGuiApplication::screens(), so they can refer to a different screen once that list changes.
    HMonitor monitorOf(const QScreen* s) {
        const auto screens = QGuiApplication::screens();
        const int i = screens.indexOf(const_cast<QScreen*>(s));
        return i < 0 ? 0 : static_cast<HMonitor>(i + 1);
    }
    QScreen* screenOf(HMonitor m) {
        const auto screens = QGuiApplication::screens();
        return m >= 1 && m <= static_cast<HMonitor>(screens.size())
                   ? screens[static_cast<int>(m - 1)]
                   : nullptr;
    }
    // Falls back to the primary screen; the flags are ignored.
    HMonitor monitorFromWindow(HWnd h, std::uint32_t) override {
        QWidget* w = widgetOf(h);
        return monitorOf(w && w->screen() ? w->screen() : QGuiApplication::primaryScreen());
    }
    // The point is physical, and each screen's geometry is scaled by its own ratio. A screen at
    // logical 1920,0 of size 1920×1080 with ratio 2 covers 3840,0 to 7680,2160. The first match
    // wins, and with no match the primary screen is returned.
    HMonitor monitorFromPoint(Point32 p, std::uint32_t) override {
        for (QScreen* s : QGuiApplication::screens()) {
            const QRect g = s->geometry();
            const qreal r = s->devicePixelRatio();
            const QRect phys(toPhysical(g.x(), r), toPhysical(g.y(), r), toPhysical(g.width(), r),
                             toPhysical(g.height(), r));
            if (phys.contains(p.x, p.y)) return monitorOf(s);
        }
        return monitorOf(QGuiApplication::primaryScreen());
    }
    // Both axes get the same value, and the DPI type is ignored. An unknown monitor or a null
    // output gets the failure code.
    std::int32_t getDpiForMonitor(HMonitor m, int, std::uint32_t* x, std::uint32_t* y) override {
        QScreen* s = screenOf(m);
        if (!s || !x || !y) return static_cast<std::int32_t>(0x80070057u);
        *x = *y = dpiOf(s);
        return 0;
    }
    bool systemParametersInfoW(std::uint32_t action, std::uint32_t, void* value,
                               std::uint32_t) override {
        QScreen* s = QGuiApplication::primaryScreen();
        // Only SPI_GETWORKAREA is answered, from the primary screen's available geometry, which
        // leaves out the desktop's panels.
        if (action != kSPI_GETWORKAREA || !value || !s) return false;
        const QRect a = s->availableGeometry();
        const qreal r = s->devicePixelRatio();
        *static_cast<Rect32*>(value) =
            Rect32{toPhysical(a.left(), r), toPhysical(a.top(), r),
                   toPhysical(a.x() + a.width(), r), toPhysical(a.y() + a.height(), r)};
        return true;
    }
    // Only the primary screen's physical width and height; every other index returns 0.
    int getSystemMetrics(int index) override {
        QScreen* s = QGuiApplication::primaryScreen();
        if (!s) return 0;
        const qreal r = s->devicePixelRatio();
        if (index == kSM_CXSCREEN) return toPhysical(s->geometry().width(), r);
        if (index == kSM_CYSCREEN) return toPhysical(s->geometry().height(), r);
        return 0;
    }

    // Looks only at WS_CAPTION. The case where a procedure draws its own frame under a caption is
    // decided in refreshFrame.
    void applyStyle(WindowRecord& r) {
        if (!r.widget || !r.topLevel) return;
        const bool frameless = !(r.style & kWS_CAPTION);
        if (r.widget->windowFlags().testFlag(Qt::FramelessWindowHint) == frameless) return;
        const bool visible = r.widget->isVisible();
        r.widget->setWindowFlag(Qt::FramelessWindowHint, frameless);
        if (visible) r.widget->show();
    }
};

// A top-level window: its Qt events become the window's messages.
class HostTopWidget final : public QWidget {
public:
    // The handle starts at 0, and event() passes everything straight to Qt until createWindowExW
    // calls setHandle after WM_NCCREATE succeeds. Close never deletes the widget, which leaves
    // deletion to destroyWindow.
    HostTopWidget(HWnd handle) : _handle(handle) { setAttribute(Qt::WA_DeleteOnClose, false); }
    void setHandle(HWnd h) { _handle = h; }
    // Snapshots for the top-window hooks. The hooks read them directly, without going through the
    // UI thread, so they are atomic.
    std::atomic<bool> visibleNow{false};
    std::atomic<bool> minimizedNow{false};

protected:
    bool event(QEvent* e) override {
        if (!gSystem || !_handle) return QWidget::event(e);
        const HWnd h = _handle;
        switch (e->type()) {
        case QEvent::Close:
            // The close is ignored and left to the procedure; defWindowProcW destroys the window
            // on WM_CLOSE.
            e->ignore();
            gSystem->send(h, kWM_CLOSE, 0, 0);
            return true;
        case QEvent::Resize: {
            // Qt handles the event first, so width() and height() already hold the new size. It is
            // sent as WM_SIZE in physical pixels with wparam 0.
            const bool r = QWidget::event(e);
            const qreal ratio = ratioOf(this);
            gSystem->send(h, kWM_SIZE, 0,
                          packSize(toPhysical(width(), ratio), toPhysical(height(), ratio)));
            return r;
        }
        case QEvent::WindowActivate: {
            const bool r = QWidget::event(e);
            // Only activation is reported; deactivation sends nothing.
            gSystem->send(h, kWM_ACTIVATE, kWA_ACTIVE, 0);
            return r;
        }
        case QEvent::ApplicationFontChange:
        case QEvent::FontChange: {
            const bool r = QWidget::event(e);
            gSystem->send(h, kWM_FONTCHANGE, 0, 0);
            return r;
        }
        case QEvent::ApplicationPaletteChange:
        case QEvent::ThemeChange: {
            const bool r = QWidget::event(e);
            gSystem->send(h, kWM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
            return r;
        }
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange: {
            // Updated after Qt has handled the change, so the snapshots read the new state.
            const bool r = QWidget::event(e);
            visibleNow = isVisible();
            minimizedNow = isMinimized();
            return r;
        }
        default:
            return QWidget::event(e);
        }
    }

private:
    HWnd _handle;
};

// A frameless window's border and caption: the pointer over the window is offered to its
// procedure as WM_NCHITTEST (screen position in physical pixels), as Windows does; a press
// on a border or caption the procedure names starts the desktop's resize or move. One
// filter on the application sees the events of every top-level's native window, also of
// one Qt made anew when the window's frame changed.
class HitTestFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::MouseMove && e->type() != QEvent::MouseButtonPress) return false;
        // isWindowType selects the native QWindow objects, not the widgets.
        if (!gSystem || !watched->isWindowType()) return false;
        HWnd handle = 0;
        QWidget* widget = nullptr;
        // A linear scan for the record whose native window received the event.
        for (const auto& [h, r] : gSystem->windows) {
            if (r.topLevel && r.widget && r.widget->windowHandle() == watched) {
                handle = h;
                widget = r.widget;
                break;
            }
        }
        // Framed windows have the desktop's own borders, so they are left alone.
        if (!widget || !widget->windowFlags().testFlag(Qt::FramelessWindowHint)) return false;
        auto* me = static_cast<QMouseEvent*>(e);
        const qreal r = ratioOf(widget);
        const QPointF g = me->globalPosition();
        // y goes in the high 16 bits and x in the low, as in an lParam. Coordinates are truncated
        // to int before scaling: (100.6, 50) at ratio 2 becomes x 200 and y 100, packed as
        // 0x006400C8.
        const std::intptr_t packed = static_cast<std::intptr_t>(
            (static_cast<std::uint32_t>(toPhysical(static_cast<int>(g.y()), r) & 0xFFFF) << 16) |
            (static_cast<std::uint32_t>(toPhysical(static_cast<int>(g.x()), r)) & 0xFFFF));
        const std::intptr_t hit = gSystem->send(handle, kWM_NCHITTEST, 0, packed);
        // Both HTCLIENT and 0 count as not being frame.
        const bool frame = hit != kHTCLIENT && hit != 0;
        if (e->type() == QEvent::MouseMove) {
            // The cursor is left unchanged while a button is held during a move.
            if (me->buttons() != Qt::NoButton) return false;
            if (frame)
                widget->setCursor(cursorFor(hit));
            else if (widget->testAttribute(Qt::WA_SetCursor))
                widget->unsetCursor();
            return false;
        }
        // Only a left press on a frame part is consumed, so the widget does not also receive that
        // press.
        if (!frame || me->button() != Qt::LeftButton) return false;
        gSystem->send(handle, kWM_NCLBUTTONDOWN, static_cast<std::uintptr_t>(hit), packed);
        return true;
    }

private:
    // Any other code, the caption included, gets the arrow cursor.
    static Qt::CursorShape cursorFor(std::intptr_t hit) {
        switch (hit) {
        case kHTLEFT:
        case kHTRIGHT:
            return Qt::SizeHorCursor;
        case kHTTOP:
        case kHTBOTTOM:
            return Qt::SizeVerCursor;
        case kHTTOPLEFT:
        case kHTBOTTOMRIGHT:
            return Qt::SizeFDiagCursor;
        case kHTTOPRIGHT:
        case kHTBOTTOMLEFT:
            return Qt::SizeBDiagCursor;
        default:
            return Qt::ArrowCursor;
        }
    }
};

// wparam holds the new DPI in both 16-bit halves. The suggested rectangle is the current logical
// geometry scaled by the new DPI / 96: at 144 DPI, 100,100 800×600 becomes 150,150,1350,1050. It
// lives on the stack only for the length of the send.
void sendDpiChanged(HWnd h, QWidget* w) {
    const unsigned dpi = dpiOf(w->screen());
    const qreal r = dpi / 96.0;
    const QRect g = w->geometry();
    Rect32 suggested{toPhysical(g.x(), r), toPhysical(g.y(), r), toPhysical(g.x() + g.width(), r),
                     toPhysical(g.y() + g.height(), r)};
    gSystem->send(h, kWM_DPICHANGED, (static_cast<std::uintptr_t>(dpi) << 16) | dpi,
                  reinterpret_cast<std::intptr_t>(&suggested));
}

HWnd QtWindowSystem::createWindowExW(std::uint32_t, const char16_t* className,
                                     const char16_t* title, std::uint32_t style, int x, int y,
                                     int width, int height, HWnd parent, void* createParam) {
    // Only top-level windows are made: a parent handle or an unknown class gives 0. The extended
    // style is ignored.
    if (!className || parent) return 0;
    const auto cls = classes.find(className);
    if (cls == classes.end()) return 0;
    const std::u16string titleText = title ? title : u"";
    // Created with handle 0 because the handle is known only after registerTopLevelWindow.
    auto* widget = new HostTopWidget(0);
    widget->setWindowTitle(QString::fromStdU16String(titleText));
    // Lets the hooks and queued calls check whether the widget still exists before touching it.
    QPointer<QWidget> guard(widget);

    linuxdev::WindowHooks hooks;
    // The title is captured as it was at creation.
    hooks.title = [titleText] { return titleText; };
    // guard is checked before the flag is read through the raw pointer.
    hooks.isVisible = [guard, widget] { return guard && widget->visibleNow.load(); };
    hooks.isMinimized = [guard, widget] { return guard && widget->minimizedNow.load(); };
    HWnd handle = 0;
    auto reportRequest = [] {
        hostProcessApi().outputDebugStringA(
            "Window brought to the front at the request of another instance\n");
    };
    // The analyser loses the lambdas moved into the hooks' std::functions.
    // NOLINTBEGIN(clang-analyzer-cplusplus.NewDeleteLeaks)
    hooks.show = [this, guard](std::int32_t cmd) {
        onUiThread([this, guard, cmd] {
            if (guard) showWindow(guard->property("tavrelHandle").value<qulonglong>(), cmd);
        });
    };
    hooks.bringToForeground = [guard, reportRequest] {
        onUiThread([guard, reportRequest] {
            if (!guard) return;
            reportRequest();
            guard->raise();
            guard->activateWindow();
        });
    };
    hooks.activate = [guard] {
        onUiThread([guard] {
            if (guard) guard->activateWindow();
        });
    };
    hooks.focus = [guard] {
        onUiThread([guard] {
            if (guard) guard->setFocus();
        });
    };
    // NOLINTEND(clang-analyzer-cplusplus.NewDeleteLeaks)
    handle = linuxdev::registerTopLevelWindow(std::move(hooks));
    widget->setProperty("tavrelHandle", QVariant::fromValue<qulonglong>(handle));

    WindowRecord rec;
    rec.widget = widget;
    rec.proc = cls->second.windowProc;
    // WS_VISIBLE is stripped, so the window stays hidden until showWindow is called.
    rec.style = static_cast<std::intptr_t>(style & ~kWS_VISIBLE);
    rec.topLevel = true;
    // The record must exist before any message is sent, because send() finds the procedure through
    // it.
    windows[handle] = rec;

    // Physical pixels at the creation point's scale; Qt scales by itself, so it gets
    // logical units and the scale is not applied twice.
    QScreen* screen = QGuiApplication::primaryScreen();
    // The last screen whose logical geometry holds the point, converted at that screen's own
    // ratio, wins. With a second screen at logical x 1920 and ratio 1.5, x 3000 becomes 2000 and
    // matches it.
    for (QScreen* s : QGuiApplication::screens()) {
        const qreal r = s->devicePixelRatio();
        if (s->geometry().contains(toLogical(x, r), toLogical(y, r))) screen = s;
    }
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    widget->setGeometry(toLogical(x, ratio), toLogical(y, ratio), toLogical(width, ratio),
                        toLogical(height, ratio));

    CreateStructHead cs{createParam};
    // A zero answer to WM_NCCREATE fails creation. CreateStructHead carries createParam to the
    // procedure.
    if (!send(handle, kWM_NCCREATE, 0, reinterpret_cast<std::intptr_t>(&cs))) {
        destroyWindow(handle);
        return 0;
    }
    // The creation style has not been applied to the widget before this point.
    if (find(handle)) applyStyle(windows[handle]);
    // From here on, the widget's Qt events reach the procedure as messages.
    widget->setHandle(handle);
    widget->winId();  // the native window exists from here, invisible
    // Runs after winId, so the frame decision is made on a native window that exists.
    refreshFrame(handle);
    // The procedure may have destroyed the window during refreshFrame's messages.
    if (!find(handle)) return 0;
    if (widget->windowHandle()) {
        // The widget is the connection's context, so the connection ends with the widget. A move
        // to another screen sends WM_DPICHANGED.
        QObject::connect(widget->windowHandle(), &QWindow::screenChanged, widget,
                         [handle, guard](QScreen*) {
                             if (guard && gSystem) sendDpiChanged(handle, guard);
                         });
    }
    // A result of -1 from WM_CREATE destroys the window and fails creation.
    if (send(handle, kWM_CREATE, 0, reinterpret_cast<std::intptr_t>(&cs)) == -1) {
        destroyWindow(handle);
        return 0;
    }
    return handle;
}

// View handles are checked first, then window records.
QWidget* widgetForHandle(HWnd window) {
    if (!gSystem) return nullptr;
    for (const auto& [w, h] : gSystem->childHandles) {
        if (h == window) return w;
    }
    return gSystem->widgetOf(window);
}

}  // namespace

void startHostWindowSystem() {
    // Runs only once, and only with a QApplication. The filter is parented to qApp, so it lives as
    // long as the application does.
    if (gSystem || !qApp) return;
    gSystem = new QtWindowSystem();
    qApp->installEventFilter(new HitTestFilter(qApp));
    linuxdev::installHostWindowBackend(gSystem);
}

// A widget keeps the handle it got first. The destroyed connection has qApp as its context, and it
// removes the entry using the widget pointer only as a key.
HWnd hostHandleForView(QWidget* widget) {
    if (!gSystem || !widget) return 0;
    const auto it = gSystem->childHandles.find(widget);
    if (it != gSystem->childHandles.end()) return it->second;
    const HWnd h = gSystem->nextChild++;
    gSystem->childHandles[widget] = h;
    QObject::connect(widget, &QObject::destroyed, qApp, [widget] {
        if (gSystem) gSystem->childHandles.erase(widget);
    });
    return h;
}

}  // namespace tavrel::platform
