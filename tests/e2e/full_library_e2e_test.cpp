// End to end through the full edition's game pages: the library lists the catalogue's game
// with the served cover, the detail page installs its mod and launches it in 3D through the
// real managers, and back returns to the library as it was left.
#include <QVBoxLayout>

#include "../ui/kit/kit_fixture.h"
#include "facility/net/image_fetcher.h"
#include "generated/l10n.h"
#include "manager/auto_task/windows_auto_task.h"
#include "manager/business/cache_manager.h"
#include "manager/ota/tavrel_ota.h"
#include "mod_launch_fixture.h"
#include "support/budget.h"
#include "support/fake_ota_downloads.h"
#include "support/fake_tray.h"
#include "support/test_ca.h"
#include "ui/image/net_image_cache.h"
#include "ui/page/game/game_detail_page.h"
#include "ui/page/game/game_page.h"
#include "ui/page/game/game_tavrel_status_widget.h"
#include "ui/router/tavrel_router.h"
#include "ui/widget/base_button.h"
#include "ui/widget/ota/ota_ui.h"
#include "ui/widget/search_bar.h"
#include "ui/widget/x_label.h"

namespace tavrel::test {
namespace {

TEST_F(ModLaunchEndToEnd, TheFullLibraryListsInstallsAndLaunchesThroughItsPages) {
    LogCapture log;
    S::load(QStringLiteral("en_US"));
    // Snapshot of the game folder taken before the managers start. The install is expected to
    // leave the folder equal to it, and the later `afterInstall` snapshot marks the state that the
    // game folder must return to once the game has exited.
    const Tree gameBefore = treeOf(game);
    startManagers();

    SpUtil uiSp;
    FakeOtaDownloads otaDownloads;
    CacheManager otaCache;
    // The OTA manager reuses the fixture's business and environment, but gets its own cache,
    // preference store and fake downloads, so its files stay apart from the mod repository's.
    TavrelOta ota{
        TavrelOta::Deps{business.get(), &otaCache, &uiSp, &otaDownloads, environment.get(), {}}};
    WindowsAutoTask autoTask{WindowsAutoTask::Deps{}};
    GameManagers managers{*repo, *apps, *gaming, ota, autoTask};
    // These global hooks point the pages at objects that live on this stack. `Restore` is declared
    // after all of them, so its destructor clears the hooks before any of those objects is
    // destroyed.
    setGameManagersForUiTesting(&managers);
    setOtaForUiTesting(&ota);
    FakeTray tray;
    TrayFacility::setInstanceForTesting(&tray);
    net::ImageFetchOptions o;
    o.tls = TestCa::shared().clientTls();
    net::ImageFetcher fetcher(o);
    ui::NetImageCache images(&fetcher);
    ui::NetImageCache::setSharedForTesting(&images);
    struct Restore {
        ~Restore() {
            ui::NetImageCache::setSharedForTesting(nullptr);
            TrayFacility::setInstanceForTesting(nullptr);
            setOtaForUiTesting(nullptr);
            setGameManagersForUiTesting(nullptr);
        }
    } restore;

    auto window = std::make_unique<QWidget>();
    // With WA_DontShowOnScreen, show() still lays out and paints the window, but nothing appears
    // on a display.
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->resize(1400, 900);
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    Router router(TavrelRouterConfig::routeTable());
    column->addWidget(router.buildContent(window.get()));
    window->show();
    drainEvents();
    // The agreement's dialog layer covers the pages, so it is hidden; otherwise the clicks below
    // would land on it.
    for (QWidget* layer : window->findChildren<QWidget*>(QStringLiteral("DialogLayer")))
        layer->hide();  // the agreement
    auto* library = window->findChild<GamePage*>();
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(spinUntil([&] { return library->body() != nullptr; }, 60'000)) << "the load";
    GameLibraryBody* body = library->body();
    // The catalogue game is listed; the installed game the catalogue lacks is in no chip.
    EXPECT_EQ(body->chipLabel(GamePageTab::allSupport)->text(),
              QStringLiteral("3D Game Overview (1)"));
    // The installed game that the catalogue lacks shows up only in this list, not in the chip
    // count above.
    EXPECT_EQ(library->viewModel()->notSupportGames()->size(), 1u);

    library->searchBar()->field()->setText(QStringLiteral("game one"));
    drainEvents();
    // The keyword narrows the grid to the one catalogue game. Its tile may only be built on a
    // later event pass, hence the spin on tileAt(0).
    SectionGrid* grid = body->section(GamePageTab::notTavrel)->grid();
    ASSERT_EQ(grid->gameCount(), 1);
    ASSERT_TRUE(spinUntil([&] { return grid->tileAt(0) != nullptr; }));
    GameCard* card = grid->tileAt(0);
    ASSERT_TRUE(spinUntil([&] { return card->image()->hasPicture(); }, 20'000)) << "the cover";
    const QImage cover = card->image()->grab().toImage();
    // A green channel above 150 at the centre pixel shows that the grabbed tile has painted the
    // fetched image.
    EXPECT_GT(qGreen(cover.pixel(cover.width() / 2, cover.height() / 2)), 150);

    clickAt(card);
    // Finishing the transition at once skips the animation, so the detail page and its body exist
    // right after the event drain.
    router.shell()->currentNavigator()->finishTransition();
    drainEvents();
    auto* detail = window->findChild<GameDetailPage*>();
    ASSERT_NE(detail, nullptr);
    ASSERT_NE(detail->body(), nullptr);
    GameTavrelStatusWidget* status = detail->body()->statusBlock();
    ASSERT_NE(status->installButton(), nullptr);

    // Install, with the archive held: "Downloading..." until it is let go.
    const std::string zip = machine.root() + "/served/mod.zip";
    // `hold` keeps the archive's response back until releaseHeld(), which keeps the status block
    // in its downloading state long enough to be checked.
    backend.answer("GET", "/mod.zip",
                   Answer{.contentType = "application/zip", .hold = true, .bodyFile = zip});
    clickAt(status->installButton());
    // A held request shows that the download has reached the backend, so the progress button
    // should be up.
    ASSERT_TRUE(spinUntil([&] { return backend.heldCount() > 0; }, 30'000));
    drainEvents();
    ASSERT_NE(status->progressButton(), nullptr);
    EXPECT_EQ(status->progressButton()->label()->text(), QStringLiteral("Downloading..."));
    backend.releaseHeld();
    // The mode anchor replaces the progress button once the install finishes, which can take up to
    // 60 s here.
    ASSERT_TRUE(spinUntil([&] { return status->modeAnchor() != nullptr; }, 60'000));
    EXPECT_TRUE(
        status->modeAnchor()->label()->text().startsWith(QStringLiteral("Operation Mode: 3D")))
        << status->modeAnchor()->label()->text().toStdString();
    EXPECT_EQ(treeOf(game), gameBefore);
    const Tree afterInstall = treeOf(game);

    ASSERT_NE(status->launchButton(), nullptr);
    ASSERT_TRUE(status->launchEnabled());
    clickAt(status->launchButton());
    // A state counts as seen once any captured GamingManager DEBUG line starts with "onGameStatus
    // steam_101 " and ends with that state's name.
    auto sawState = [&](const char* state) {
        for (const auto& m : log.messages(QStringLiteral("DEBUG"), QStringLiteral("GamingManager")))
            if (m.startsWith(QStringLiteral("onGameStatus steam_101 ")) &&
                m.endsWith(QLatin1String(state)))
                return true;
        return false;
    };
    ASSERT_TRUE(spinUntil([&] { return shell.game.state() == QProcess::Running; }, 30'000))
        << "the game program runs";
    ASSERT_TRUE(spinUntil([&] { return sawState("GameState.gameRunning"); }, 30'000))
        << "the monitor sees it";
    // While the game runs, its folder holds the mod's dxgi.dll.
    EXPECT_EQ(readNative(game + "/dxgi.dll"), "MOD-DXGI");
    ::kill(static_cast<pid_t>(shell.game.processId()), SIGTERM);
    ASSERT_TRUE(shell.game.waitForFinished(tavrel::test::budgetMs(10'000)));
    ASSERT_TRUE(spinUntil([&] { return sawState("GameState.gameExited"); }, 30'000));
    ASSERT_TRUE(spinUntil(
        [&] {
            // treeOf may throw while files are being changed mid-scan; that is treated as "not
            // yet" and retried until the folder matches its post-install state again.
            try {
                return treeOf(game) == afterInstall;
            } catch (const std::exception&) {
                return false;
            }
        },
        30'000));

    clickAt(detail->body()->back());
    router.shell()->currentNavigator()->finishTransition();
    drainEvents();
    // Posted deferred deletes are flushed so that a detail page removed with deleteLater is really
    // gone before findChild looks for it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->findChild<GameDetailPage*>(), nullptr);
    EXPECT_TRUE(library->isVisible());
    EXPECT_EQ(library->searchBar()->field()->text(), QStringLiteral("game one"));
    EXPECT_EQ(library->viewModel()->keyword(), QStringLiteral("game one"));
    // The window goes before the managers and the `Restore` hooks, and its pending deletes are run
    // while they still exist.
    window.reset();
    drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace tavrel::test
