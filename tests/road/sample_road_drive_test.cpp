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

#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <map>
#include <optional>

#include "folder_tree.h"
#include "full_layout.h"
#include "lite_layout.h"
#include "road_fixture.h"
#include "standins/backend/sample_games.h"
#include "standins/backend/sample_machine.h"
#include "support/budget.h"
#include "ui/page/game/game_card.h"
#include "ui/widget/units.h"
#include "x_screen.h"

namespace tavrel::test::road {
namespace {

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

    // The full window once start-up wrote `logLine` and its first-start agreement shows
    // (its two links found); empty when that never came.
    QRect agreementShowing(QProcess* app, const QString& logLine, const QString& shotName,
                           std::vector<QRect>& links) {
        return windowShowing(
            app, QStringLiteral("full"), logLine,
            [&links](QRect w, const QImage& shot) {
                links = FullLayout(w).agreementLinks(shot);
                return links.size() >= 2;
            },
            shotName);
    }
    // Both agreement rows ticked; the enter button once it fills (none when it never did),
    // and in `shot` the screen that showed it.
    std::optional<QRect> tickBothAgreements(const FullLayout& page, const std::vector<QRect>& links,
                                            QImage& shot) {
        for (std::size_t i = links.size() - 2; i < links.size(); ++i)
            if (!screen->click(page.agreementRowText(links[i]))) return std::nullopt;
        std::vector<QRect> enter;
        const bool enabled = until(
            [&] {
                shot = screen->grab();
                enter = page.agreementEnter(shot, links.back());
                return enter.size() == 1;
            },
            30000);
        if (!enabled) return std::nullopt;
        return enter.front();
    }

