// The host program of one edition; TAVREL_HOST_LITE chooses which.

#include "runner/host/host_start.h"
#include "runner/window_kit/window_kit.h"

#include <QApplication>

#if !defined(_WIN32)
#include "runner/linux/qt_window_system.h"
#endif

namespace {

#if !TAVREL_HOST_LITE
// Before the entry runs: the full host's window kit draws a custom frame and keeps the
// window hidden until the app shows it.
const bool kWindowKitConfigured = [] {
    tavrel::host::kit::configure(true, true);
    return true;
}();
#endif

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
#if !defined(_WIN32)
    tavrel::host::qtwin::install();
#endif
#if TAVREL_HOST_LITE
    return tavrel::host::HostMain(tavrel::host::kLiteHost);
#else
    return tavrel::host::HostMain(tavrel::host::kFullHost);
#endif
}
