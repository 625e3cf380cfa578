// A tiny app library for the engine's start-up tests. Its entry reports, over the
// "tiny/started" channel, the arguments it got and what a window message probe answered:
// a plug-in registered by the host answers it, so the answer shows the entry ran after
// registration.
#include "engine/engine.h"
#include "engine/method_channel.h"

using namespace tavrel::engine;

extern "C" TAVREL_ENGINE_EXPORT_SYMBOL void tavrel_app_main(int argc, const char* const* argv) {
    Engine* engine = currentEngine();
    if (!engine) return;
    EncodableList args;
    for (int i = 0; i < argc; ++i) args.emplace_back(std::string(argv[i]));
    auto probe = engine->handleTopLevelWindowProc(nullptr, 0x8001, 0, 0);
    EncodableMap report{{EncodableValue("args"), EncodableValue(args)},
                        {EncodableValue("argvEndsWithNull"), EncodableValue(argv[argc] == nullptr)},
                        {EncodableValue("probe"), EncodableValue(int64_t(probe.value_or(-1)))}};
    MethodChannel(engine->messenger(), "tiny/started").invokeMethod("started", report);
}

extern "C" TAVREL_ENGINE_EXPORT_SYMBOL void other_entry(int, const char* const*) {}
