// What the plug-in's C boundaries do when a piece below them throws: its registration, the
// channel's dispatch and the engine's load thread each tell the failure and answer it, and
// the process goes on. Each case runs in a fresh process (the engine's load state is the
// process's).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "plugins/channel_fixture.h"
#include "plugins/depth_lift/seam/gpu.h"
#include "plugins/depth_lift/seam/module.h"
#include "support/fresh_process.h"
#include "support/qt_test_util.h"

using namespace tavrel::test;
using tavrel::engine::EncodableValue;
using tavrel::engine::MethodReply;
namespace seam = tavrel::depth_lift::seam;

namespace {

// A device layer that fails at the plug-in's registration.
class ThrowingAtRegistration final : public seam::GpuApi {
public:
    // Every device call reports failure with -1 and the void ones do nothing; this layer's failure
    // comes from onPluginRegistered.
    seam::HRESULT enumAdapter0(seam::GpuObject**) override { return -1; }
    seam::HRESULT adapterDescription(seam::GpuObject*, std::u16string&) override { return -1; }
    seam::HRESULT createDevice(seam::GpuObject*, const uint32_t*, uint32_t, seam::GpuObject**,
                               uint32_t*, seam::GpuObject**) override {
        return -1;
    }
    seam::HRESULT setGpuThreadPriority(seam::GpuObject*, int32_t) override { return -1; }
    seam::HRESULT createTexture2D(seam::GpuObject*, const seam::TextureDesc&,
                                  const seam::SubresourceData*, seam::GpuObject**) override {
        return -1;
    }
    seam::HRESULT queryResource(seam::GpuObject*, seam::GpuObject**) override { return -1; }
    seam::HRESULT getSharedHandle(seam::GpuObject*, void**) override { return -1; }
    seam::HRESULT createShaderResourceView(seam::GpuObject*, seam::GpuObject*, uint32_t,
                                           seam::GpuObject**) override {
        return -1;
    }
    seam::HRESULT createRenderTargetView(seam::GpuObject*, seam::GpuObject*,
                                         seam::GpuObject**) override {
        return -1;
    }
    void setRenderTarget(seam::GpuObject*, seam::GpuObject*) override {}
    void setViewport(seam::GpuObject*, float, float) override {}
    void copyResource(seam::GpuObject*, seam::GpuObject*, seam::GpuObject*) override {}
    void flush(seam::GpuObject*) override {}
    seam::HRESULT map(seam::GpuObject*, seam::GpuObject*, uint32_t, uint32_t,
                      seam::MappedSubresource*) override {
        return -1;
    }
    void unmap(seam::GpuObject*, seam::GpuObject*, uint32_t) override {}
    // release reports a remaining count of 0.
    uint32_t release(seam::GpuObject*) override { return 0; }
    // Thrown while the plug-in registers; the registration case expects this text in the
    // "registration failed" line.
    void onPluginRegistered() override { throw std::runtime_error("no device layer here"); }
};

// The real library loader, but its folder lookup or one of the engine's functions throws.
class BreakingModules final : public seam::ModuleApi {
public:
    // folderLookup makes ownFolder throw; engineUnload returns a throwing function when the
    // engine's unload symbol is looked up.
    enum class Breaks { folderLookup, engineUnload };
    // Keeps the module layer that is current at construction, before the test installs this one,
    // and forwards every call it does not break.
    explicit BreakingModules(Breaks breaks) : _real(seam::moduleApi()), _breaks(breaks) {}
    std::string ownFolder() override {
        if (_breaks == Breaks::folderLookup) throw std::runtime_error("the folder lookup broke");
        return _real.ownFolder();
    }
    void* load(const std::string& fullPath) override { return _real.load(fullPath); }
    void* symbol(void* module, const char* name) override {
        // Only the "UnloadStereoEngine" lookup is replaced, so the load goes through and only the
        // later unload throws.
        if (_breaks == Breaks::engineUnload && std::string(name) == "UnloadStereoEngine")
            return reinterpret_cast<void*>(&throwingUnload);
        return _real.symbol(module, name);
    }
    char separator() const override { return _real.separator(); }

private:
    // Static, taking no arguments and returning int32_t, so its address can be returned in place
    // of the real symbol.
    static int32_t throwingUnload() { throw std::runtime_error("the engine would not unload"); }
    seam::ModuleApi& _real;
    Breaks _breaks;
};

// A case name and a body that runs in a child process against its own checks.
struct DepthLiftBoundaryCase {
    const char* name;
    std::function<void(ChildChecks&)> run;
};

}  // namespace

