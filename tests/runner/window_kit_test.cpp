// The window kit's custom frame: the whole window is client area, the border answers hit
// tests with resize edges, and the app's move, resize, close, maximise and full-screen
// requests reach the window as the window messages Windows programs use. Then the Linux
// Qt window system, which turns those messages into the desktop's frame, moves and states.
#include "runner/window_kit/window_kit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <optional>

#include "host_fakes_fixture.h"
#include "platform/seam/host_window.h"

namespace tavrel::host {
namespace {

using namespace tavrel::platform;

constexpr HWnd kWindow = 0x4242;

std::intptr_t screenPoint(int x, int y) {
    return static_cast<std::intptr_t>((static_cast<std::uint32_t>(y & 0xFFFF) << 16) |
                                      (x & 0xFFFF));
}

class WindowKit : public ::testing::Test {
protected:
    void SetUp() override { start(true); }
    void TearDown() override {
        kit::setHostWindow(0);
        kit::configure(false, false);
    }
    void start(bool customFrame) {
        kit::configure(customFrame, customFrame);
        kit::setHostWindow(kWindow);
        WindowKitPluginRegisterWithRegistrar(engine.registrarForPlugin("window_kit"));
        kitApi = static_cast<const TavrelWindowKitApi*>(engine::windowKit());
        fakes.screen.placed.clear();
    }
    std::optional<intptr_t> offer(std::uint32_t message, std::uintptr_t wparam,
                                  std::intptr_t lparam) {
        return engine.handleTopLevelWindowProc(reinterpret_cast<void*>(kWindow), message, wparam,
                                               lparam);
    }

