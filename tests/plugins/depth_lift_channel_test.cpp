// The channel "depth_lift" as the app sees it: call bytes in, answers and the plug-in's own
// calls out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "plugins/channel_fixture.h"
#include "plugins/depth_lift/media_transpose.h"
#include "support/fresh_process.h"
#include "support/qt_test_util.h"

using namespace tavrel::test;
using tavrel::engine::EncodableList;
using tavrel::engine::EncodableMap;
using tavrel::engine::EncodableValue;
using tavrel::engine::MethodReply;
using tavrel::engine::StandardMethodCodec;

namespace {

// Cases that need only a name to give runEachInFreshProcess a fresh process.
struct Named {
    const char* name;
};

}  // namespace

// A first load in a process, byte for byte: the call, its answer, the finish call, the lines.
TEST(DepthLiftChannel, GoldenLoadEngine) {
    // One case, run only to get a process whose engine has never been loaded.
    Named cases[] = {{"load"}};
    runEachInFreshProcess(cases, [](const Named&) {
        ChildChecks check;
        // The capture is made before the channel and outlives it, so lines printed during
        // registration and shutdown are caught.
        OutputCapture out;
        {
            PluginChannel channel;
            // The hand-built bytes are first compared with the codec's own encoding, so a mismatch
            // there shows the codec, not the plug-in, differs.
            auto call = hexBytes("07 0a") + asciiBytes("LoadEngine") + hexBytes("0d 01 07 08") +
                        asciiBytes("cacheDir") + hexBytes("07 13") +
                        asciiBytes("C:\\ProgramData\\pelm");
            check(call == StandardMethodCodec::encodeMethodCall(
                              {"LoadEngine",
                               EncodableValue(
                                   args({{"cacheDir", EncodableValue("C:\\ProgramData\\pelm")}}))}),
                  "call bytes");
            auto reply = channel.sendRaw(call);
            // The whole reply must match byte for byte, which pins the exact success envelope the
            // plug-in sends.
            check(toHex(reply) == "00 00", ("reply " + toHex(reply)).c_str());
            check(channel.waitForCalls("LoadEngineFinish", 1), "finish");
            auto finish = channel.calls("LoadEngineFinish");
            // Compared with the raw bytes the handler recorded, which are the plug-in's own
            // encoding of its finish call.
            check(!finish.empty() && finish[0].bytes == hexBytes("07 10") +
                                                            asciiBytes("LoadEngineFinish") +
                                                            hexBytes("0d 00"),
                  "finish bytes");
            auto& hooks = StereoEngineHooks::get();
            // Counts come from the engine library through its hooks, so they show what reached the
            // engine, not what was printed.
            check(hooks.loadCount() == 1, "one load");
            check(hooks.folder() == std::optional<std::string>("C:\\ProgramData\\pelm"),
                  "folder handed on");
        }
        // Checked after the channel's block, once all output, including output at shutdown, is in
        // the capture files.
        check(out.hasLine("LoadEngine cacheDir: C:\\ProgramData\\pelm"), "call line");
        check(out.hasLine("LoadMediaTransposeEngine cacheDir: C:\\ProgramData\\pelm"), "load line");
        // The count is 1 only because the channel's block has ended: its destruction shuts the
        // engine down, which unloads the engine.
        check(StereoEngineHooks::get().unloadCount() == 1, "unloaded at destruction");
        check.finish();
    });
}