TEST(DepthLiftBoundaries, AThrowBelowAnEntryIsToldAndAnswered) {
    const DepthLiftBoundaryCase cases[] = {
        {"registration",
         [](ChildChecks& check) {
             // The device layer is installed only around the channel's construction, where the
             // plug-in registers, and removed right after.
             ThrowingAtRegistration gpu;
             OutputCapture out;
             seam::setGpuApiForTest(&gpu);
             PluginChannel channel;
             seam::setGpuApiForTest(nullptr);
             check(out.hasLine("depth_lift: registration failed: no device layer here"),
                   QStringLiteral("the failed registration is told"));
             // The host goes on without the plug-in: nothing answers on its channel.
             const MethodReply reply = channel.call("LoadEngine");
             // Registration failed before the plug-in set a handler, so the call comes back not
             // implemented.
             check(reply.kind == MethodReply::Kind::notImplemented,
                   QStringLiteral("no handler on the channel"));
         }},
        {"the engine's load thread",
         [](ChildChecks& check) {
             BreakingModules modules(BreakingModules::Breaks::folderLookup);
             // The layer stays installed for the whole block, so the load thread uses it after the
             // call has answered; the block destroys the channel before the layer is removed.
             seam::setModuleApiForTest(&modules);
             {
                 OutputCapture out;
                 PluginChannel channel;
                 const MethodReply reply = channel.call(
                     "LoadEngine", EncodableValue(args({{"cacheDir", EncodableValue("c")}})));
                 // The answer is success at once because the throw happens later on the load
                 // thread, and LoadEngineFinish is still sent from there.
                 check(reply.kind == MethodReply::Kind::success, QStringLiteral("load started"));
                 check(channel.waitForCalls("LoadEngineFinish", 1),
                       QStringLiteral("the app still hears that the load ended"));
                 check(out.hasLine("depth_lift: LoadEngine failed: the folder lookup broke"),
                       QStringLiteral("the failed load is told"));
             }
             seam::setModuleApiForTest(nullptr);
         }},
        {"the channel's dispatch",
         [](ChildChecks& check) {
             BreakingModules modules(BreakingModules::Breaks::engineUnload);
             seam::setModuleApiForTest(&modules);
             {
                 OutputCapture out;
                 PluginChannel channel;
                 channel.call("LoadEngine",
                              EncodableValue(args({{"cacheDir", EncodableValue("c")}})));
                 check(channel.waitForCalls("LoadEngineFinish", 1), QStringLiteral("loaded"));
                 // The throw comes from inside UnloadEngine's dispatch, so the plug-in's own
                 // handling answers with "failed" and the exception text.
                 const MethodReply reply = channel.call("UnloadEngine");
                 // The plug-in's own answer, not the engine's last-resort one.
                 check(reply.kind == MethodReply::Kind::error && reply.errorCode == "failed" &&
                           reply.errorMessage == "the engine would not unload",
                       QStringLiteral("the caller hears the failure: ") +
                           QString::fromStdString(reply.errorCode));
                 check(out.hasLine("depth_lift: UnloadEngine failed: the engine would not unload"),
                       QStringLiteral("the failed call is told"));
                 // The plug-in still serves its channel.
                 const MethodReply next = channel.call(
                     "Dispose", EncodableValue(args({{"handle", EncodableValue("7")}})));
                 check(next.kind == MethodReply::Kind::success, QStringLiteral("still served"));
             }
             // Removed only after the inner block has destroyed the channel and the capture.
             seam::setModuleApiForTest(nullptr);
         }},
    };
    // Each child builds its own ChildChecks, runs the case body and then calls finish.
    runEachInFreshProcess(cases, [](const DepthLiftBoundaryCase& c) {
        ChildChecks check;
        c.run(check);
        check.finish();
    });
}
