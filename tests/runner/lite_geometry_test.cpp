/*
 * Checks the window rectangle the host computes from the screen size, the monitor DPI and the work
 * area, once in physical pixels and once in logical units, and the diagnostic lines the
 * computation writes. Each parameter row sets the fake screen and compares both results field by
 * field; the row's name becomes the test's name. A failed DPI query behaves as 96 DPI.
 */
#include "runner/host/lite_geometry.h"

#include <gtest/gtest.h>

#include "host_fakes_fixture.h"

namespace tavrel::host {
namespace {

// The expected rectangles list width, height, left and top in that order.
struct GeometryCase {
    const char* name;
    int width, height;
    std::optional<std::uint32_t> dpi;
    platform::Rect32 workArea;
    WindowGeometry physical;
    WindowGeometry logical;
};

class LiteGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(LiteGeometry, PhysicalAndLogicalRectangles) {
    const GeometryCase& c = GetParam();
    testing::HostFakes fakes;
    fakes.screen.width = c.width;
    fakes.screen.height = c.height;
    fakes.screen.dpi = c.dpi;
    fakes.screen.workArea = c.workArea;

    const WindowGeometry p = ComputeWindowGeometry();
    EXPECT_EQ(p.width, c.physical.width);
    EXPECT_EQ(p.height, c.physical.height);
    EXPECT_EQ(p.left, c.physical.left);
    EXPECT_EQ(p.top, c.physical.top);

    const WindowGeometry l = ComputeLogicalWindowGeometry();
    EXPECT_EQ(l.width, c.logical.width);
    EXPECT_EQ(l.height, c.logical.height);
    EXPECT_EQ(l.left, c.logical.left);
    EXPECT_EQ(l.top, c.logical.top);
}

// Placement trace for FullHdTaskbarBottom: left = 1920 - 12 - 627 = 1281 and top = 1080 - 48 - 12
// - 570 = 450. Logical values are the physical ones divided by DPI/96 and truncated; at 144 DPI,
// 1430 / 1.5 = 953.3 gives 953, and at 384 DPI, 250 / 4 = 62.5 gives 62.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiteGeometry,
    ::testing::Values(
        GeometryCase{"FullHdTaskbarBottom",
                     1920,
                     1080,
                     96u,
                     {0, 0, 1920, 1032},
                     {627, 570, 1281, 450},
                     {627, 570, 1281, 450}},
        GeometryCase{"UhdAt144",
                     3840,
                     2160,
                     144u,
                     {0, 0, 3840, 2088},
                     {1430, 1300, 2398, 776},
                     {953, 866, 1598, 517}},
        // 110 DPI is floored to 96 for the scale's root, but d itself stays 110.
        GeometryCase{"Dpi110FlooredTo96",
                     1920,
                     1080,
                     110u,
                     {0, 0, 1920, 1032},
                     {684, 622, 1224, 398},
                     {596, 542, 1068, 347}},
        // Docked left: no height at top or bottom, so 72 is used: 84 pixels stay below.
        GeometryCase{"TaskbarLeft",
                     1920,
                     1080,
                     96u,
                     {48, 0, 1920, 1080},
                     {627, 570, 1281, 426},
                     {627, 570, 1281, 426}},
        GeometryCase{"TaskbarTop",
                     1920,
                     1080,
                     96u,
                     {0, 40, 1920, 1080},
                     {627, 570, 1281, 458},
                     {627, 570, 1281, 458}},
        // The candidate exceeds the room above the taskbar: the window takes the room, 12 from the
        // top.
        GeometryCase{"LowScreenHighDpi",
                     800,
                     300,
                     384u,
                     {0, 0, 800, 252},
                     {250, 228, 538, 12},
                     {62, 57, 134, 3}},
        GeometryCase{"DpiQueryFails",
                     1920,
                     1080,
                     std::nullopt,
                     {0, 0, 1920, 1032},
                     {627, 570, 1281, 450},
                     {627, 570, 1281, 450}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LiteGeometryDiagnostics, LinesInOrderAndNoDpiLinesWhenTheQueryFails) {
    testing::HostFakes fakes;
    ComputeLogicalWindowGeometry();
    // With the default fakes (96 DPI, a 48-pixel taskbar), the lines come in this fixed order.
    EXPECT_EQ(fakes.process.debugOutput,
              "DPI: 96\nDPI: 96\nMDT_RAW_DPI: 96\npDpiX: 96, uDpiX: 96\nGetTaskbarHeight: 48\n"
              "wndHeight: 570, wndWidth: 627\n");

    fakes.process.debugOutput.clear();
    // Clearing the DPI makes the query fail: the quantized DPI falls back to 96, and only the
    // lines that need a real reading are left out.
    fakes.screen.dpi.reset();
    EXPECT_EQ(GetQuantizedMonitorDpi(), 96.0f);
    ComputeWindowGeometry();
    EXPECT_EQ(fakes.process.debugOutput.find("DPI: 96\n"), std::string::npos);
    EXPECT_EQ(fakes.process.debugOutput.find("MDT_RAW_DPI"), std::string::npos);
    EXPECT_NE(fakes.process.debugOutput.find("pDpiX: 96, uDpiX: 96\n"), std::string::npos);
}

TEST(LiteGeometryDiagnostics, TaskbarHeightFallsBackTo72) {
    testing::HostFakes fakes;
    // A work area as large as the screen leaves no taskbar height, so 0 is logged and 72 is
    // returned.
    fakes.screen.workArea = {0, 0, 1920, 1080};
    EXPECT_EQ(GetTaskbarHeight(), 72);
    EXPECT_NE(fakes.process.debugOutput.find("GetTaskbarHeight: 0\n"), std::string::npos);
}

}  // namespace
}  // namespace tavrel::host
