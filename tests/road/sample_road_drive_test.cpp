// The whole road a newcomer takes, on the real Lite host program with its real app library,
// a fresh sample machine and the backend stand-in, driven from outside the program with the
// pointer and the keyboard: search for a sample game and select it, install its 3D
// components, start it in 3D, watch the game's window come (with the mod's files beside it)
// and go when the game ends, and find the game folder exactly as it was before the install.
// A screenshot of each step is written for people to look at (they are not compared).
//
// Click points come from the window's place on the screen and the page's layout, in design
// units scaled to the window; the buttons of the game's status block are found as the solid
// fills of the brand colour in the panel's title line, so their text widths do not matter.

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>
#include <map>

#include "road_fixture.h"
#include "standins/backend/sample_games.h"
#include "standins/backend/sample_machine.h"
#include "ui/widget/units.h"
#include "x_screen.h"

namespace tavrel::test::road {
namespace {

// Every file and folder under a folder: relative name -> SHA-256 of the contents ("/" for a
// folder).
std::map<QString, QByteArray> treeOf(const QString& root) {
    std::map<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(root).relativeFilePath(path);
        if (it.fileInfo().isDir() && !it.fileInfo().isSymLink()) {
            out[name] = "/";
            continue;
        }
        QFile f(path);
        QCryptographicHash h(QCryptographicHash::Sha256);
        if (f.open(QIODevice::ReadOnly)) h.addData(&f);
        out[name] = h.result().toHex();
    }
    return out;
}

std::string listing(const std::map<QString, QByteArray>& tree) {
    std::string text;
    for (const auto& [name, hash] : tree)
        text += name.toStdString() + " " + hash.left(12).toStdString() + "\n";
    return text;
}

// The brand's primary colour of the default theme: the fill of primary buttons and of the
// selected list row.
constexpr QRgb kPrimary = 0xFF1A7AFF;

// The Lite page's layout in design units (its window is 1430 × 1300 units, scaled to fit):
// the title bar, then the list column (447 of 1427 flex parts, with the divider) beside the
// game panel.
struct LiteLayout {
    explicit LiteLayout(QRect window)
        : window(window), u(Units::scaledFactor(window.size(), UnitsScope::kLiteDesignSize)) {}
    int px(double units) const { return int(units * u); }
    QPoint at(double xUnits, double yUnits) const {
        return window.topLeft() + QPoint(px(xUnits), px(yUnits));
    }
    static constexpr double kTitleBar = 74;
    // The list column: margins 24 (left, top), the search row 48 high, then 16 to the list
    // whose rows are 60 high and 375 wide.
    static constexpr double kListTop = kTitleBar + 24 + 48 + 16;
    QPoint searchField() const { return at(24 + 60, kTitleBar + 24 + 24); }
    QPoint row(int index) const { return at(24 + 120, kListTop + 60 * index + 30); }
    QRect rowBox(int index) const {
        return QRect(at(24 + 8, kListTop + 60 * index + 8),
                     at(24 + 360, kListTop + 60 * index + 52));
    }
    int panelLeft() const { return window.left() + int(window.width() * 447.0 / 1427.0) + 1; }
    // The panel's title line (content margins 48 and 36; the line at least 66 high): the
    // status block with its buttons sits at its right end.
    QRect titleLine() const {
        const QPoint topLeft(panelLeft() + px(48), window.top() + px(kTitleBar + 36));
        return QRect(topLeft, QPoint(window.right() - px(24), topLeft.y() + px(110)));
    }
    // The status block's buttons, right to left (a solid fill at least 30 units high).
    std::vector<QRect> statusButtons(const QImage& screen) const {
        return XScreen::fillsRightToLeft(screen, titleLine(), kPrimary, px(30));
    }
    // A list row is selected when it is filled with the brand colour.
    bool rowSelected(const QImage& screen, int index) const {
        return !XScreen::fillsRightToLeft(screen, rowBox(index), kPrimary, px(30)).empty();
    }
    QRect window;
    double u;
};

class DrivenRoad : public SampleRoad {
protected:
    void SetUp() override {
        SampleRoad::SetUp();
        if (IsSkipped()) return;
        if (!std::getenv("WINEPREFIX")) GTEST_SKIP() << "no Wine prefix for the sample programs";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "no xdotool to drive the window";
        screen = std::make_unique<XScreen>(display);
    }

    std::string why(const QString& edition) const {
        return "\n--- app day log (tail):\n" + tail(dayLog(edition)) +
               "\n--- backend log (tail):\n" + tail(backendLog(), 15);
    }

    bool modInstalled(const QString& edition, long long gameId) const {
        for (const QStringList& row :
             dbRows(edition, "SELECT \"gameId\", \"modVersion\" FROM \"TavrelGameDao\""))
            if (row.value(0) == QString::number(gameId) && row.value(1) != QStringLiteral("-"))
                return true;
        return false;
    }
    bool logHas(const QString& edition, const QString& text) const {
        return dayLog(edition).contains(text);
    }
    bool sawGameState(const QString& edition, const QString& key, const char* state) const {
        for (const QString& line : dayLog(edition).split(u'\n'))
            if (line.contains(QStringLiteral("onGameStatus ") + key + u' ') &&
                line.contains(u' ' + QLatin1String(state) + u' '))
                return true;
        return false;
    }