// "Resize" and "Transpose2FileFinish" byte for byte, success and failure: keys sorted,
// "handle", "id", "width", "height" 64-bit, "left" and "top" 32-bit.
TEST(DepthLiftChannel, GoldenResultCalls) {
    Named cases[] = {{"results"}};
    runEachInFreshProcess(cases, [](const Named&) {
        ChildChecks check;
        {
            PluginChannel channel;
            // Loads first so the conversions below can run.
            channel.call("LoadEngine", EncodableValue(args({{"cacheDir", EncodableValue("c")}})));
            channel.waitForCalls("LoadEngineFinish", 1);
            // Builds the expected Resize bytes. Each int64 field is written as its value in the
            // first byte followed by seven zero bytes, so only values below 256 fit; left and top
            // are fixed zeros.
            auto resize = [](uint8_t handle, uint8_t id, uint8_t w, uint8_t h) {
                return hexBytes("07 06") + asciiBytes("Resize") + hexBytes("0d 03 07 06") +
                       asciiBytes("handle") + hexBytes("04") +
                       tavrel::engine::ByteBuffer{handle, 0, 0, 0, 0, 0, 0, 0} + hexBytes("07 02") +
                       asciiBytes("id") + hexBytes("04") +
                       tavrel::engine::ByteBuffer{id, 0, 0, 0, 0, 0, 0, 0} + hexBytes("07 04") +
                       asciiBytes("rect") + hexBytes("0d 04 07 06") + asciiBytes("height") +
                       hexBytes("04") + tavrel::engine::ByteBuffer{h, 0, 0, 0, 0, 0, 0, 0} +
                       hexBytes("07 04") + asciiBytes("left") + hexBytes("03 00 00 00 00 07 03") +
                       asciiBytes("top") + hexBytes("03 00 00 00 00 07 05") + asciiBytes("width") +
                       hexBytes("04") + tavrel::engine::ByteBuffer{w, 0, 0, 0, 0, 0, 0, 0};
            };
            // A 2x1 picture succeeds; its Resize must read id 1, width 2 and height 1.
            channel.call(
                "Create",
                EncodableValue(args({{"handle", EncodableValue("7")},
                                     {"width", EncodableValue("2")},
                                     {"height", EncodableValue("1")},
                                     {"data", EncodableValue(solidPicture(2, 1, 9, 9, 9))}})));
            // Width "0" with no height or data fails; its Resize carries handle 8 with id, width
            // and height all 0.
            channel.call("Create", EncodableValue(args({{"handle", EncodableValue("8")},
                                                        {"width", EncodableValue("0")}})));
            check(channel.waitForCalls("Resize", 2), "two Resize calls");
            auto calls = channel.calls("Resize");
            // calls.size() is tested inside each expression, so indexing never runs on a short
            // vector.
            check(calls.size() == 2 && calls[0].bytes == resize(7, 1, 2, 1),
                  ("success " + (calls.empty() ? std::string() : toHex(calls[0].bytes))).c_str());
            check(
                calls.size() == 2 && calls[1].bytes == resize(8, 0, 0, 0),
                ("failure " + (calls.size() < 2 ? std::string() : toHex(calls[1].bytes))).c_str());

            // The handle is written as in resize, and the result is one byte chosen by ok.
            auto finish = [](uint8_t handle, bool ok) {
                return hexBytes("07 14") + asciiBytes("Transpose2FileFinish") +
                       hexBytes("0d 02 07 06") + asciiBytes("handle") + hexBytes("04") +
                       tavrel::engine::ByteBuffer{handle, 0, 0, 0, 0, 0, 0, 0} + hexBytes("07 06") +
                       asciiBytes("result") + tavrel::engine::ByteBuffer{uint8_t(ok ? 1 : 2)};
            };
            // The pid in the name keeps concurrent test processes out of each other's folder.
            std::string dir = ::testing::TempDir() + "golden-" + std::to_string(::getpid());
            std::filesystem::create_directories(dir);
            // A 1x1 picture saved to an absolute path in an existing folder succeeds.
            channel.call(
                "CreateTranspose2File",
                EncodableValue(args({{"handle", EncodableValue("9")},
                                     {"data", EncodableValue(solidPicture(1, 1, 1, 2, 3))},
                                     {"transpose_save_path", EncodableValue(dir + "/a.jpg")}})));
            // With no data and a relative path, the conversion's finish reports false.
            channel.call(
                "CreateTranspose2File",
                EncodableValue(args({{"handle", EncodableValue("10")},
                                     {"transpose_save_path", EncodableValue("rel.jpg")}})));
            check(channel.waitForCalls("Transpose2FileFinish", 2), "two finish calls");
            auto done = channel.calls("Transpose2FileFinish");
            // The finish calls are expected in call order, 9 before 10.
            check(done.size() == 2 && done[0].bytes == finish(9, true), "file success bytes");
            check(done.size() == 2 && done[1].bytes == finish(10, false), "file failure bytes");
            std::filesystem::remove_all(dir);
        }
        check.finish();
    });
}

