// The host program of one edition; TAVREL_HOST_LITE chooses which.

#include <QApplication>
#include <memory>

#include "engine/font_preload.h"
#include "engine/start_marks.h"
#include "platform/seam/host_window.h"
#include "runner/host/host_start.h"
#include "runner/host/process_memory.h"
#include "runner/window_kit/window_kit.h"

namespace {

#if TAVREL_HOST_LITE
const tavrel::host::HostEdition& kThisHost = tavrel::host::kLiteHost;
#else
const tavrel::host::HostEdition& kThisHost = tavrel::host::kFullHost;
#endif

// Before the entry runs: the edition that configures the window kit (the full host) gets a
// custom frame, and its window stays hidden until the app shows it.
const bool kWindowKitConfigured = [] {
    if (kThisHost.configuresWindowKit) tavrel::host::kit::configure(true, true);
    return kThisHost.configuresWindowKit;
}();

}  // namespace

int main(int argc, char** argv) {
    tavrel::host::settleLargeAllocations();
    tavrel::engine::startMark("host main");
    std::unique_ptr<QApplication> app;
    const auto startWindowSystem = [&] {
        tavrel::engine::startMark("window system");
        // Read meanwhile: the first page's text needs the font configuration.
        tavrel::engine::startReadingFontConfiguration();
        app = std::make_unique<QApplication>(argc, argv);
        app->setQuitOnLastWindowClosed(false);
        tavrel::platform::startHostWindowSystem();
        tavrel::engine::startMark("window system started");
    };
    return tavrel::host::HostMain(kThisHost, startWindowSystem);
}
