// The plug-in's destruction with work in flight ends, joins every thread it started and
// leaves no texture or renderer behind.
#include <gtest/gtest.h>

#include <thread>

#include "plugins/channel_fixture.h"
#include "plugins/depth_lift/media_transpose.h"
#include "support/fresh_process.h"
#include "support/qt_test_util.h"

using namespace tavrel::test;
using tavrel::engine::EncodableValue;

namespace {

// inFlight leaves work running on the channel; releaseRenderOnDestruction starts a helper thread
// that ends a held render once destruction has begun.
struct ShutdownCase {
    const char* name;
    std::function<void(PluginChannel&, ChildChecks&)> inFlight;
    bool releaseRenderOnDestruction = false;
};

// Width 4 matches the 4 by 1 picture, so these are well-formed requests.
EncodableValue createArgs(int handle) {
    return EncodableValue(args({{"handle", EncodableValue(std::to_string(handle))},
                                {"width", EncodableValue("4")},
                                {"data", EncodableValue(solidPicture(4, 1, 10, 20, 30))}}));
}

void loadEngine(PluginChannel& c) {
    c.call("LoadEngine", EncodableValue(args({{"cacheDir", EncodableValue("s")}})));
    // Waits for the finish, so the engine is loaded before the case goes on.
    c.waitForCalls("LoadEngineFinish", 1);
}

}  // namespace

TEST(DepthLiftShutdown, WithCallsInFlight) {
    // hooks refers to the get function itself, so every hooks() call fetches the current instance.
    auto& hooks = StereoEngineHooks::get;
    ShutdownCase cases[] = {
        {"during a load delay",
         [&](PluginChannel& c, ChildChecks&) {
             // The 100 delay keeps the load running when shutdown starts.
             hooks().setLoadDelayMs(100);
             c.call("LoadEngine", EncodableValue(args({{"cacheDir", EncodableValue("slow")}})));
         }},
        {"creator waiting for an engine never loaded",
         [&](PluginChannel& c, ChildChecks& check) {
             // Without the release at destruction this case would wait for the whole hour.
             tavrel::depth_lift::engine_state::setWaitForTest(std::chrono::hours(1));
             c.call("Create", createArgs(1));
             c.call("CreateTranspose2File", createArgs(2));
             // A load count of zero confirms both creators are waiting on an engine that never
             // came.
             check(hooks().loadCount() == 0, "not loaded");
         }},
        {"held render and queued jobs",
         [&](PluginChannel& c, ChildChecks& check) {
             loadEngine(c);
             hooks().holdRender(1);
             c.call("Create", createArgs(1));
             // Only once the render is held are the later jobs certain to queue behind it.
             check(spinUntil([&] { return hooks().rendersWaiting() == 1; }), "render held");
             // Odd handles send Create, even ones CreateTranspose2File: handles 2 to 7 give three
             // of each.
             for (int h = 2; h < 8; ++h)
                 c.call(h % 2 ? "Create" : "CreateTranspose2File", createArgs(h));
             c.call("Dispose", EncodableValue(args({{"handle", EncodableValue("1")}})));
         },
         true},
        {"registered textures",
         [&](PluginChannel& c, ChildChecks& check) {
             loadEngine(c);
             for (int h = 1; h < 4; ++h) c.call("Create", createArgs(h));
             check(c.waitForCalls("Resize", 3), "three Resize");
             check(cpuDevice().liveTextures() > 0, "textures alive");
         }},
    };
    // Each case runs in its own process, so hook counters, device counts and engine state cannot
    // carry over between cases.
    runEachInFreshProcess(cases, [&](const ShutdownCase& sc) {
        ChildChecks check;
        {
            PluginChannel channel;
            sc.inFlight(channel, check);
            std::thread releaser;
            if (sc.releaseRenderOnDestruction) {
                // The running render ends once the destruction has begun.
                releaser = std::thread([&] {
                    // Releasing earlier would let the render end before destruction started, and
                    // the case would no longer test a render held during shutdown.
                    while (!tavrel::depth_lift::engine_state::waitsAbandoned())
                        std::this_thread::yield();
                    hooks().holdRender(0);
                });
            }
            channel.shutdown();
            if (releaser.joinable()) releaser.join();
            check(cpuDevice().liveTextures() == 0, "no texture alive");
            check(hooks().liveRenderers() == 0, "no renderer alive");
            // In the never-loaded case both counts are zero, which also passes.
            check(hooks().unloadCount() == hooks().loadCount(), "unloaded when loaded");
        }
        // The checks gathered in the child are reported here, after the channel has been
        // destroyed.
        check.finish();
    });
}