    // A fresh sample machine, the state of the game's folder, the stand-in, and the edition's
    // host on them; the game ends by itself after a few seconds.
    // With `agreed`, the full edition's agreement counts as accepted at an earlier start.
    QProcess* startRoad(const QString& edition, const QStringList& backendOptions = {},
                        bool agreed = false) {
        makeSampleMachine();
        folder = QString::fromStdString(
            standin::nativeOnSampleMachine(machine().toStdString(), game.installFolder));
        EXPECT_TRUE(QFileInfo(folder + u'/' + QString::fromStdString(game.exeName)).isFile())
            << folder.toStdString();
        before = treeOf(folder);
        startBackend(backendOptions);
        if (agreed) {
            EXPECT_TRUE(acceptAgreement());
        }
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
    // The network watch waits for the first content: its first answer comes after the list.
    ASSERT_TRUE(until([&] { return logHas(lite, QStringLiteral("checkConnectivity ")); }, 30000))
        << "the network watch never answered" << why(lite);
    {
        const QString log = dayLog(lite);
        EXPECT_LT(log.indexOf(QStringLiteral("_buildGameListWidget size 6")),
                  log.indexOf(QStringLiteral("checkConnectivity ")))
            << "the network watch came before the first content";
    }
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
    const QRect window = agreementShowing(app, QStringLiteral("searchedModBean "),
                                          QStringLiteral("road_full_1_agreement.png"), links);
    ASSERT_FALSE(window.isEmpty()) << "the full window never asked for the agreements" << why(full);
    const FullLayout page(window);

    // 2. Both ticked, the enter button takes them; the library shows.
    QImage shot;
    const std::optional<QRect> enter = tickBothAgreements(page, links, shot);
    ASSERT_TRUE(enter) << "ticking both agreements did not enable the enter button" << why(full);
    ASSERT_TRUE(screen->click(enter->center()));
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

// The first start of the full edition while the stand-in offers a forced update: only the
// agreement shows (a forced update centre over it could not be closed, so the agreement
// could not be reached); once it is accepted, the update centre follows.
TEST_F(DrivenRoad, FullFirstStartWithAForcedUpdateShowsTheAgreementAloneThenTheUpdateCentre) {
    const QString full = QStringLiteral("full");
    QProcess* app = startRoad(full, {QStringLiteral("--offer-update"), QStringLiteral("force")});
    ASSERT_FALSE(HasFailure());
    // The centre's version tag: a lime block, over the dimmed page only when it is on top.
    constexpr QRgb kTagLime = 0xFFD2FF3F;
    const auto centreShown = [](QRect window, const QImage& shot) {
        return XScreen::countOf(shot, window, kTagLime) > 100;
    };

    // 1. The agreement, once the app has heard of the forced update.
    std::vector<QRect> links;
    const QRect window = agreementShowing(app, QStringLiteral("updateOtaInfo status 1"),
                                          QStringLiteral("first_start_1_agreement.png"), links);
    ASSERT_FALSE(window.isEmpty()) << "the agreements or the update offer never came" << why(full);
    const FullLayout page(window);

    // 2. Both boxes ticked: the enter button fills. Events after the offer have been handled
    //    by then, and still only the agreement shows.
    QImage shot;
    const std::optional<QRect> enter = tickBothAgreements(page, links, shot);
    ASSERT_TRUE(enter) << "ticking both agreements did not enable the enter button" << why(full);
    screenshot(QStringLiteral("first_start_2_ticked.png"));
    EXPECT_FALSE(centreShown(window, shot)) << "the update centre showed over the agreement";

    // 3. Entered: the agreement goes and the forced update's centre comes.
    ASSERT_TRUE(screen->click(enter->center()));
    const bool centre = until(
        [&] {
            shot = screen->grab();
            return page.agreementLinks(shot).size() < 2 && centreShown(window, shot);
        },
        30000);
    screenshot(QStringLiteral("first_start_3_update_centre.png"));
    ASSERT_TRUE(centre) << "the update centre did not follow the agreement" << why(full);
}

// The full edition's video library, picked from outside through the file dialog: a named pipe
// called .mp4 is refused at once with the notice and the window answers the next tap; files
// whose names hold characters Windows refuses are imported with their facts and open in the
// player (their files are found, not called deleted).
TEST_F(DrivenRoad, FullVideoLibraryRefusesAPipeAndImportsNamesWindowsRefuses) {
    const QString clips = dir.filePath(QStringLiteral("clips"));
    QProcess make;
    make.start(QStringLiteral(TAVREL_MAKE_CLIPS), {QStringLiteral(TAVREL_FFMPEG), clips});
    ASSERT_TRUE(make.waitForFinished(tavrel::test::budgetMs(60000)) && make.exitCode() == 0)
        << make.readAllStandardError().toStdString();
    const QString full = QStringLiteral("full");
    QProcess* app = startRoad(full, {}, true);
    ASSERT_FALSE(HasFailure());
    const QString videos = machine() + QStringLiteral("/drive_c/users/") +
                           QString::fromStdString(platform::linuxdev::linuxUserName()) +
                           QStringLiteral("/Videos");
    ASSERT_TRUE(QDir().mkpath(videos));
    const QString pipe = videos + QStringLiteral("/pipe.mp4");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QStringList oddNames = {QStringLiteral("a:b?.mp4"), QStringLiteral("back\\slash.mp4")};
    for (const QString& name : oddNames)
        ASSERT_TRUE(QFile::copy(clips + QStringLiteral("/clip.mp4"), videos + u'/' + name));

    const QRect window = windowShowing(
        app, full, QStringLiteral("searchedModBean "), [](QRect, const QImage&) { return true; },
        QStringLiteral("video_1_library.png"));
    ASSERT_FALSE(window.isEmpty()) << "the full window never showed" << why(full);
    const FullLayout page(window);
    // The video tab: below the game group (its title and one tab) and the video group's title;
    // each 68 high, 20 below the title bar.
    ASSERT_TRUE(screen->click(page.at(36 + 100, FullLayout::kTitleBar + 20 + 68 * 3 + 34)));
    // The add control ends the video page's top row, 40 in from the right, 32 down.
    const QPoint add(window.right() - page.px(40 + 24), window.top() + page.px(74 + 32 + 24));
    const auto count = [this](const QString& text) {
        return int(dayLog(QStringLiteral("full")).count(text));
    };

    // A tap on the add control until the file dialog comes (a tap during the picker's guard
    // after the last pick opens nothing); then the path typed and entered.
    const auto pick = [&](const QString& path) {
        const QStringList windowsBefore = screen->windowsOf(app->processId());
        QString dialog;
        const auto dialogShown = [&] {
            for (const QString& w : screen->windowsOf(app->processId()))
                if (!windowsBefore.contains(w)) dialog = w;
            return !dialog.isEmpty();
        };
        const bool opened = until(
            [&] {
                if (dialogShown()) return true;
                screen->click(add);
                return waitFor(dialogShown, 1500);
            },
            30000);
        if (!opened) return false;
        screen->focus(dialog);
        screen->type(path);
        screen->key(QStringLiteral("Return"));
        return until([&] { return !screen->windowsOf(app->processId()).contains(dialog); }, 10000);
    };
    // The notice at the bottom of the window: light text inside its dark box.
    const QRect noticeBand(
        QPoint(window.left() + window.width() / 5, window.bottom() - page.px(80 + 60)),
        QPoint(window.right() - window.width() / 5, window.bottom() - page.px(80)));
    const auto lightInBand = [&] { return XScreen::countLight(screen->grab(), noticeBand, 120); };
    const int lightBefore = lightInBand();

    // 1. The pipe: refused when picked, with the notice, at once.
    ASSERT_TRUE(pick(pipe)) << "the file dialog did not take the pipe's path" << why(full);
    QElapsedTimer sincePick;
    sincePick.start();
    const bool noticed = until([&] { return lightInBand() > lightBefore + 20; }, 10000);
    screenshot(QStringLiteral("video_2_pipe_refused.png"));
    EXPECT_TRUE(noticed) << "no notice after picking the pipe" << why(full);
    EXPECT_LT(sincePick.elapsed(), 5000) << "the notice came late";
    EXPECT_TRUE(
        until([&] { return count(QStringLiteral("pickFiles result pipe.mp4")) > 0; }, 10000))
        << why(full);
    EXPECT_EQ(count(QStringLiteral("addLocalMedia ")), 0) << "the pipe went to the import";

    // 2. Each odd name: picked (the window answered), 2D chosen, imported with its facts, and
    //    a tap on its card opens it.
    for (const QString& name : oddNames) {
        SCOPED_TRACE(name.toStdString());
        const int puts = count(QStringLiteral("put windows3DMedia "));
        const QImage shownBefore = screen->grab();
        ASSERT_TRUE(pick(videos + u'/' + name))
            << "the window no longer opened its file dialog" << why(full);
        // The format panel: its 2D tile left of the middle, below the panel's header.
        const QPoint tile2D(window.center().x() - page.px(20 + 165),
                            window.center().y() + page.px(30));
        ASSERT_TRUE(until(
            [&] {
                const QImage now = screen->grab();
                return now.pixel(tile2D) != shownBefore.pixel(tile2D);
            },
            10000))
            << "no format panel" << why(full);
        ASSERT_TRUE(screen->click(tile2D));
        ASSERT_TRUE(
            until([&] { return count(QStringLiteral("put windows3DMedia ")) > puts; }, 60000))
            << "the video was not stored" << why(full);
    }
    screenshot(QStringLiteral("video_3_imported.png"));
    const QString log = dayLog(full);
    for (const QString& name : oddNames) {
        SCOPED_TRACE(name.toStdString());
        // The picked name whole (its characters kept in the private-use area), its size, its
        // picture size and the format chosen.
        QString kept = name;
        for (QChar& c : kept)
            if (QStringLiteral(":?\\").contains(c)) c = QChar(0xF000 + c.unicode());
        const QString size = QString::number(QFileInfo(videos + u'/' + name).size());
        bool whole = false;
        for (const QString& line : log.split(u'\n')) {
            if (line.contains(QStringLiteral("pickFiles result ")) && line.contains(kept)) {
                EXPECT_TRUE(line.contains(u' ' + size + QStringLiteral(" bytes")))
                    << line.toStdString();
            }
            whole = whole || (line.contains(QStringLiteral("put windows3DMedia ")) &&
                              line.contains(kept) && line.contains(QStringLiteral("is3D:false")) &&
                              line.contains(QStringLiteral("videoSize=160x90")));
        }
        EXPECT_TRUE(whole) << "no stored record with its facts" << why(full);
    }
    // A card's picture (the clip's red half): a tap opens the player, not the deleted notice.
    QRect red;
    const QImage shot = screen->grab();
    for (int y = window.top() + page.px(74 + 32 + 48); y < window.bottom(); ++y)
        for (int x = window.left() + page.px(FullLayout::kTabs); x < window.right(); ++x) {
            const QRgb p = shot.pixel(x, y);
            if (qRed(p) > 180 && qGreen(p) < 60 && qBlue(p) < 60)
                red = red.isNull() ? QRect(x, y, 1, 1) : red.united(QRect(x, y, 1, 1));
        }
    ASSERT_FALSE(red.isNull()) << "no card shows the clip's picture" << why(full);
    ASSERT_TRUE(screen->click(red.center()));
    EXPECT_TRUE(until([&] { return count(QStringLiteral("open video ")) > 0; }, 20000))
        << "the tapped video did not open" << why(full);
    screenshot(QStringLiteral("video_4_opened.png"));
    EXPECT_EQ(count(QStringLiteral(" has be delete.")), 0) << why(full);
}

}  // namespace
}  // namespace tavrel::test::road