// Names match exactly; anything else is not implemented before its arguments are read.
TEST(DepthLiftChannel, UnknownNamesAreNotImplementedBeforeAnythingIsRead) {
    // The shared, already loaded channel may already hold other tests' calls, so counts here are
    // taken relative to earlier values.
    PluginChannel& channel = sharedChannel();
    // Taken first, so the end check can show that no texture was left alive.
    const int64_t texturesBefore = cpuDevice().liveTextures();
    // Each name differs from a known method by case, a suffix, a trailing space or by being empty.
    const char* names[] = {"create",     "CreateX", "Create ", "dispose", "CreateTranspose2FileX",
                           "loadEngine", ""};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // A valid call under the name, and one whose arguments could not be read at all.
        auto reply = channel.sendRaw(StandardMethodCodec::encodeMethodCall(
            {name, EncodableValue(args(
                       {{"handle", EncodableValue("501")}, {"width", EncodableValue("2")}}))}));
        // Handle 501 must never reach a Resize, which shows the unknown name started no
        // conversion.
        EXPECT_TRUE(reply.empty()) << toHex(reply);
        // An int32 is not even a map, yet the reply stays empty rather than an argument error,
        // since the name is judged before the arguments.
        reply = channel.sendRaw(
            StandardMethodCodec::encodeMethodCall({name, EncodableValue(int32_t(3))}));
        EXPECT_TRUE(reply.empty()) << toHex(reply);
    }
    // A later known call still works, and nothing was created for the unknown ones.
    channel.call("Create", EncodableValue(args({{"handle", EncodableValue("502")}})));
    ASSERT_TRUE(channel.waitForCalls("Resize", 1));
    // readResize is dereferenced directly, so every recorded Resize must parse.
    for (const auto& c : channel.calls("Resize")) EXPECT_NE(readResize(c)->handle, 501);
    channel.call("Dispose", EncodableValue(args({{"handle", EncodableValue("502")}})));
    // Waits with spinUntil's default timeout for the Dispose to free the texture.
    EXPECT_TRUE(
        tavrel::test::spinUntil([&] { return cpuDevice().liveTextures() == texturesBefore; }));
}

// "handle" is read like strtoll; what cannot be read is an error answer and starts nothing.
TEST(DepthLiftChannel, HandleTexts) {
    PluginChannel& channel = sharedChannel();
    struct Good {
        const char* text;
    } good[] = {{" 42"}, {"+42"}, {"42ab"}, {"\t42"}};
    for (const auto& g : good) {
        SCOPED_TRACE(g.text);
        // Taken per case, so the wait is for this Create's Resize.
        size_t before = channel.callCount("Resize");
        MethodReply r =
            channel.call("Create", EncodableValue(args({{"handle", EncodableValue(g.text)}})));
        EXPECT_EQ(r.kind, MethodReply::Kind::success);
        ASSERT_TRUE(channel.waitForCalls("Resize", before + 1));
        EXPECT_EQ(readResize(channel.calls("Resize").back())->handle, 42);
        // Disposed each round, so handle 42 can be created again.
        EXPECT_EQ(
            channel.call("Dispose", EncodableValue(args({{"handle", EncodableValue("42")}}))).kind,
            MethodReply::Kind::success);
    }
    struct Bad {
        const char* name;
        EncodableValue arguments;
        const char* message;
    } bad[] = {
        {"empty", EncodableValue(args({{"handle", EncodableValue("")}})),
         "\"handle\": no decimal number"},
        {"letters", EncodableValue(args({{"handle", EncodableValue("x")}})),
         "\"handle\": no decimal number"},
        {"sign only", EncodableValue(args({{"handle", EncodableValue("-")}})),
         "\"handle\": no decimal number"},
        {"2^63", EncodableValue(args({{"handle", EncodableValue("9223372036854775808")}})),
         "\"handle\": out of range"},
        {"-2^63-1", EncodableValue(args({{"handle", EncodableValue("-9223372036854775809")}})),
         "\"handle\": out of range"},
        {"an int64", EncodableValue(args({{"handle", EncodableValue(int64_t(42))}})),
         "\"handle\": not a text"},
        {"missing", EncodableValue(args({{"width", EncodableValue("1")}})), "\"handle\": missing"},
        {"a list", EncodableValue(EncodableList{EncodableValue("42")}), "arguments: not a map"},
        {"null", EncodableValue(), "arguments: not a map"},
    };
    // Taken before the bad calls; unchanged counts at the end show none of them started a
    // conversion.
    const size_t resizes = channel.callCount("Resize");
    const size_t finishes = channel.callCount("Transpose2FileFinish");
    for (const auto& b : bad) {
        // All three methods read handle the same way and give the same error.
        for (const char* method : {"Create", "Dispose", "CreateTranspose2File"}) {
            SCOPED_TRACE(std::string(b.name) + " " + method);
            MethodReply r = channel.call(method, b.arguments);
            EXPECT_EQ(r.kind, MethodReply::Kind::error);
            EXPECT_EQ(r.errorCode, "invalid_argument");
            EXPECT_EQ(r.errorMessage.value_or(""), b.message);
        }
    }
    // The extremes themselves are handles.
    channel.call("Create",
                 EncodableValue(args({{"handle", EncodableValue("-9223372036854775808")}})));
    // INT64_MIN itself parses; only the value one below it is out of range.
    ASSERT_TRUE(channel.waitForCalls("Resize", resizes + 1));
    EXPECT_EQ(readResize(channel.calls("Resize").back())->handle, INT64_MIN);
    channel.call("Dispose",
                 EncodableValue(args({{"handle", EncodableValue("-9223372036854775808")}})));
    // All the bad calls plus the INT64_MIN Create added exactly one Resize, and no bad call
    // produced a finish.
    EXPECT_EQ(channel.callCount("Resize"), resizes + 1);
    EXPECT_EQ(channel.callCount("Transpose2FileFinish"), finishes);
}

