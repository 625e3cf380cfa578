// A sample Steam game of the sample machine under Wine, started the way the app starts it
// (the shell's "open" of its launch URI, which runs the launcher the machine registers for
// steam://), seen by the game-process monitor stand-in on its channels: running, then
// exited. The app registers a Steam game without an executable name (Steam's library gives
// none), so the monitor has to know the game by its install folder.

#include <QString>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "engine/binary_messenger.h"
#include "manager/gaming/ravost.h"
#include "platform/linux/machine.h"
#include "road_fixture.h"
#include "standins/backend/sample_games.h"
#include "standins/ravost/ravost_plugin.h"
#include "support/qt_test_util.h"
#include "ui/channel/method_channel_ravost.h"
#include "utils/windows_api.h"

namespace tavrel::test::road {
namespace {

class SampleGameUnderWine : public SampleRoad {};

TEST_F(SampleGameUnderWine, MonitorSeesTheSteamGameRunningThenExited) {
    if (!std::getenv("WINEPREFIX")) GTEST_SKIP() << "no Wine prefix for the sample programs";
    makeSampleMachine();
    platform::linuxdev::ScopedMachineRoot scope(machine().toStdString());
    // The game's window goes to the fixture's X server; it runs for a few seconds.
    ::setenv("DISPLAY", display.toUtf8().constData(), 1);
    ::setenv("TAVREL_SAMPLE_GAME_SECONDS", "4", 1);

    const standin::SampleGame& game = standin::sampleGames().front();
    ASSERT_EQ(game.platform, standin::SamplePlatform::steam);
    const QString key = QStringLiteral("steam_") + QString::fromStdString(game.platformId);

    engine::Messenger messenger;
    {
        ravost::RavostPlugin monitor(
            messenger.platformEnd(),
            ravost::MonitorOptions{
                std::chrono::milliseconds(100), std::chrono::seconds(90), {}, nullptr, {}});
        MethodChannelRavost channel(messenger.appEnd());
        std::vector<GameState> states;
        auto sub = channel.onAllGameStatusStream().listen(
            {[&](const GameStatusEvent& e) {
                 for (const auto& [k, status] : e)
                     if (k == key) states.push_back(status.state);
             },
             [](const QString& error) { ADD_FAILURE() << error.toStdString(); }});

        // As the gaming manager registers and launches a scanned Steam game.
        ASSERT_FALSE(runTask(channel.addGame(1, key, QString())).has_value());
        ASSERT_TRUE(runTask(WindowsAPI::launchApp(QStringLiteral("steam://rungameid/") +
                                                  QString::fromStdString(game.platformId))));
        const auto has = [&](GameState s) {
            return std::find(states.begin(), states.end(), s) != states.end();
        };
        EXPECT_TRUE(spinUntil(
            [&] { return has(GameState::gameRunning) || has(GameState::notStarted); }, 120000));
        EXPECT_TRUE(has(GameState::gameRunning)) << "the monitor never saw the game run";
        EXPECT_TRUE(spinUntil(
            [&] { return has(GameState::gameExited) || has(GameState::notStarted); }, 60000));
        EXPECT_TRUE(has(GameState::gameExited));
        EXPECT_FALSE(has(GameState::notStarted));
    }
    messenger.shutdown();
}

}  // namespace
}  // namespace tavrel::test::road