    std::unique_ptr<XScreen> screen;
};

TEST_F(DrivenRoad, LiteSearchInstallStartIn3DAndTheGameFolderEndsAsBefore) {
    const standin::SampleGame& game = standin::sampleGames().front();
    ASSERT_EQ(game.platform, standin::SamplePlatform::steam);
    const QString key = QStringLiteral("steam_") + QString::fromStdString(game.platformId);
    const QString exeTitle = QString::fromStdString(game.exeName).chopped(4);
    const QString lite = QStringLiteral("lite");

    makeSampleMachine();
    const QString folder = QString::fromStdString(
        standin::nativeOnSampleMachine(machine().toStdString(), game.installFolder));
    ASSERT_TRUE(QFileInfo(folder + u'/' + QString::fromStdString(game.exeName)).isFile())
        << folder.toStdString();
    const auto before = treeOf(folder);
    startBackend();
    // The game ends by itself after a few seconds.
    QProcess* app = start(lite, lite, {QStringLiteral("TAVREL_SAMPLE_GAME_SECONDS=6")});
    ASSERT_TRUE(app->waitForStarted(10000));

    // 1. The window shows the games found, the first of them selected, with its install
    //    button: start-up is over.
    QRect window;
    QImage shot;
    const bool shown = waitFor(
        [&] {
            if (app->state() != QProcess::Running) return true;
            window = screen->largestWindowOf(app->processId());
            if (window.isEmpty() || !logHas(lite, QStringLiteral("_buildGameListWidget size 6")))
                return false;
            shot = screen->grab();
            return LiteLayout(window).rowSelected(shot, 0) &&
                   !LiteLayout(window).statusButtons(shot).empty();
        },
        90000);
    screenshot(QStringLiteral("road_lite_1_games_found.png"));
    ASSERT_TRUE(shown && app->state() == QProcess::Running)
        << "the Lite window never showed the six games with an install button; window "
        << window.width() << "x" << window.height() << why(lite);
    const LiteLayout page(window);

    // 2. Selecting another game moves the selection; the search then finds the Steam game
    //    by its name, alone in the list, and a click selects it.
    ASSERT_TRUE(screen->click(page.row(1)));
    ASSERT_TRUE(waitFor(
        [&] {
            shot = screen->grab();
            return page.rowSelected(shot, 1) && !page.rowSelected(shot, 0);
        },
        30000))
        << "a click on the second row did not select it" << why(lite);
    ASSERT_TRUE(screen->click(page.searchField()));
    screen->type(QStringLiteral("skyward"));
    ASSERT_TRUE(waitFor(
        [&] {
            shot = screen->grab();
            // The search hid the selected game: nothing is selected, one row is left.
            return !page.rowSelected(shot, 0) && !page.rowSelected(shot, 1);
        },
        30000))
        << "the search left a selected row" << why(lite);
    ASSERT_TRUE(screen->click(page.row(0)));
    std::vector<QRect> buttons;
    ASSERT_TRUE(waitFor(
        [&] {
            shot = screen->grab();
            buttons = page.statusButtons(shot);
            return page.rowSelected(shot, 0) && !buttons.empty();
        },
        30000))
        << "the found game was not selected" << why(lite);
    screenshot(QStringLiteral("road_lite_2_game_selected.png"));

    // 3. Install: the rightmost button of the status block, the only one before the mod is
    //    there. The mod is recorded as installed; the status block then offers the launch
    //    button at another place.
    const QRect install = buttons.front();
    ASSERT_TRUE(screen->click(install.center()));
    screenshot(QStringLiteral("road_lite_3_install_clicked.png"));
    const bool ready = waitFor(
        [&] {
            if (!modInstalled(lite, game.catalogueId)) return false;
            shot = screen->grab();
            buttons = page.statusButtons(shot);
            return !buttons.empty() && !buttons.front().intersects(install);
        },
        90000);
    screenshot(QStringLiteral("road_lite_4_3d_ready.png"));
    ASSERT_TRUE(ready) << "the mod never showed as installed" << why(lite);
    EXPECT_EQ(treeOf(folder), before) << "installing placed something in the game folder";

    // 4. Launch: the game runs in 3D, with the mod's files in its folder.
    ASSERT_TRUE(screen->click(buttons.front().center()));
    bool modPlaced = false;
    const bool running = waitFor(
        [&] {
            if (screen->windowsNamed(exeTitle).isEmpty()) return false;
            modPlaced = modPlaced || QFileInfo::exists(folder + QStringLiteral("/dxgi.dll"));
            return modPlaced;
        },
        120000);
    screenshot(QStringLiteral("road_lite_5_game_running_in_3d.png"));
    ASSERT_TRUE(running) << "the game's window never came with the mod beside it" << why(lite);
    EXPECT_TRUE(sawGameState(lite, key, "GameState.gameRunning") ||
                waitFor([&] { return sawGameState(lite, key, "GameState.gameRunning"); }, 60000))
        << "the monitor never reported the game running" << why(lite);

    // 5. The game ends by itself; the app takes the mod's files away again.
    ASSERT_TRUE(waitFor([&] { return screen->windowsNamed(exeTitle).isEmpty(); }, 60000))
        << "the game's window stayed" << why(lite);
    ASSERT_TRUE(waitFor([&] { return sawGameState(lite, key, "GameState.gameExited"); }, 60000))
        << "the monitor never reported the game's end" << why(lite);
    const bool asBefore = waitFor([&] { return treeOf(folder) == before; }, 60000);
    screenshot(QStringLiteral("road_lite_6_game_exited.png"));
    ASSERT_TRUE(asBefore) << "the game folder is not as it was:\n"
                          << listing(treeOf(folder)) << "before:\n"
                          << listing(before) << why(lite);
    EXPECT_EQ(app->state(), QProcess::Running) << why(lite);
    EXPECT_FALSE(backendLog().contains(QStringLiteral("-> 404"))) << backendLog().toStdString();
}

}  // namespace
}  // namespace tavrel::test::road
