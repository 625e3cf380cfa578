/*
 * Tests engine start-up end to end. The tiny app library is loaded from the build folder, and its
 * entry must run after the host's synchronous plug-in registration. Load failures must leave no
 * engine and explain why on stderr, and default project paths must resolve. Window messages go to
 * plug-in delegates, and shutdown must destroy plug-ins while the engine's threads still run.
 * currentEngine() is global state that is checked both while a controller lives and after an
 * engine is gone.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <future>
#include <thread>

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "engine/view_controller.h"
#include "support/qt_test_util.h"

using namespace tavrel::engine;
using tavrel::test::spinUntil;

namespace {

// The tiny app library built next to the tests; every testProject call points at it.
const std::u16string testAppLibrary =
    QStringLiteral(TAVREL_BINARY_DIR "/engine_test_app/data/app.so").toStdU16String();

// An empty entry keeps the default entry point, which is tavrel_app_main in the tiny app; a name
// selects another exported symbol.
EngineProject testProject(std::vector<std::string> args, std::string entry = {}) {
    EngineProject p;
    p.appLibraryPath = testAppLibrary;
    p.entrypoint = std::move(entry);
    p.entrypointArguments = std::move(args);
    return p;
}

// Compares the current thread with the QCoreApplication's thread, so it needs an application
// instance to exist.
bool onUiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

}  // namespace

TEST(EngineStartupTest, RunsTheAppEntryWithItsArgumentsAfterRegistration) {
    // The empty middle argument checks that an empty string survives as its own list element
    // rather than being dropped.
    ViewController controller(320, 200, testProject({"first", "", "third"}));
    Engine* engine = controller.engine();
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(controller.view(), nullptr);
    EXPECT_EQ(currentEngine(), engine);
    EXPECT_EQ(controller.view()->size(), QSize(320, 200));

    // The host's registration, synchronously after creating the controller.
    auto* registrar = PluginRegistrar::fromRef(engine->registrarForPlugin("ProbePlugin"));
    ASSERT_NE(registrar, nullptr);
    EXPECT_EQ(PluginRegistrar::fromRef(engine->registrarForPlugin("ProbePlugin")), registrar);
    // The tiny app probes message 0x8001 and reports value_or(-1), so it reports 77 only if this
    // delegate was in place when its entry ran; an earlier run would report -1.
    registrar->registerTopLevelWindowProcDelegate(
        [](void*, uint32_t msg, uintptr_t, intptr_t) -> std::optional<intptr_t> {
            if (msg == 0x8001) return 77;
            return std::nullopt;
        });
    std::optional<EncodableMap> report;
    MethodChannel(registrar->messenger(), "tiny/started")
        .setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            if (const auto* m = call.arguments.getIf<EncodableMap>()) report = *m;
            result->success();
        });

    // The report arrives over a channel, so events are pumped for up to 3000 ms until the handler
    // has stored it.
    ASSERT_TRUE(spinUntil([&] { return report.has_value(); }, 3000));
    EXPECT_EQ(*report->find("args"),
              EncodableValue(EncodableList{EncodableValue("first"), EncodableValue(""),
                                           EncodableValue("third")}));
    // The entry reads argv[argc], so the engine must pass a null-terminated argv, as main does.
    EXPECT_EQ(*report->find("argvEndsWithNull"), EncodableValue(true));
    EXPECT_EQ(report->find("probe")->asInt64(), 77)
        << "the entry ran before the plug-in was registered";
}

TEST(EngineStartupTest, MissingLibraryOrEntryLeavesNoEngineAndSaysWhy) {
    struct Case {
        const char* name;
        EngineProject project;
        const char* reason;
    } cases[] = {
        {"no library",
         [] {
             EngineProject p;
             p.appLibraryPath = u"/nonexistent/folder/app.so";
             return p;
         }(),
         "cannot load the app library"},
        {"no entry", testProject({}, "not_there"), "no entry point \"not_there\""},
    };
    for (auto& c : cases) {
        testing::internal::CaptureStderr();
        // Only construction is captured, so the stderr text checked below comes from the failed
        // load or symbol lookup alone.
        ViewController controller(100, 100, c.project);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(controller.engine(), nullptr) << c.name;
        EXPECT_EQ(controller.view(), nullptr) << c.name;
        EXPECT_NE(err.find(c.reason), std::string::npos) << c.name << ": " << err;
    }
    // A named entry other than the default is found.
    ViewController named(100, 100, testProject({}, "other_entry"));
    EXPECT_NE(named.engine(), nullptr);
}

TEST(EngineStartupTest, ProjectPathsResolveAgainstTheExecutableFolder) {
    EngineProject p;
    QString exeDir = QCoreApplication::applicationDirPath();
    // A default-constructed project holds relative paths under data/; resolve prefixes them with
    // the executable folder and returns an absolute path as it is.
    EXPECT_EQ(EngineProject::resolve(p.appLibraryPath), exeDir + QStringLiteral("/data/app.so"));
    EXPECT_EQ(EngineProject::resolve(p.icuDataPath), exeDir + QStringLiteral("/data/icudtl.dat"));
    EXPECT_EQ(EngineProject::resolve(p.assetsPath), exeDir + QStringLiteral("/data/assets"));
    EXPECT_EQ(EngineProject::resolve(u"/abs/x.so"), u"/abs/x.so");
    EXPECT_EQ(monitorDpi(), 96u);
}

// Delegates are asked in registration order and the first non-nullopt answer wins. Message 5 gets
// 1 from the first delegate; message 6 is declined by the first and gets 2 from the second. After
// the first is unregistered by its returned id, message 5 also gets 2.
TEST(EngineStartupTest, WindowProcDelegatesInOrderAndRemovable) {
    Engine engine(10, 10, QString());
    auto* r = PluginRegistrar::fromRef(engine.registrarForPlugin("kit"));
    int first = r->registerTopLevelWindowProcDelegate(
        [](void*, uint32_t m, uintptr_t, intptr_t) -> std::optional<intptr_t> {
            return m == 5 ? std::optional<intptr_t>(1) : std::nullopt;
        });
    r->registerTopLevelWindowProcDelegate(
        [](void*, uint32_t, uintptr_t, intptr_t) -> std::optional<intptr_t> { return 2; });
    EXPECT_EQ(engine.handleTopLevelWindowProc(nullptr, 5, 0, 0), 1);
    EXPECT_EQ(engine.handleTopLevelWindowProc(nullptr, 6, 0, 0), 2);
    r->unregisterTopLevelWindowProcDelegate(first);
    EXPECT_EQ(engine.handleTopLevelWindowProc(nullptr, 5, 0, 0), 2);
    EXPECT_EQ(PluginRegistrar::fromRef(nullptr), nullptr);
}

namespace {

// Behaves like the conversion plug-in: its destructor unregisters its texture and blocks
// the UI thread until the engine has completed the unregistration.
class BlockingPlugin : public Plugin {
public:
    BlockingPlugin(TextureRegistrar* textures, std::atomic<int>* completedOffUi)
        : _textures(textures), _completedOffUi(completedOffUi) {
        _id = _textures->registerTexture(&_texture);
    }
    // This blocks the UI thread for up to 5 s. The count rises only if the completion callback ran
    // in time and off the UI thread, since a callback queued to the UI thread could not run during
    // the wait.
    ~BlockingPlugin() override {
        std::promise<bool> done;
        _textures->unregisterTexture(_id, [&] { done.set_value(!onUiThread()); });
        auto f = done.get_future();
        if (f.wait_for(std::chrono::seconds(5)) == std::future_status::ready && f.get())
            ++*_completedOffUi;
    }

private:
    TextureRegistrar* _textures;
    std::atomic<int>* _completedOffUi;
    TextureVariant _texture{PixelBufferTexture([](size_t, size_t) { return nullptr; })};
    int64_t _id = 0;
};

}  // namespace

// The count of 2 shows that shutdown destroyed both plug-ins while the engine could still finish
// unregistrations off the UI thread. After that, a send to a handler still set on channel c must
// never reach it, and once the engine is destroyed currentEngine() is null again.
TEST(EngineStartupTest, ShutdownDestroysPluginsBeforeStoppingThreadsThenDropsSends) {
    std::atomic<int> completedOffUi{0};
    BinaryMessenger* appEnd = nullptr;
    {
        Engine engine(10, 10, QString());
        auto* r = PluginRegistrar::fromRef(engine.registrarForPlugin("blocking"));
        r->addPlugin(std::make_unique<BlockingPlugin>(r->textureRegistrar(), &completedOffUi));
        r->addPlugin(std::make_unique<BlockingPlugin>(r->textureRegistrar(), &completedOffUi));
        int handled = 0;
        r->messenger()->setMessageHandler("c", [&](const ByteBuffer&, BinaryReply reply) {
            ++handled;
            reply(ByteBuffer());
        });
        appEnd = engine.messenger();
        engine.shutdown();
        EXPECT_EQ(completedOffUi.load(), 2);
        // The thread is joined before draining, so any delivery it had posted would already be
        // queued and would run in drainEvents.
        std::thread([&] { appEnd->send("c", ByteBuffer{0}); }).join();
        tavrel::test::drainEvents();
        EXPECT_EQ(handled, 0);
    }
    EXPECT_EQ(currentEngine(), nullptr);
}
