// The application's state from the window system: a minimised window sends the application
// to the background (hidden, then paused), which pauses a playing video; restoring it
// resumes nothing.
#include "ui/app_lifecycle_bridge.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "kestrune/video.h"
#include "manager/auto_task/app_lifecycle.h"
#include "support/fake_player.h"
#include "support/qt_test_util.h"

using namespace tavrel;
using tavrel::test::FakePlayer;

// Minimising must report hidden and then paused, and send exactly one pause command to the playing
// video. Restoring must leave the last state as neither of those, and send nothing more.
TEST(AppLifecycleBridge, AMinimisedWindowGoesToTheBackgroundAndPausesTheVideo) {
    QWidget window;
    window.resize(320, 200);
    window.show();
    std::vector<AppLifecycleState> seen;
    // The listener is registered before feedAppLifecycle runs, so every state the feed reports
    // lands in seen.
    auto heard = AppLifecycleFeed::instance().listen(
        [&](AppLifecycleState state) { seen.push_back(state); });
    feedAppLifecycle();

    FakePlayer player;
    VideoController controller(&player, {});
    VideoState state(&controller, std::make_shared<Observable<VideoViewParameters>>(), false, true,
                     nullptr);
    // The controller's setup must finish before the player's state is changed; spinUntil gives up
    // after 5000 and the test stops there.
    ASSERT_TRUE(tavrel::test::spinUntil([&] { return player.videoOutputWaitCompleted(); }, 5000));
    player._state.playing.set(true);
    // Only a playing video gets a pause. Clearing sent and seen leaves only what the minimise
    // below causes.
    player.sent.clear();
    seen.clear();

    window.setWindowState(Qt::WindowMinimized);
    EXPECT_EQ(seen, (std::vector<AppLifecycleState>{AppLifecycleState::hidden,
                                                    AppLifecycleState::paused}));
    EXPECT_EQ(player.sent, (std::vector<std::string>{"command cycle pause"}));

    // The video is now not playing, so any command sent on restore would show up as a second entry
    // in sent.
    player._state.playing.set(false);
    window.setWindowState(Qt::WindowNoState);
    ASSERT_FALSE(seen.empty());
    EXPECT_NE(seen.back(), AppLifecycleState::paused);
    EXPECT_NE(seen.back(), AppLifecycleState::hidden);
    EXPECT_EQ(player.sent.size(), 1u) << "coming back resumes nothing";
    player.runCleanUps();
}
