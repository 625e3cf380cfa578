// Start-up order and registration: a second instance stops before anything of the window
// system exists; the plug-ins register in the hosts' fixed order, with empty plug-ins only
// for those not built yet; the hosts' version data matches the application-support folder
// the app builds from the same edition settings.
#include "runner/host/host_start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edition/dimension.h"
#include "edition/flavors.h"
#include "host_fakes_fixture.h"
#include "runner/host/engine_window.h"
#include "runner/window_kit/window_kit.h"

namespace tavrel::host {
namespace {

class FakeTopWindows : public platform::TopWindowsApi {
public:
    int enumerations = 0;
    platform::HWnd findWindowW(const char16_t*, const char16_t*) override { return 0; }
    std::int32_t showWindow(platform::HWnd, std::int32_t) override { return 0; }
    std::int32_t isWindowVisible(platform::HWnd) override { return 0; }
    std::int32_t isIconic(platform::HWnd) override { return 0; }
    std::int32_t setForegroundWindow(platform::HWnd) override { return 0; }
    platform::HWnd setActiveWindow(platform::HWnd) override { return 0; }
    platform::HWnd setFocus(platform::HWnd) override { return 0; }
    std::int32_t enumWindows(platform::EnumWindowsProc, std::intptr_t) override {
        ++enumerations;
        return 1;
    }
};

TEST(HostStart, ASecondInstanceCreatesNothingOfTheWindowSystem) {
    for (const HostEdition* edition : {&kLiteHost, &kFullHost}) {
        testing::HostFakes fakes;
        fakes.process.otherInstanceRuns = true;
        FakeTopWindows top;
        platform::ScopedSeamOverride<platform::TopWindowsApi> t{&platform::setTopWindowsApiForTest,
                                                                top};
        int windowSystemStarts = 0;
        EXPECT_EQ(HostMain(*edition, [&] { ++windowSystemStarts; }), 1);
        EXPECT_EQ(windowSystemStarts, 0);
        EXPECT_EQ(fakes.screen.windowSystemCalls, 0);
        EXPECT_EQ(top.enumerations, 1);  // it looked for the running instance's window
        EXPECT_TRUE(fakes.process.closeHandleCalled);
        setCurrentHostEdition(nullptr);
    }
}

TEST(HostStart, TheWindowSystemStartsBeforeTheFirstWindow) {
    testing::HostFakes fakes;  // no window can be created: the start ends with 1
    fakes.process.commandLine = u"host";
    std::vector<std::string> order;
    EXPECT_EQ(HostMain(kLiteHost,
                       [&] {
                           order.push_back("window system:" +
                                           std::to_string(fakes.screen.windowSystemCalls));
                       }),
              1);
    EXPECT_EQ(order, (std::vector<std::string>{"window system:0"}));
    EXPECT_GT(fakes.screen.windowSystemCalls, 0);
    setCurrentHostEdition(nullptr);
}

TEST(PluginRegistrant, FixedOrderAndEmptyPluginsOnlyForThoseNotBuiltYet) {
    std::vector<std::string> names;
    std::vector<std::string> fallbacks;
    for (const HostPlugin& p : hostPlugins()) {
        names.emplace_back(p.name);
        if (!p.registerWithRegistrar) fallbacks.emplace_back(p.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"window_kit", "ravost", "kestrune", "depth_lift"}));
    EXPECT_TRUE(fallbacks.empty());
    EXPECT_EQ(hostPlugins()[0].registerWithRegistrar, &WindowKitPluginRegisterWithRegistrar);

    // Registering with an engine publishes the kit's table and offers window messages to it.
    testing::HostFakes fakes;
    engine::Engine engine(64, 64, QString());
    engine::setWindowKit(nullptr);
    kit::configure(true, true);
    kit::setHostWindow(0x77);
    RegisterPlugins(&engine);
    EXPECT_EQ(engine::windowKit(), kit::functionTable());
    EXPECT_EQ(engine.handleTopLevelWindowProc(reinterpret_cast<void*>(0x77),
                                              platform::kWM_NCCALCSIZE, 1, 0),
              std::optional<intptr_t>(0));
    kit::setHostWindow(0);
    kit::configure(false, false);
}

// The preference store's folder is roaming \ brand \ title as the app builds it from the
// edition settings; the host's version data (company and product name) names the same two.
TEST(HostVersionData, NamesTheFolderTheAppBuildsFromTheSameEditionSettings) {
    for (const HostEdition* edition : {&kLiteHost, &kFullHost}) {
        const generated::HostVersionData& data = hostVersionData(*edition);
        const auto& s = data.settings;
        Dimension::getInstance().initDimension(
            {s.region, s.brand, s.product, s.serverEnv, s.themeColor});
        EXPECT_EQ(F::windowsRoamingBrandSubPath(), QString::fromStdU16String(data.companyName));
        EXPECT_EQ(F::selfWindowTitle(), QString::fromStdU16String(data.productName));
        EXPECT_EQ(F::selfWindowTitle(), QString::fromStdU16String(edition->windowTitle));
        EXPECT_EQ(QString::fromStdU16String(edition->companyWord),
                  QString::fromStdU16String(data.companyName));
        EXPECT_EQ(QString::fromUtf8(edition->windowTitleAnsi),
                  QString::fromStdU16String(data.productName));
    }
    Dimension::getInstance().initDimension();
}

}  // namespace
}  // namespace tavrel::host
