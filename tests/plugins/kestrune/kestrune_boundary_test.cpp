// What the video output stand-in's C boundaries do when its player core throws: the channel's
// dispatch answers the call's failure itself, the render thread ends its output's rendering,
// and the player table's entry returns; each tells why, and the process goes on. Each case
// runs in a fresh process with a core that throws in one chosen call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "abi/player_table.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "plugins/channel_fixture.h"
#include "standins/kestrune/kestrune_plugin.h"
#include "support/fresh_process.h"
#include "support/qt_test_util.h"

using namespace tavrel;
using namespace tavrel::test;
using engine::EncodableMap;

namespace {

struct Answer {
    std::optional<std::string> code, message;
};

struct KestruneBoundaryCase {
    const char* name;
    const char* throwingCall;
    // After a "VideoOutputManager.Create" of a registered player has been answered.
    std::function<void(const Answer&, const TavrelPlayerTable&, OutputCapture&, ChildChecks&)> then;
};

}  // namespace

TEST(KestruneBoundaries, ACoreThatThrowsIsToldAndAnswered) {
    const KestruneBoundaryCase cases[] = {
        {"the channel's dispatch", "createClient",
         [](const Answer& answer, const TavrelPlayerTable&, OutputCapture& out,
            ChildChecks& check) {
             // The stand-in's own answer, not the engine's last-resort one.
             check(answer.code == "failed" && answer.message == "the core's createClient threw",
                   QStringLiteral("the caller hears the failure: ") +
                       QString::fromStdString(answer.code.value_or("<none>")));
             check(out.hasLine(
                       "kestrune: VideoOutputManager.Create failed: the core's createClient threw"),
                   QStringLiteral("the failed call is told"));
         }},
        {"the render thread", "waitEvent",
         [](const Answer& answer, const TavrelPlayerTable&, OutputCapture& out,
            ChildChecks& check) {
             check(answer.code == "success", QStringLiteral("the output is made"));
             check(spinUntil([&] {
                       return out.hasLine(
                           "kestrune: render thread failed: the core's waitEvent threw");
                   }),
                   QStringLiteral("the render thread's failure is told"));
         }},
        {"the player table's entry", "renderFree",
         [](const Answer& answer, const TavrelPlayerTable& table, OutputCapture& out,
            ChildChecks& check) {
             check(answer.code == "success", QStringLiteral("the output is made"));
             table.unregisterPlayer(table.context, 1);
             check(out.hasLine("kestrune: unregisterPlayer failed: the core's renderFree threw"),
                   QStringLiteral("the failed unregistration is told"));
         }},
    };
    runEachInFreshProcess(cases, [](const KestruneBoundaryCase& c) {
        ChildChecks check;
        ::setenv("TAVREL_THROWING_CORE", c.throwingCall, 1);
        OutputCapture out;
        auto engine = std::make_unique<engine::Engine>(64, 64, QString());
        kestrune::KestrunePlugin::AttachToRegistrar(
            engine::PluginRegistrar::fromRef(engine->registrarForPlugin("kestrune")),
            kestrune::PluginOptions{TAVREL_TEST_HELPER_DIR "/libthrowing_player_core.so"});
        const auto* table =
            static_cast<const TavrelPlayerTable*>(engine::functionTable(TAVREL_PLAYER_TABLE_NAME));
        check(table != nullptr, QStringLiteral("the player table is published"));
        if (!table) check.finish();
        static int core;  // what the app hands over as its player core
        check(table->registerPlayer(table->context, 1, &core), QStringLiteral("registered"));

        engine::MethodChannel channel(engine->messenger(), "com.velkorin/kestrune");
        Answer answer;
        channel.invokeMethod("VideoOutputManager.Create",
                             EncodableMap{{"handle", std::string("1")}},
                             std::make_unique<engine::MethodResultFunctions>(
                                 [&answer](const auto&) { answer.code = "success"; },
                                 [&answer](const std::string& code,
                                           const std::optional<std::string>& message, const auto&) {
                                     answer.code = code;
                                     answer.message = message;
                                 },
                                 [&answer] { answer.code = "not implemented"; }));
        check(spinUntil([&] { return answer.code.has_value(); }), QStringLiteral("answered"));
        c.then(answer, *table, out, check);
        engine->shutdown();
        check.finish();
    });
}
