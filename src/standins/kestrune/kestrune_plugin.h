#pragma once

// The video output plug-in stand-in on the channel "com.velkorin/kestrune": one output per
// registered player, rendered by the player core's software renderer on a thread of its
// own into a pixel-buffer texture, at the output's size, through the frame filter.
#include <memory>

#include "abi/player_table.h"
#include "engine/engine.h"

#if defined(_WIN32)
#define KESTRUNE_EXPORT __declspec(dllexport)
#else
#define KESTRUNE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" KESTRUNE_EXPORT void KestrunePluginCApiRegisterWithRegistrar(
    TavrelPluginRegistrarRef registrar);

namespace tavrel::kestrune {

struct PluginOptions {
    // The player core's library (its soname here).
    const char* coreLibrary = "libmpv.so.2";
};

class KestrunePlugin final : public engine::Plugin {
public:
    static KESTRUNE_EXPORT void AttachToRegistrar(engine::PluginRegistrar* registrar,
                                                  PluginOptions options = {});

    KestrunePlugin(engine::PluginRegistrar* registrar, PluginOptions options);
    // Every output: render thread joined, render context freed, texture unregistered; the
    // player table withdrawn.
    ~KestrunePlugin() override;

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};

}  // namespace tavrel::kestrune