namespace {

// Each body gets the channel, the checks and the capture of its own child process.
struct LoadCase {
    const char* name;
    std::function<void(PluginChannel&, ChildChecks&, OutputCapture&)> run;
};

// LoadEngine arguments with cacheDir set to the given folder.
EncodableValue withFolder(const char* folder) {
    return EncodableValue(args({{"cacheDir", EncodableValue(folder)}}));
}

}  // namespace

// Each case needs a process whose engine has never been loaded.
TEST(DepthLiftChannel, LoadAndUnload) {
    // A reference to the function get, not its result; each body calls hooks() to reach the one
    // hooks instance.
    auto& hooks = StereoEngineHooks::get;
    LoadCase cases[] = {
        {"no arguments",
         [&](PluginChannel& c, ChildChecks& check, OutputCapture& out) {
             // No arguments, a non-map and a non-text cacheDir all load the engine with no folder
             // and print null.
             check(c.call("LoadEngine").kind == MethodReply::Kind::success, "answer");
             check(c.waitForCalls("LoadEngineFinish", 1), "finish");
             check(out.hasLine("LoadEngine cacheDir: null"), "line");
             check(out.hasLine("LoadMediaTransposeEngine cacheDir: null"), "load line");
             check(hooks().loadCount() == 1 && !hooks().folder(), "loaded with no folder");
         }},
        {"not a map",
         [&](PluginChannel& c, ChildChecks& check, OutputCapture& out) {
             c.call("LoadEngine", EncodableValue("C:\\x"));
             check(c.waitForCalls("LoadEngineFinish", 1), "finish");
             check(out.hasLine("LoadEngine cacheDir: null"), "line");
             check(hooks().loadCount() == 1 && !hooks().folder(), "loaded with no folder");
         }},
        {"folder not a text",
         [&](PluginChannel& c, ChildChecks& check, OutputCapture& out) {
             c.call("LoadEngine", EncodableValue(args({{"cacheDir", EncodableValue(int32_t(5))}})));
             check(c.waitForCalls("LoadEngineFinish", 1), "finish");
             check(out.hasLine("LoadEngine cacheDir: null"), "line");
             check(hooks().loadCount() == 1 && !hooks().folder(), "loaded with no folder");
         }},
        {"twice",
         [&](PluginChannel& c, ChildChecks& check, OutputCapture& out) {
             // The second LoadEngine still gets its finish and prints its load line, but the
             // engine loads once and keeps the first folder.
             c.call("LoadEngine", withFolder("a"));
             check(c.waitForCalls("LoadEngineFinish", 1), "first finish");
             c.call("LoadEngine", withFolder("b"));
             check(c.waitForCalls("LoadEngineFinish", 2), "second finish");
             check(hooks().loadCount() == 1 && hooks().folder() == std::optional<std::string>("a"),
                   "one load");
             check(out.hasLine("LoadMediaTransposeEngine cacheDir: b"),
                   "second line still written");
         }},
        {"unload then load",
         [&](PluginChannel& c, ChildChecks& check, OutputCapture& out) {
             tavrel::depth_lift::engine_state::setWaitForTest(std::chrono::milliseconds(0));
             c.call("LoadEngine", withFolder("a"));
             check(c.waitForCalls("LoadEngineFinish", 1), "finish");
             check(c.call("UnloadEngine").kind == MethodReply::Kind::success, "unload answer");
             check(hooks().unloadCount() == 1, "unloaded");
             c.call("LoadEngine", withFolder("b"));
             check(c.waitForCalls("LoadEngineFinish", 2), "second finish");
             // Once unloaded, the engine is not loaded again in this process, yet LoadEngine still
             // answers with a finish.
             check(hooks().loadCount() == 1, "not loaded again");
             c.call("Create",
                    EncodableValue(args({{"handle", EncodableValue("1")},
                                         {"data", EncodableValue(solidPicture(1, 1, 5, 5, 5))}})));
             check(c.waitForCalls("Resize", 1), "Resize");
             auto r = readResize(c.calls("Resize")[0]);
             // The texture still gets an id with the engine gone; the failure shows only in the
             // printed line.
             check(r && r->id > 0, "the texture is registered all the same");
             check(out.hasLine("depth_lift: TransposeOutput: stereo engine not loaded"),
                   "texture: not loaded");
             c.call("CreateTranspose2File",
                    EncodableValue(args({{"handle", EncodableValue("2")},
                                         {"data", EncodableValue(solidPicture(1, 1, 0, 0, 0))},
                                         {"transpose_save_path",
                                          EncodableValue(::testing::TempDir() + "x.jpg")}})));
             check(c.waitForCalls("Transpose2FileFinish", 1), "finish");
             auto f = readFinish(c.calls("Transpose2FileFinish")[0]);
             check(f && !f->second, "file: false");
             check(out.hasLine("depth_lift: TransposeFile: stereo engine not loaded"),
                   "file: not loaded");
         }},
        {"two loads in one load",
         [&](PluginChannel& c, ChildChecks& check, OutputCapture&) {
             // holdLoad(1) keeps the engine's load waiting inside, so both LoadEngine calls arrive
             // during one load; loadsWaiting of 1 shows only one load entered.
             hooks().holdLoad(1);
             c.call("LoadEngine", withFolder("a"));
             c.call("LoadEngine", withFolder("b"));
             check(tavrel::test::spinUntil([&] { return hooks().loadsWaiting() == 1; }),
                   "load entered");
             // Pending events are delivered first, so a zero count shows that the finish waits for
             // the load.
             tavrel::test::drainEvents();
             check(c.callCount("LoadEngineFinish") == 0, "no finish before the load ends");
             hooks().holdLoad(0);
             // Releasing the hold lets both calls finish from the single load.
             check(c.waitForCalls("LoadEngineFinish", 2), "both finish");
             check(hooks().loadCount() == 1, "one load");
         }},
        {"early unload keeps the once-flag",
         [&](PluginChannel& c, ChildChecks& check, OutputCapture&) {
             // An unload before any load unloads nothing and leaves the later load free to run,
             // which the next checks show.
             c.call("UnloadEngine");
             check(hooks().unloadCount() == 0, "nothing to unload");
             c.call("LoadEngine", withFolder("a"));
             check(c.waitForCalls("LoadEngineFinish", 1), "finish");
             check(hooks().loadCount() == 1, "loaded");
             c.call("UnloadEngine");
             check(hooks().unloadCount() == 1, "the later unload unloads");
         }},
        {"unload waits for the renderer in use",
         [&](PluginChannel& c, ChildChecks& check, OutputCapture&) {
             c.call("LoadEngine", withFolder("a"));
             check(c.waitForCalls("LoadEngineFinish", 1), "finish");
             // holdRender(1) stops the renderer inside its render, so the conversion is still in
             // use when the unload starts.
             hooks().holdRender(1);
             c.call("Create",
                    EncodableValue(args({{"handle", EncodableValue("1")},
                                         {"data", EncodableValue(solidPicture(1, 1, 5, 5, 5))}})));
             check(tavrel::test::spinUntil([&] { return hooks().rendersWaiting() == 1; }),
                   "render held");
             // The unload blocks this thread; the render is let go once the unload has begun.
             std::thread releaser([&] {
                 while (tavrel::depth_lift::engine_state::loaded()) std::this_thread::yield();
                 // loaded() turning false means the unload has begun; only then is the render let
                 // go, so the unload can only end after the render does.
                 hooks().holdRender(0);
             });
             c.call("UnloadEngine");
             releaser.join();
             check(hooks().unloadCount() == 1, "unloaded");
             // 0 shows the held renderer was gone before the engine unloaded.
             check(hooks().renderersAtUnload() == 0, "no renderer alive at the unload");
             // The held conversion still sends its Resize after the unload.
             check(c.waitForCalls("Resize", 1), "the conversion still reports");
         }},
    };
    // The channel is shut down while the capture still lives, so lines printed as the plug-in is
    // destroyed are caught, and all of this happens before check.finish.
    runEachInFreshProcess(cases, [](const LoadCase& c) {
        ChildChecks check;
        {
            OutputCapture out;
            PluginChannel channel;
            c.run(channel, check, out);
            channel.shutdown();
        }
        check.finish();
    });
}
