#include "ui/page/game/game_actions.h"

#include <gtest/gtest.h>

#include <vector>

#include "../../../app/manager/gaming/fake_ravost.h"
#include "../../kit/kit_fixture.h"
#include "game_actions_test_peer.h"
#include "manager/auto_task/windows_auto_task.h"
#include "manager/business/environment.h"
#include "manager/database/sp.h"
#include "manager/gaming/gaming_manager.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "manager/ota/tavrel_ota.h"
#include "support/qt_test_util.h"

using namespace tavrel;
using tavrel::test::runTask;

namespace {

// Real managers without their start-up: no database, no backend. An action that reached
// the repository's file or database work would fail here at once, so an answer without a
// call is seen as such.
class GameActionsTest : public ::testing::Test {
protected:
    // The managers read the edition when they are made.
    struct Edition {
        Edition() { test::useEdition(false); }
    } edition;
    SpUtil sp;
    Windows3DModRepo modRepo{Windows3DModRepo::Deps{}};
    LocalAppsRepo localApps{LocalAppsRepo::Deps{}};
    std::vector<QString> launched;
    GamingManager gaming{GamingManager::Deps{&modRepo,
                                             [this](QString cmd) -> QCoro::Task<bool> {
                                                 launched.push_back(cmd);
                                                 co_return true;
                                             },
                                             [](QString, nlohmann::ordered_json) {}}};
    test::FakeRavost monitor;
    test::InstalledPlatform installedMonitor{&monitor};
    TavrelOta ota{TavrelOta::Deps{nullptr, nullptr, &sp, nullptr, &Environment::getInstance(), {}}};
    WindowsAutoTask autoTask{WindowsAutoTask::Deps{}};
    GameActions actions{GameManagers{modRepo, localApps, gaming, ota, autoTask}};
};

TEST_F(GameActionsTest, DeleteOutsideAnInstalledModAnswersFalseWithoutTheRepository) {
    for (TavrelState state :
         {TavrelState::appNotInstall, TavrelState::tavrelNotInstall, TavrelState::tavrelInstalling,
          TavrelState::tavrelReinstalling, TavrelState::tavrelUpdating}) {
        GameVO game;
        game.gameId = 7;
        game.tavrelState = state;
        const std::optional<bool> result = runTask(actions.deleteModForGame(game));
        ASSERT_TRUE(result.has_value());
        EXPECT_FALSE(*result) << static_cast<int>(state);
        EXPECT_FALSE(actions.isBusy(7));
    }
}

TEST_F(GameActionsTest, StartWithoutALaunchCommandReachesNoManager) {
    GameVO game;
    game.gameId = 7;
    game.tavrelState = TavrelState::tavrelInstalled;
    EXPECT_FALSE(runTask(GameActionsTestPeer(actions)._startGame(game)));
    game.launchCmd = QString();
    EXPECT_FALSE(runTask(GameActionsTestPeer(actions)._startGame(game)));
    EXPECT_TRUE(launched.empty());
    EXPECT_TRUE(gaming.runningGames.empty());
}

// Quick presses on "Launch Game" start the game once: presses while its launch is starting
// (the monitor's registration, the shell, until the monitor tells of the game) are ignored.
TEST_F(GameActionsTest, PressesWhileALaunchIsStartingStartNoOther) {
    GameVO game;
    game.gameId = -1;  // a game the catalogue lacks
    game.isSupport = false;
    game.platform = GamePlatformType::steam;
    game.platformGameId = QStringLiteral("570");
    game.launchCmd = QStringLiteral("steam://rungameid/570");
    game.tavrelState = TavrelState::tavrelNotInstall;
    GameVO other = game;
    other.platformGameId = QStringLiteral("10");
    other.launchCmd = QStringLiteral("steam://rungameid/10");

    monitor.hold = std::make_shared<SharedCompletion>();
    std::optional<bool> first;
    auto press = [&]() -> QCoro::Task<> {
        first = co_await GameActionsTestPeer(actions)._startGame(game);
    };
    auto pressing = press();
    EXPECT_FALSE(
        runTask(GameActionsTestPeer(actions)._startGame(game)));  // while the monitor registers it
    monitor.hold->complete();
    monitor.hold.reset();
    ASSERT_TRUE(test::spinUntil([&] { return first.has_value(); }));
    EXPECT_TRUE(*first);
    EXPECT_FALSE(
        runTask(GameActionsTestPeer(actions)._startGame(game)));  // launched, the game not seen yet
    EXPECT_TRUE(
        runTask(GameActionsTestPeer(actions)._startGame(other)));  // another game is not held up
    EXPECT_EQ(launched, (std::vector<QString>{*game.launchCmd, *other.launchCmd}));
}

}  // namespace
