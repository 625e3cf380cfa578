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

#include "folder_tree.h"
#include "lite_layout.h"
#include "road_fixture.h"
#include "standins/backend/sample_games.h"
#include "standins/backend/sample_machine.h"
#include "ui/page/game/game_card.h"
#include "ui/widget/units.h"
#include "x_screen.h"

namespace tavrel::test::road {
namespace {

// The full window's layout in design units (a fixed 0.6 pixels each): the title bar, the tab
// column 358 wide, the content beside it.
struct FullLayout {
    explicit FullLayout(QRect window) : window(window) {}
    static constexpr double u = 0.6;
    int px(double units) const { return int(units * u); }
    QPoint at(double xUnits, double yUnits) const {
        return window.topLeft() + QPoint(px(xUnits), px(yUnits));
    }
    static constexpr double kTitleBar = 74, kTabs = 358;
    QRect content() const { return QRect(at(kTabs, kTitleBar), window.bottomRight()); }
    // The first-start agreement: its two links are lines of text in the brand colour, the
    // lowest two such lines of the window.
    std::vector<QRect> agreementLinks(const QImage& screen) const {
        auto bands = XScreen::bandsTopToBottom(screen, window, kPrimary, 2);
        std::vector<QRect> out;
        for (const QRect& b : bands)
            if (b.height() <= px(40) && b.height() >= px(10)) out.push_back(b);
        return out;
    }
    // A point on the message of a link's row, left of the link: a tap there ticks the box.
    QPoint agreementRowText(QRect link) const {
        return QPoint(link.left() - px(120), link.center().y());
    }
    // Once both boxes are ticked the enter button below them is a solid fill.
    std::vector<QRect> agreementEnter(const QImage& screen, QRect lowestLink) const {
        const QRect below(QPoint(window.left(), lowestLink.bottom() + px(20)),
                          QPoint(window.right(), lowestLink.bottom() + px(200)));
        return XScreen::fillsLeftToRight(screen, below, kPrimary, px(40));
    }
    // The game page's search field: margins 36 and 24 in the content, 48 high.
    QPoint searchField() const { return at(kTabs + 36 + 100, kTitleBar + 24 + 24); }
    // The picture of the only card left: the colourful pixels below the page's header
    // (the search row, the tab chips, the section's title), none of them the brand colour.
    // While more cards show it is wider than one card.
    bool oneCard(QRect box) const {
        return !box.isEmpty() && box.width() <= px(GameCard::kWidth) + 2 &&
               box.height() >= px(GameCard::kImageHeight) / 2;
    }
    QRect onlyCard(const QImage& screen) const {
        const QRect area(at(kTabs, kTitleBar + 24 + 48 + 16 + 48 + 16 + 64), window.bottomRight());
        QRect box;
        for (int y = area.top(); y <= std::min(area.bottom(), screen.height() - 1); ++y)
            for (int x = area.left(); x <= std::min(area.right(), screen.width() - 1); ++x) {
                const QRgb p = screen.pixel(x, y);
                const int hi = std::max({qRed(p), qGreen(p), qBlue(p)});
                const int lo = std::min({qRed(p), qGreen(p), qBlue(p)});
                if (hi - lo > 60 && !XScreen::near(p, kPrimary))
                    box = box.isNull() ? QRect(x, y, 1, 1) : box.united(QRect(x, y, 1, 1));
            }
        return box;
    }
    // The buttons of the game detail page's status block, left to right: launch, then
    // install (or the 3D mode menu once the mod is there).
    std::vector<QRect> statusButtons(const QImage& screen) const {
        return XScreen::fillsLeftToRight(screen, content(), kPrimary, px(30));
    }
    QRect window;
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

