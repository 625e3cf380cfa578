// The product's core path on one machine: the managers start as the app starts them, the
// catalogue comes from an HTTPS backend, a Steam game's mod and config file are installed,
// the game is launched in 3D through the shell, the real game-process monitor sees it run
// and end, and the game folder is as it was.
#include "mod_launch_fixture.h"
#include "support/budget.h"

namespace tavrel::test {
namespace {

TEST_F(ModLaunchEndToEnd, InstallLaunchIn3DAndExitLeaveTheGameFolderAsItWas) {
    LogCapture log;
    const Tree gameBefore = treeOf(game);
    const Tree machineBefore = outsideTheApp();

    startManagers();
    ASSERT_TRUE(repo->modList.value()) << "no catalogue";
    ASSERT_EQ(repo->installed3DGames.value()->size(), 0u);

    ASSERT_EQ(runTask(repo->installMod(1, true), 60'000), ModResultEnum::success);
    EXPECT_EQ(treeOf(game), gameBefore);  // installing places nothing in the game folder
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, QStringLiteral("game_mod_install_complete"));
    EXPECT_EQ(reports[0].second["install_result"], "Success");

    const auto vo = shownGame();
    ASSERT_TRUE(vo);
    EXPECT_EQ(vo->tavrelState, TavrelState::tavrelInstalled);
    EXPECT_EQ(vo->preferMode, PreferMode::mode3D);
    GameVO launch = *vo;
    // Steam's library gives no executable name; the launcher's game is known by this one.
    ASSERT_FALSE(launch.exeBaseName);
    launch.exeBaseName = QStringLiteral("game.exe");

    const StartGameResult started = runTask(gaming->startGame(launch), 60'000);
    ASSERT_TRUE(started.launched);
    ASSERT_FALSE(started.error);
    auto sawState = [&](const char* state) {
        for (const auto& m : log.messages(QStringLiteral("DEBUG"), QStringLiteral("GamingManager")))
            if (m.startsWith(QStringLiteral("onGameStatus steam_101 ")) &&
                m.endsWith(QLatin1String(state)))
                return true;
        return false;
    };
    ASSERT_TRUE(spinUntil([&] { return sawState("GameState.gameRunning"); }, 30'000));

    // While the game runs, the files are the mod's and the config is the catalogue's.
    EXPECT_EQ(readNative(game + "/dxgi.dll"), "MOD-DXGI");
    EXPECT_EQ(readNative(game + "/reshade-shaders/a.fx"), "shader a");
    EXPECT_EQ(readNative(game + "/addon/x.addon"), "addon x");
    EXPECT_EQ(readNative(game + "/addon/own.addon"), "own addon");
    EXPECT_EQ(readNative(userConfig), "CATALOGUE SETTINGS");

    // The game ends; its exit takes the mod out.
    ::kill(static_cast<pid_t>(shell.game.processId()), SIGTERM);
    ASSERT_TRUE(shell.game.waitForFinished(tavrel::test::budgetMs(10'000)));
    ASSERT_TRUE(spinUntil([&] { return sawState("GameState.gameExited"); }, 30'000));
    ASSERT_TRUE(spinUntil(
        [&] {
            try {
                return treeOf(game) == gameBefore;
            } catch (const std::exception&) {
                return false;
            }
        },
        30'000));
    EXPECT_TRUE(gaming->runningGames.empty());

    // Outside the app's own data only the config destination changed, and the user's own
    // file is kept in the app's data.
    Tree expected = machineBefore;
    const std::string configRel = fs::relative(userConfig, machine.root()).generic_string();
    expected[configRel] = "file:CATALOGUE SETTINGS";
    EXPECT_EQ(changedNames(outsideTheApp(), expected), std::vector<std::string>{});
    bool backedUp = false;
    for (const auto& [name, what] : treeOf(ownData()))
        if (what == "file:USER SETTINGS" && name.find("config_backup") != std::string::npos)
            backedUp = true;
    EXPECT_TRUE(backedUp);

    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].first, QStringLiteral("game_launch"));
    EXPECT_EQ(reports[1].second["display_mode"], "3D");
    EXPECT_EQ(reports[1].second["game_category"], "Modded");
}

}  // namespace
}  // namespace tavrel::test
