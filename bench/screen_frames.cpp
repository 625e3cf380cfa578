/*
 * Counts the frames drawn on an X display by watching the damage reports of its root window. The
 * damage library's three calls are looked up once at run time. The constructor opens its own
 * connection, asks the extension for its event base, creates a damage object on the root window
 * and starts a thread that polls the connection every half millisecond. While counting is on, that
 * thread counts a report as a new frame when more than 4 ms have passed since the previous report,
 * and it takes back each report so that the next one can come. The destructor stops and joins the
 * thread before it closes the display, because the thread reads that connection.
 */
#include "screen_frames.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace tavrel::bench {

namespace {

// The few calls of the damage extension's client library, loaded at run time (its headers
// are not installed here).
struct DamageApi {
    using Query = Bool (*)(Display*, int*, int*);
    using Create = XID (*)(Display*, Drawable, int);
    using Subtract = void (*)(Display*, XID, XID, XID);
    Query query = nullptr;
    Create create = nullptr;
    Subtract subtract = nullptr;
    bool ok() const { return query && create && subtract; }
};

const DamageApi& damageApi() {
    // Built once on first use. When the library or any of the three symbols is missing, the null
    // pointers make ok() false and the constructor gives up.
    static const DamageApi api = [] {
        DamageApi d;
        if (void* lib = dlopen("libXdamage.so.1", RTLD_NOW)) {
            d.query = reinterpret_cast<DamageApi::Query>(dlsym(lib, "XDamageQueryExtension"));
            d.create = reinterpret_cast<DamageApi::Create>(dlsym(lib, "XDamageCreate"));
            d.subtract = reinterpret_cast<DamageApi::Subtract>(dlsym(lib, "XDamageSubtract"));
        }
        return d;
    }();
    return api;
}

constexpr int kReportNonEmpty = 3;
constexpr int kDamageNotify = 0;  // event number within the extension's events

}  // namespace

bool displayOpens(const std::string& name) {
    Display* d = XOpenDisplay(name.c_str());
    if (d) XCloseDisplay(d);
    return d != nullptr;
}

struct ScreenFrames::Impl {
    Display* display = nullptr;
    int eventBase = 0;
    XID damage = 0;
    std::thread thread;
    std::atomic<bool> stop{false}, counting{false};
    std::atomic<int> frames{0};
    std::chrono::steady_clock::time_point last;

    void loop() {
        const DamageApi& d = damageApi();
        while (!stop) {
            while (XPending(display)) {
                XEvent e;
                XNextEvent(display, &e);
                // Every other event on the connection is read and dropped. A damage event's type
                // is the event base from the constructor's query plus this offset.
                if (e.type != eventBase + kDamageNotify) continue;
                // A program puts one frame on the screen in several requests (strips,
                // rectangles): reports closer together than a quarter of a 60 Hz period
                // are one frame.
                const auto now = std::chrono::steady_clock::now();
                // `last` moves on every report, counted or not, so a chain of reports each under 4
                // ms apart is one frame. For example, reports at 0, 3 and 6 ms count once.
                if (counting && now - last > std::chrono::milliseconds(4)) ++frames;
                last = now;
                // Emptying the damage lets the server report again on the next drawing, which the
                // non-empty level needs.
                d.subtract(display, damage, None, None);
                XFlush(display);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
};

ScreenFrames::ScreenFrames(const std::string& display) : _impl(std::make_unique<Impl>()) {
    const DamageApi& d = damageApi();
    _impl->display = XOpenDisplay(display.c_str());
    int error = 0;
    if (!_impl->display || !d.ok() || !d.query(_impl->display, &_impl->eventBase, &error)) {
        std::fprintf(stderr, "screen frames: display %d, damage library %d\n",
                     _impl->display != nullptr, d.ok());
        return;
    }
    _impl->damage = d.create(_impl->display, DefaultRootWindow(_impl->display), kReportNonEmpty);
    XFlush(_impl->display);
    // The thread holds the raw Impl pointer, which stays valid because the destructor joins the
    // thread before `_impl` goes.
    _impl->thread = std::thread([impl = _impl.get()] { impl->loop(); });
}

ScreenFrames::~ScreenFrames() {
    _impl->stop = true;
    if (_impl->thread.joinable()) _impl->thread.join();
    if (_impl->display) XCloseDisplay(_impl->display);
}

// The thread starts only after every check in the constructor has passed, so a joinable thread
// stands for a working counter.
bool ScreenFrames::ok() const { return _impl->thread.joinable(); }
void ScreenFrames::setCounting(bool on) { _impl->counting = on; }
int ScreenFrames::frames() const { return _impl->frames; }

}  // namespace tavrel::bench