    std::string why(const QString& edition) const { return SampleRoad::why(edition, roadHost); }
    // Waits while the road's host runs: a host that ends ends the wait at once.
    bool until(const std::function<bool()>& done, int ms) {
        return whileRunning(roadHost, done, ms);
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

    // The host's largest window once start-up wrote `logLine` and the screen shows what
    // `ready` looks for (a screenshot is written either way); empty when that never came or
    // the host ended.
    QRect windowShowing(QProcess* app, const QString& edition, const QString& logLine,
                        const std::function<bool(QRect, const QImage&)>& ready,
                        const QString& shotName) {
        QRect window;
        const bool shown = whileRunning(
            app,
            [&] {
                window = screen->largestWindowOf(app->processId());
                return !window.isEmpty() && logHas(edition, logLine) &&
                       ready(window, screen->grab());
            },
            90000);
        screenshot(shotName);
        return shown ? window : QRect();
    }

    // A fresh sample machine, the state of the game's folder, the stand-in, and the edition's
    // host on them; the game ends by itself after a few seconds.
    QProcess* startRoad(const QString& edition) {
        makeSampleMachine();
        folder = QString::fromStdString(
            standin::nativeOnSampleMachine(machine().toStdString(), game.installFolder));
        EXPECT_TRUE(QFileInfo(folder + u'/' + QString::fromStdString(game.exeName)).isFile())
            << folder.toStdString();
        before = treeOf(folder);
        startBackend();
        roadHost = start(edition, edition, {QStringLiteral("TAVREL_SAMPLE_GAME_SECONDS=6")});
        EXPECT_TRUE(roadHost->waitForStarted(10000));
        return roadHost;
    }

    // The end of the road, from the tap on the launch button: the game's window comes with
    // the mod's files beside the game, the game ends by itself, the monitor says so, and the
    // app takes the files away until the folder is as it was before the install.
    void launchAndWatchTheGame(const QString& edition, QProcess* app, QPoint launch) {
        const QString key = QStringLiteral("steam_") + QString::fromStdString(game.platformId);
        const QString title = QString::fromStdString(game.exeName).chopped(4);
        const QString shots = QStringLiteral("road_") + edition;
        ASSERT_TRUE(screen->click(launch));
        bool modPlaced = false;
        const bool running = until(
            [&] {
                if (screen->windowsNamed(title).isEmpty()) return false;
                modPlaced = modPlaced || QFileInfo::exists(folder + QStringLiteral("/dxgi.dll"));
                return modPlaced;
            },
            120000);
        screenshot(shots + QStringLiteral("_5_game_running_in_3d.png"));
        ASSERT_TRUE(running) << "the game's window never came with the mod beside it"
                             << why(edition);
        EXPECT_TRUE(
            until([&] { return sawGameState(edition, key, "GameState.gameRunning"); }, 60000))
            << "the monitor never reported the game running" << why(edition);

        ASSERT_TRUE(until([&] { return screen->windowsNamed(title).isEmpty(); }, 60000))
            << "the game's window stayed" << why(edition);
        ASSERT_TRUE(
            until([&] { return sawGameState(edition, key, "GameState.gameExited"); }, 60000))
            << "the monitor never reported the game's end" << why(edition);
        const bool asBefore = until([&] { return treeOf(folder) == before; }, 60000);
        screenshot(shots + QStringLiteral("_6_game_exited.png"));
        ASSERT_TRUE(asBefore) << "the game folder is not as it was:\n"
                              << listing(treeOf(folder)) << "before:\n"
                              << listing(before) << why(edition);
        EXPECT_EQ(app->state(), QProcess::Running) << why(edition);
        EXPECT_FALSE(backendLog().contains(QStringLiteral("-> 404"))) << backendLog().toStdString();
    }

    // The Steam game, in the second Steam library.
    const standin::SampleGame& game = standin::sampleGames().front();
    QString folder;
    std::map<QString, QByteArray> before;
    std::unique_ptr<XScreen> screen;
    QProcess* roadHost = nullptr;
};

TEST_F(DrivenRoad, LiteSearchInstallStartIn3DAndTheGameFolderEndsAsBefore) {
    ASSERT_EQ(game.platform, standin::SamplePlatform::steam);
    const QString lite = QStringLiteral("lite");
    QProcess* app = startRoad(lite);
    ASSERT_FALSE(HasFailure());

    // 1. The window shows the games found, the first of them selected, with its install
    //    button: start-up is over.
    const QRect window = windowShowing(
        app, lite, QStringLiteral("_buildGameListWidget size 6"),
        [](QRect w, const QImage& shot) {
            return LiteLayout(w).rowSelected(shot, 0) &&
                   LiteLayout(w).statusButtons(shot).size() == 2;
        },
        QStringLiteral("road_lite_1_games_found.png"));
    ASSERT_FALSE(window.isEmpty())
        << "the Lite window never showed the six games with an install button" << why(lite);
    QImage shot;
    const LiteLayout page(window);

    // 2. Selecting another game moves the selection; the search then finds the Steam game
    //    by its name, alone in the list, and a click selects it.
    ASSERT_TRUE(screen->click(page.row(1)));
    ASSERT_TRUE(until(
        [&] {
            shot = screen->grab();
            return page.rowSelected(shot, 1) && !page.rowSelected(shot, 0);
        },
        30000))
        << "a click on the second row did not select it" << why(lite);
    ASSERT_TRUE(screen->click(page.searchField()));
    screen->type(QStringLiteral("skyward"));
    ASSERT_TRUE(until(
        [&] {
            shot = screen->grab();
            // The search hid the selected game: nothing is selected, one row is left.
            return !page.rowSelected(shot, 0) && !page.rowSelected(shot, 1);
        },
        30000))
        << "the search left a selected row" << why(lite);
    ASSERT_TRUE(screen->click(page.row(0)));
    std::vector<QRect> buttons;
    ASSERT_TRUE(until(
        [&] {
            shot = screen->grab();
            buttons = page.statusButtons(shot);
            return page.rowSelected(shot, 0) && buttons.size() == 2;
        },
        30000))
        << "the found game was not selected" << why(lite);
    screenshot(QStringLiteral("road_lite_2_game_selected.png"));

    // 3. Install: the status block's only button before the mod is there, at the right end
    //    of the title line. The mod is recorded as installed; the status block then offers
    //    the launch button in its place, beside the "3D Ready" text.
    const QRect install = buttons.back();
    ASSERT_TRUE(screen->click(install.center()));
    screenshot(QStringLiteral("road_lite_3_install_clicked.png"));
    const bool ready = until(
        [&] {
            if (!modInstalled(lite, game.catalogueId)) return false;
            shot = screen->grab();
            buttons = page.statusButtons(shot);
            return buttons.size() == 2 && buttons.back() != install;
        },
        90000);
    screenshot(QStringLiteral("road_lite_4_3d_ready.png"));
    ASSERT_TRUE(ready) << "the mod never showed as installed" << why(lite);
    EXPECT_EQ(treeOf(folder), before) << "installing placed something in the game folder";

    // 4. Launch, and the game's own end.
    launchAndWatchTheGame(lite, app, buttons.back().center());
}

TEST_F(DrivenRoad, FullAgreeSearchOpenInstallStartIn3DAndTheGameFolderEndsAsBefore) {
    ASSERT_EQ(game.platform, standin::SamplePlatform::steam);
    const QString full = QStringLiteral("full");
    QProcess* app = startRoad(full);
    ASSERT_FALSE(HasFailure());

    // 1. The first start asks for the two agreements over the game library.
    std::vector<QRect> links;
    const QRect window = windowShowing(
        app, full, QStringLiteral("searchedModBean "),
        [&links](QRect w, const QImage& shot) {
            links = FullLayout(w).agreementLinks(shot);
            return links.size() >= 2;
        },
        QStringLiteral("road_full_1_agreement.png"));
    ASSERT_FALSE(window.isEmpty()) << "the full window never asked for the agreements" << why(full);
    const FullLayout page(window);

    // 2. Both ticked, the enter button takes them; the library shows.
    for (std::size_t i = links.size() - 2; i < links.size(); ++i)
        ASSERT_TRUE(screen->click(page.agreementRowText(links[i])));
    std::vector<QRect> enter;
    ASSERT_TRUE(until(
        [&] {
            enter = page.agreementEnter(screen->grab(), links.back());
            return enter.size() == 1;
        },
        30000))
        << "ticking both agreements did not enable the enter button" << why(full);
    ASSERT_TRUE(screen->click(enter.front().center()));
    ASSERT_TRUE(until([&] { return page.agreementLinks(screen->grab()).empty(); }, 30000))
        << "the agreements stayed" << why(full);
    screenshot(QStringLiteral("road_full_2_library.png"));

    // 3. The search leaves the Steam game's card alone; a click on it opens its page, with
    //    the launch and the install buttons.
    ASSERT_TRUE(screen->click(page.searchField()));
    screen->type(QStringLiteral("skyward"));
    QRect card;
    ASSERT_TRUE(until(
        [&] {
            card = page.onlyCard(screen->grab());
            return page.oneCard(card);
        },
        30000))
        << "the search did not leave one card; the cards' pictures span " << card.width() << "x"
        << card.height() << why(full);
    screenshot(QStringLiteral("road_full_3_search.png"));
    ASSERT_TRUE(screen->click(card.center()));
    std::vector<QRect> buttons;
    ASSERT_TRUE(until(
        [&] {
            buttons = page.statusButtons(screen->grab());
            return buttons.size() == 2;
        },
        30000))
        << "the game's page did not show its launch and install buttons" << why(full);
    screenshot(QStringLiteral("road_full_4_game_page.png"));

    // 4. Install: the second button. Installed, the second place holds the 3D mode menu.
    const QRect install = buttons.back();
    ASSERT_TRUE(screen->click(install.center()));
    const bool ready = until(
        [&] {
            if (!modInstalled(full, game.catalogueId)) return false;
            buttons = page.statusButtons(screen->grab());
            return buttons.size() == 2 && buttons.back() != install;
        },
        90000);
    screenshot(QStringLiteral("road_full_4b_3d_ready.png"));
    ASSERT_TRUE(ready) << "the mod never showed as installed" << why(full);
    EXPECT_EQ(treeOf(folder), before) << "installing placed something in the game folder";

    // 5. Launch (in 3D, the game's mode by default), and the game's own end.
    launchAndWatchTheGame(full, app, buttons.front().center());
}

}  // namespace
}  // namespace tavrel::test::road
