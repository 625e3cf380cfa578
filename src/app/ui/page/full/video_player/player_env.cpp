/*
 * Supplies the process's standard PlayerEnv and keeps the set in use in one slot. current() fills
 * that slot on first use, and tests can replace or clear it. Each window function prefers the
 * app's window kit; otherwise it acts on the window of the widget given to setFallbackWindow, and
 * it does nothing if neither exists. playerDelay and exitVideoPlayer are built on the current set
 * and on KitTimers.
 */
#include "ui/page/full/video_player/player_env.h"

#include <QCoreApplication>
#include <QDateTime>

#include "manager/media/image_transpose.h"
#include "manager/media/player_manager.h"
#include "ui/router/tavrel_router.h"
#include "ui/widget/kit_timers.h"
#include "ui/window_kit_access.h"
#include "utils/async/async.h"
#include "utils/async/completer.h"
#include "utils/windows_api.h"

namespace tavrel {

namespace {

QPointer<QWidget>& fallbackWindow() {
    // A QPointer, so a destroyed fallback widget reads as null rather than dangling.
    static QPointer<QWidget> w;
    return w;
}

QWidget* windowOf() {
    QWidget* w = fallbackWindow();
    return w ? w->window() : nullptr;
}

struct Slot {
    std::optional<PlayerEnv> env;
};

Slot& slot() {
    static auto* s = new Slot();  // never destroyed
    return *s;
}

}  // namespace

PlayerEnv PlayerEnv::standard() {
    PlayerEnv env;
    env.player = [] { return &PlayerManager::getInstance().player(); };
    // A millisecond clock times 1000, so these microsecond values are always multiples of 1000.
    env.nowMicros = [] { return QDateTime::currentMSecsSinceEpoch() * 1000; };
    env.report = [](const VideoPlayCompleteEvent& event) {
        fireAndForget(ReportManager::getInstance().reportEvent(
                          QStringLiteral("video_play_complete"), event.toMap()),
                      QStringLiteral("VideoPage"));
    };
    env.loadEngine = [](QString folder) { return ImageTranspose::loadEngine(std::move(folder)); };
    env.programDataPath = [] { return WindowsAPI::getProgramDataPath(); };
    env.popRoute = [] { TavrelRouterConfig::getConfig().pop(); };
    env.maximize = [] {
        if (const auto* kit = appWindowKit())
            kit->maximize();
        else if (QWidget* w = windowOf())
            w->showMaximized();
    };
    env.setFullScreen = [](bool on) {
        if (const auto* kit = appWindowKit())
            kit->setFullScreen(on);
        else if (QWidget* w = windowOf())
            on ? w->showFullScreen() : w->showMaximized();
    };
    env.restore = [] {
        if (const auto* kit = appWindowKit())
            kit->restore();
        else if (QWidget* w = windowOf())
            w->showNormal();
    };
    return env;
}

PlayerEnv& PlayerEnv::current() {
    auto& s = slot();
    // Filled lazily: after resetForTesting, the next call builds the standard set again.
    if (!s.env) s.env = standard();
    return *s.env;
}

void PlayerEnv::setForTesting(PlayerEnv env) { slot().env = std::move(env); }
void PlayerEnv::resetForTesting() { slot().env.reset(); }
void PlayerEnv::setFallbackWindow(QWidget* widget) { fallbackWindow() = widget; }

QCoro::Task<> playerDelay(int ms) {
    auto done = Completer<bool>::make();
    // The timer is parented to the application object, so it fires whichever widget awaits it.
    KitTimers::singleShot(ms, QCoreApplication::instance(), [done] { done->complete(true); });
    co_await *done;
}

void exitVideoPlayer() {
    // Copies: popping the route destroys the page that called this.
    const PlayerEnv env = PlayerEnv::current();
    if (env.popRoute) env.popRoute();
    if (env.setFullScreen) env.setFullScreen(false);
    auto restore = env.restore;
    // Only the restore function is captured, not the page, so it can run after the route and page
    // are gone.
    KitTimers::singleShot(100, QCoreApplication::instance(), [restore] {
        if (restore) restore();
    });
}

}  // namespace tavrel
