// The Lite app ended hard while the game runs in 3D: on the real Lite host program with its
// real app library, a fresh sample machine and the backend stand-in, the sample Steam game is
// installed and started in 3D, the app is killed with SIGKILL while the game runs, and started
// again. The restarted app leaves the running game's folder as placed, and once the game ends
// by itself the folder is exactly as it was before the install.

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>
#include <map>

#include "folder_tree.h"
#include "lite_layout.h"
#include "road_fixture.h"
#include "standins/backend/sample_games.h"
#include "standins/backend/sample_machine.h"
#include "support/budget.h"
#include "ui/widget/units.h"
#include "x_screen.h"

namespace tavrel::test::road {
namespace {

class RestartedRoad : public SampleRoad {
protected:
    void SetUp() override {
        SampleRoad::SetUp();
        if (IsSkipped()) return;
        if (!std::getenv("WINEPREFIX")) GTEST_SKIP() << "no Wine prefix for the sample programs";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "no xdotool to drive the window";
        screen = std::make_unique<XScreen>(display);
    }
    std::string why() const {
        return "\n--- app day log (tail):\n" + tail(dayLog(), 60) + "\n--- backend log (tail):\n" +
               tail(backendLog(), 15);
    }
    bool modInstalled(long long gameId) const {
        for (const QStringList& row :
             dbRows(QStringLiteral("lite"),
                    "SELECT \"gameId\", \"modVersion\" FROM \"TavrelGameDao\""))
            if (row.value(0) == QString::number(gameId) && row.value(1) != QStringLiteral("-"))
                return true;
        return false;
    }
    // The host's largest window once its game list is shown with the first row selected.
    QRect listShown(QProcess* app, const QString& shotName) {
        QRect window;
        const bool shown = waitFor(
            [&] {
                if (app->state() != QProcess::Running) return true;
                window = screen->largestWindowOf(app->processId());
                return !window.isEmpty() &&
                       dayLog().contains(QStringLiteral("_buildGameListWidget size 6")) &&
                       LiteLayout(window).rowSelected(screen->grab(), 0);
            },
            90000);
        screenshot(shotName);
        return shown && app->state() == QProcess::Running ? window : QRect();
    }
    int lines(const QString& text) const { return int(dayLog().count(text)); }
    // A placement record on the machine says the placement is complete.
    bool placementComplete() const {
        QDirIterator it(machine() + QStringLiteral("/drive_c/users"),
                        {QStringLiteral("journal.json")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            if (readAll(it.next()).contains(QStringLiteral("\"state\":\"placed\""))) return true;
        return false;
    }

    const standin::SampleGame& game = standin::sampleGames().front();
    std::unique_ptr<XScreen> screen;
};

TEST_F(RestartedRoad, LiteKilledWhileTheGameRunsIn3DLeavesItsFilesUntilTheGameEnds) {
    ASSERT_EQ(game.platform, standin::SamplePlatform::steam);
    makeSampleMachine();
    const QString folder = QString::fromStdString(
        standin::nativeOnSampleMachine(machine().toStdString(), game.installFolder));
    const auto before = treeOf(folder);
    startBackend();
    // The game runs long enough for the app to be killed and started again meanwhile.
    const QStringList env{QStringLiteral("TAVREL_SAMPLE_GAME_SECONDS=40")};
    QProcess* app = start(QStringLiteral("lite"), QStringLiteral("lite"), env);
    ASSERT_TRUE(app->waitForStarted(10000));
    QRect window = listShown(app, QStringLiteral("restart_1_games_found.png"));
    ASSERT_FALSE(window.isEmpty()) << "the Lite window never showed the games" << why();

    // Find the Steam game, install its 3D components, launch it in 3D.
    // The second game selected first, so that the search's one row shows unselected.
    LiteLayout page(window);
    ASSERT_TRUE(screen->click(page.row(1)));
    ASSERT_TRUE(waitFor([&] { return page.rowSelected(screen->grab(), 1); }, 30000)) << why();
    ASSERT_TRUE(screen->click(page.searchField()));
    screen->type(QStringLiteral("skyward"));
    ASSERT_TRUE(waitFor(
        [&] {
            const QImage shot = screen->grab();
            return !page.rowSelected(shot, 0) && !page.rowSelected(shot, 1);
        },
        30000))
        << why();
    ASSERT_TRUE(screen->click(page.row(0)));
    std::vector<QRect> buttons;
    ASSERT_TRUE(waitFor(
        [&] {
            const QImage shot = screen->grab();
            buttons = page.statusButtons(shot);
            return page.rowSelected(shot, 0) && buttons.size() == 2;
        },
        30000))
        << "the found game was not selected" << why();
    const QRect install = buttons.back();
    ASSERT_TRUE(screen->click(install.center()));
    ASSERT_TRUE(waitFor(
        [&] {
            if (!modInstalled(game.catalogueId)) return false;
            buttons = page.statusButtons(screen->grab());
            return buttons.size() == 2 && buttons.back() != install;
        },
        90000))
        << "the mod never showed as installed" << why();
    const QString title = QString::fromStdString(game.exeName).chopped(4);
    ASSERT_TRUE(screen->click(buttons.back().center()));
    ASSERT_TRUE(waitFor(
        [&] {
            return !screen->windowsNamed(title).isEmpty() &&
                   QFileInfo::exists(folder + QStringLiteral("/dxgi.dll")) &&
                   QFileInfo::exists(folder + QStringLiteral("/modVersion.st"));
        },
        120000))
        << "the game never ran with the mod beside it" << why();
    // Placed, tagged and recorded as complete: what the running game has beside it.
    ASSERT_TRUE(waitFor([&] { return placementComplete(); }, 30000)) << why();
    const auto placed = treeOf(folder);
    screenshot(QStringLiteral("restart_2_game_running_in_3d.png"));

    // The app ends hard (a crash, a logout) while the game runs, and starts again.
    app->kill();  // SIGKILL
    ASSERT_TRUE(app->waitForFinished(tavrel::test::budgetMs(10000)));
    ASSERT_FALSE(screen->windowsNamed(title).isEmpty()) << "the game ended with the app";
    const int waitsBefore = lines(QStringLiteral(" waits, the game runs in "));
    QProcess* again = start(QStringLiteral("lite"), QStringLiteral("lite-again"), env);
    ASSERT_TRUE(again->waitForStarted(10000));
    ASSERT_TRUE(waitFor(
        [&] { return lines(QStringLiteral(" waits, the game runs in ")) > waitsBefore; }, 90000))
        << "the restart's sweep never looked at the running game" << why();
    screenshot(QStringLiteral("restart_3_app_started_again.png"));
    EXPECT_EQ(treeOf(folder), placed) << "the running game's folder changed:\n"
                                      << listing(treeOf(folder)) << why();
    ASSERT_FALSE(screen->windowsNamed(title).isEmpty())
        << "the game ended before its folder could be looked at again" << why();

    // The game ends by itself: its folder comes back exactly as before the install.
    ASSERT_TRUE(waitFor([&] { return screen->windowsNamed(title).isEmpty(); }, 90000))
        << "the game's window stayed" << why();
    const bool asBefore = waitFor([&] { return treeOf(folder) == before; }, 60000);
    screenshot(QStringLiteral("restart_4_game_exited.png"));
    ASSERT_TRUE(asBefore) << "the game folder is not as it was:\n"
                          << listing(treeOf(folder)) << "before:\n"
                          << listing(before) << why();
    EXPECT_EQ(again->state(), QProcess::Running) << why();
}

}  // namespace
}  // namespace tavrel::test::road
