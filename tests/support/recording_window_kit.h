#pragma once

// A window kit that writes down what the app asks of the window: "maximize", "fullscreen",
// "leave" (full screen off) and "restore", each with the time of a virtual clock when one is
// set ("maximize@500"). Everything else does nothing.
#include <string>
#include <vector>

#include "abi/window_kit_api.h"
#include "support/virtual_timers.h"

namespace tavrel::test {

struct RecordingWindowKit {
    static inline std::vector<std::string> calls;
    static inline VirtualTimers* clock = nullptr;

    static void note(const std::string& what) {
        calls.push_back(what + "@" + std::to_string(clock ? clock->now : -1));
    }
    static void ready(TavrelWindowReadyCallback cb, void* ctx) { cb(ctx); }
    static void none2(int32_t, int32_t) {}
    static void none() {}
    static void maximize() { note("maximize"); }
    static void restore() { note("restore"); }
    static bool isMaximized() { return false; }
    static void fullScreen(bool on) { note(on ? "fullscreen" : "leave"); }
    static void resize(int32_t) {}

    static const TavrelWindowKitApi* table() {
        static const TavrelWindowKitApi api{sizeof(TavrelWindowKitApi),
                                            &ready,
                                            &none2,
                                            &none2,
                                            &none,
                                            &none,
                                            &none,
                                            &none,
                                            &maximize,
                                            &restore,
                                            &isMaximized,
                                            &none,
                                            &fullScreen,
                                            &resize,
                                            &none};
        return &api;
    }
};

}  // namespace tavrel::test
