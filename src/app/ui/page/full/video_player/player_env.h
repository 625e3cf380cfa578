#pragma once

// What the full-screen player reaches outside itself: the shared player, the wall clock,
// usage reports, the engine load, the common data folder, the route and the window. The
// standard set is the process's own; tests put in theirs.
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "manager/report/report_manager.h"

namespace tavrel {

class IPlayer;

struct PlayerEnv {
    std::function<IPlayer*()> player;
    // Microseconds since the epoch.
    std::function<std::int64_t()> nowMicros;
    // Sent without waiting.
    std::function<void(const VideoPlayCompleteEvent&)> report;
    std::function<QCoro::Task<bool>(QString cacheDir)> loadEngine;
    std::function<QString()> programDataPath;
    std::function<void()> popRoute;
    // The window kit's operations (the widget's own window when there is no kit).
    std::function<void()> maximize;
    std::function<void(bool on)> setFullScreen;
    std::function<void()> restore;

    // The one in use: the standard set unless a test set its own.
    static PlayerEnv& current();
    static PlayerEnv standard();
    static void setForTesting(PlayerEnv env);
    static void resetForTesting();
    // The window the fallbacks act on when there is no window kit.
    static void setFallbackWindow(QWidget* widget);
};

// A delay on the kit's timers (injectable), completing on the event loop.
QCoro::Task<> playerDelay(int ms);

// The exit control's steps: pop the player's route, leave full screen, and 100 ms later
// restore the window from its maximised state (also when the page is gone by then).
void exitVideoPlayer();

}  // namespace tavrel