    testing::HostFakes fakes;  // window rectangle (100,100)-(1060,700) at 96 DPI
    engine::Engine engine{64, 64, QString()};
    const TavrelWindowKitApi* kitApi = nullptr;
};

TEST_F(WindowKit, CustomFrameIsAllClientAreaWithResizeBorders) {
    // Asked on registration: the frame is computed again with the kit in place.
    EXPECT_EQ(offer(kWM_NCCALCSIZE, 1, 0), std::optional<intptr_t>(0));
    EXPECT_EQ(offer(kWM_NCCALCSIZE, 0, 0), std::nullopt);

    struct Case {
        int x, y;
        std::optional<intptr_t> hit;
    };
    const Case cases[] = {
        {100, 100, kHTTOPLEFT},      {1059, 100, kHTTOPRIGHT},  {100, 699, kHTBOTTOMLEFT},
        {1059, 699, kHTBOTTOMRIGHT}, {105, 400, kHTLEFT},       {1054, 400, kHTRIGHT},
        {500, 105, kHTTOP},          {500, 694, kHTBOTTOM},     {106, 400, std::nullopt},
        {500, 400, std::nullopt},    {1053, 693, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(offer(kWM_NCHITTEST, 0, screenPoint(c.x, c.y)), c.hit) << c.x << "," << c.y;

    // Twice the DPI: a border twice as wide. Maximised: no border to resize by.
    fakes.screen.dpi = 192;
    EXPECT_EQ(offer(kWM_NCHITTEST, 0, screenPoint(111, 400)), std::optional<intptr_t>(kHTLEFT));
    fakes.screen.zoomed = true;
    EXPECT_EQ(offer(kWM_NCHITTEST, 0, screenPoint(100, 100)), std::nullopt);
}

TEST_F(WindowKit, AppRequestsBecomeWindowMessages) {
    ASSERT_NE(kitApi, nullptr);
    ASSERT_GE(kitApi->size, sizeof(TavrelWindowKitApi));
    kitApi->startDragMove();
    kitApi->startDragResize(TAVREL_WINDOW_EDGE_LEFT | TAVREL_WINDOW_EDGE_BOTTOM);
    kitApi->startDragResize(TAVREL_WINDOW_EDGE_RIGHT);
    kitApi->startDragResize(0);  // no edge: nothing
    kitApi->close();
    const auto msg = [](std::uint32_t m, std::uintptr_t w) {
        return std::to_string(m) + " " + std::to_string(w);
    };
    EXPECT_EQ(fakes.screen.sent,
              (std::vector<std::string>{
                  msg(kWM_NCLBUTTONDOWN, kHTCAPTION), msg(kWM_NCLBUTTONDOWN, kHTBOTTOMLEFT),
                  msg(kWM_NCLBUTTONDOWN, kHTRIGHT), msg(kWM_SYSCOMMAND, kSC_CLOSE)}));

    EXPECT_FALSE(kitApi->isMaximized());
    fakes.screen.zoomed = true;
    EXPECT_TRUE(kitApi->isMaximized());

    // A new minimum size makes the window ask for its frame and limits again.
    kitApi->setMinSize(880, 600);
    ASSERT_EQ(fakes.screen.placed.size(), 1u);
    EXPECT_EQ(fakes.screen.placed[0],
              "0,0 0x0 flags=" + std::to_string(kSWP_NOMOVE | kSWP_NOSIZE | kSWP_NOZORDER |
                                                kSWP_NOACTIVATE | kSWP_FRAMECHANGED));
}

// The kit's entries are reached through C (the app's table, the engine's window procedure):
// a failure below them stays inside, is told, and the entry answers as without a window.
TEST_F(WindowKit, FailuresBelowTheKitNeverLeaveItsEntries) {
    ASSERT_NE(kitApi, nullptr);
    fakes.screen.throwing = true;
    bool maximized = true;
    EXPECT_NO_THROW(kitApi->show());
    EXPECT_NO_THROW(maximized = kitApi->isMaximized());
    EXPECT_FALSE(maximized);
    std::optional<intptr_t> hit = 0;
    EXPECT_NO_THROW(hit = offer(kWM_NCHITTEST, 0, screenPoint(100, 100)));
    EXPECT_EQ(hit, std::nullopt);  // left to the default procedure
    fakes.screen.throwing = false;
    EXPECT_EQ(offer(kWM_NCHITTEST, 0, screenPoint(100, 100)), std::optional<intptr_t>(kHTTOPLEFT));
}

TEST_F(WindowKit, FullScreenCoversTheMonitorAndComesBack) {
    kitApi->setFullScreen(true);
    kitApi->setFullScreen(true);  // already: nothing more
    kitApi->setFullScreen(false);
    const std::string flags = std::to_string(kSWP_NOZORDER | kSWP_FRAMECHANGED);
    EXPECT_EQ(fakes.screen.placed, (std::vector<std::string>{"0,0 1920x1080 flags=" + flags,
                                                             "100,100 960x600 flags=" + flags}));
}

TEST_F(WindowKit, WithoutCustomFrameTheSystemFrameStays) {
    start(false);
    EXPECT_EQ(offer(kWM_NCCALCSIZE, 1, 0), std::nullopt);
    EXPECT_EQ(offer(kWM_NCHITTEST, 0, screenPoint(100, 100)), std::nullopt);
}

// ---- the Linux Qt window system --------------------------------------------------------

struct ProbeState {
    bool ownFrame = false;
    std::intptr_t hit = kHTCLIENT;  // the answer to WM_NCHITTEST
    int closes = 0;
    std::vector<std::uintptr_t> frameButtonDowns;
};
ProbeState gProbe;

std::intptr_t probeProc(HWnd w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    auto& api = systemHostWindowApi();
    if (m == kWM_NCCALCSIZE && wp && gProbe.ownFrame) return 0;
    if (m == kWM_GETMINMAXINFO) {
        reinterpret_cast<MinMaxInfo*>(lp)->minTrackSize = Point32{400, 300};
        return 0;
    }
    if (m == kWM_CLOSE) ++gProbe.closes;
    if (m == kWM_NCHITTEST) return gProbe.hit;
    if (m == kWM_NCLBUTTONDOWN) gProbe.frameButtonDowns.push_back(wp);
    return api.defWindowProcW(w, m, wp, lp);
}

QWidget* topLevelTitled(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == title) return w;
    return nullptr;
}

TEST(QtWindowSystem, FrameStatesAndCloseFollowTheWindowProcedure) {
    startHostWindowSystem();
    auto& api = systemHostWindowApi();
    api.registerClassExW(WindowClassDesc{0, &probeProc, 0, true, u"KIT_PROBE"});
    gProbe = {};

    const HWnd framed = api.createWindowExW(0, u"KIT_PROBE", u"framed probe", kWS_OVERLAPPEDWINDOW,
                                            10, 10, 640, 480, 0, nullptr);
    ASSERT_NE(framed, 0u);
    QWidget* framedWidget = topLevelTitled(QStringLiteral("framed probe"));
    ASSERT_NE(framedWidget, nullptr);
    EXPECT_FALSE(framedWidget->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(framedWidget->minimumSize(), QSize(400, 300));
    EXPECT_EQ(api.sendMessageW(framed, kWM_NCHITTEST, 0, screenPoint(20, 20)), kHTCLIENT);

    // The procedure takes the whole window as client area: the desktop's frame goes.
    gProbe.ownFrame = true;
    api.setWindowPos(framed, 0, 0, 0, 0, 0,
                     kSWP_NOMOVE | kSWP_NOSIZE | kSWP_NOZORDER | kSWP_FRAMECHANGED);
    EXPECT_TRUE(framedWidget->windowFlags().testFlag(Qt::FramelessWindowHint));

    // Presses on the frameless window: on a border the procedure names, the desktop's resize
    // starts (WM_NCLBUTTONDOWN) and the press goes no further; in the client area it does.
    const auto press = [&] {
        QWindow* native = framedWidget->windowHandle();
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(2, 200), QPointF(12, 210), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(native, &e);
    };
    gProbe.hit = kHTLEFT;
    press();
    gProbe.hit = kHTCLIENT;
    press();
    EXPECT_EQ(gProbe.frameButtonDowns,
              (std::vector<std::uintptr_t>{static_cast<std::uintptr_t>(kHTLEFT)}));

    api.sendMessageW(framed, kWM_SYSCOMMAND, kSC_MAXIMIZE, 0);
    EXPECT_TRUE(api.isZoomed(framed));
    api.sendMessageW(framed, kWM_SYSCOMMAND, kSC_RESTORE, 0);
    EXPECT_FALSE(api.isZoomed(framed));
    api.sendMessageW(framed, kWM_SYSCOMMAND, kSC_MINIMIZE, 0);
    EXPECT_TRUE(framedWidget->isMinimized());

    Rect32 r{0, 0, 0, 0};
    EXPECT_TRUE(api.getWindowRect(framed, &r));
    api.sendMessageW(framed, kWM_SYSCOMMAND, kSC_CLOSE, 0);
    EXPECT_EQ(gProbe.closes, 1);
    EXPECT_FALSE(api.getWindowRect(framed, &r));  // the default close destroyed it
    api.unregisterClassW(u"KIT_PROBE");
}

}  // namespace
}  // namespace tavrel::host
