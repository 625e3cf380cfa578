// The blocks over a real mod repository on a test machine, with downloads from the loopback
// backend: what a user's clicks reach.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QLabel>
#include <QMouseEvent>
#include <QScopeGuard>

#include "app/facility/download/download_fixture.h"
#include "app/manager/mod/mod_files_fixture.h"
#include "edition/dimension.h"
#include "game_vo_builder.h"
#include "manager/auto_task/windows_auto_task.h"
#include "manager/business/environment.h"
#include "manager/database/sp.h"
#include "manager/gaming/gaming_manager.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/ota/tavrel_ota.h"
#include "support/log_capture.h"
#include "support/loopback_backend.h"
#include "ui/kit/kit_fixture.h"
#include "ui/page/game/game_actions.h"
#include "ui/page/game/game_basic_info_widget.h"
#include "ui/page/game/game_tavrel_status_widget.h"
#include "ui/widget/base_button.h"
#include "ui/widget/toast.h"
#include "utils/log/xlog.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

constexpr const char* kZip = "/mods/1.zip";

class BlocksOverARepository : public ModFilesFixture {
protected:
    void SetUp() override {
        Dimension::getInstance().initDimension();
        ModFilesFixture::SetUp();
        S::load(QStringLiteral("en"));
        makeZip(machine.root() + "/srv/new.zip", {{"dxgi.dll", "NEW-DXGI"}});
        zipBytes = readNative(machine.root() + "/srv/new.zip");
        auto o = time.options();
        o.tls = TestCa::shared().clientTls();
        downloads = std::make_unique<download::DownloadManager>(std::move(o));
        localApps = std::make_unique<LocalAppsRepo>(LocalAppsRepo::Deps{});
        gaming = std::make_unique<GamingManager>(
            GamingManager::Deps{&repo(), [](QString) -> QCoro::Task<bool> { co_return true; },
                                [](QString, nlohmann::ordered_json) {}});
        ota = std::make_unique<TavrelOta>(
            TavrelOta::Deps{nullptr, nullptr, &sp, nullptr, &Environment::getInstance(), {}});
        autoTask = std::make_unique<WindowsAutoTask>(WindowsAutoTask::Deps{});
        // The lists follow each other as after the repository's start-up.
        peerOf(repo()).initObserver();
        peerOf(repo())._computeAllSupportGames();
        actions = std::make_shared<GameActions>(
            GameManagers{repo(), *localApps, *gaming, *ota, *autoTask});
        win = std::make_unique<KitWindow>(QSize(1400, 900));
    }
    void TearDown() override {
        platform::setFilesApiForTest(nullptr);
        follow.reset();
        win.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        actions.reset();
        gaming.reset();
        _repo.reset();
        downloads.reset();
        drainEvents();
        ModFilesFixture::TearDown();
    }
    void editDeps(Windows3DModRepo::Deps& d) override {
        d.downloads = downloads.get();
        d.delay = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    }

    TavrelGameBean catalogueGame(std::int64_t id = kGameId) const {
        TavrelGameBean g;
        g.id = id;
        g.name = QStringLiteral("Game ") + QString::number(id);
        g.platforms = {1};
        SteamConfig steam;
        steam.steamId = QString::number(100 + id);
        steam.modRelativePath = QStringLiteral("G");
        g.steamConfig = steam;
        const QByteArray md5 =
            QCryptographicHash::hash(QByteArray::fromStdString(zipBytes), QCryptographicHash::Md5)
                .toHex();
        g.modFile =
            ModFile{4, QString::fromLatin1(md5), backend.baseUrl() + QString::fromLatin1(kZip)};
        return g;
    }
    void setCatalogue(std::vector<TavrelGameBean> games) {
        auto list = std::make_shared<TavrelList>();
        for (auto& g : games) list->games.push_back(std::make_shared<const TavrelGameBean>(g));
        repo().modList = std::shared_ptr<const TavrelList>(list);
    }
    // Game 1 listed on the machine, with no mod installed.
    void listGameOnly() {
        fs::create_directories(gameNative());
        auto app = std::make_shared<LocalApp>(QStringLiteral("101"), QStringLiteral("App 101"),
                                              QStringLiteral("1"));
        app->platformType = kSteamApp;
        app->select = true;
        app->installPath = gameWin();
        apps.push_back(app);
        selected = std::make_shared<const std::vector<LocalAppPtr>>(apps);
        peerOf(repo())._updateInstalled3DGames();
    }
    // Game `spec.gameId` with its mod installed and placed, in the catalogue.
    void installedGame(const GameSpec& spec = {}) {
        addGame(spec);
        runTask(peerOf(repo())._loadSupportGamesFromDb());
        ASSERT_TRUE(runTask(repo().addModFileForGame(spec.gameId)));
    }
    // The repository's record of the game (a test that asks for a missing one fails).
    GameVO gameOf(std::int64_t id) {
        for (const auto& g : *repo().allSupportGames.value())
            if (g.gameId == id) return g;
        ADD_FAILURE() << "no record of game " << id;
        return GameVO{};
    }
    // As a page does: the block shows the repository's newest record of its game.
    void followList(GameBlock* block, std::int64_t id) {
        QPointer<GameBlock> b(block);
        follow = std::make_unique<Subscription>(
            repo().allSupportGames.listen([this, b, id](const auto&) {
                if (auto g = gameOf(id); b) b->setGame(g);
            }));
        block->setGame(gameOf(id));
        drainEvents();
    }
    template <class Block>
    Block* make(GameBlockEdition edition) {
        return win->add(new Block(GameBlockContext{actions, edition, win->scope}),
                        Qt::AlignLeft | Qt::AlignTop);
    }
    std::size_t requestsTo(const char* path) const {
        std::size_t n = 0;
        for (const auto& r : backend.requests()) n += r.path == path ? 1 : 0;
        return n;
    }
    int reportsOf(const char* name) const {
        int n = 0;
        for (const auto& r : reports) n += r.first == QString::fromLatin1(name) ? 1 : 0;
        return n;
    }
    QStringList toasts() {
        drainEvents();
        QStringList out;
        ToastOverlay* overlay = ToastOverlay::of(win->scope);
        if (!overlay) return out;
        for (QWidget* box : overlay->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            for (auto* l : box->findChildren<QLabel*>()) out << l->text();
        return out;
    }
    // Presses and releases posted in one go, then delivered together, as a quick user's are.
    static void postClicks(QWidget* w, int n, bool asDoubleClick = false) {
        const QPointF at = centreOf(w);
        const QPointF global = w->mapToGlobal(at);
        for (int i = 0; i < n; ++i) {
            const auto type = asDoubleClick && i % 2 == 1 ? QEvent::MouseButtonDblClick
                                                          : QEvent::MouseButtonPress;
            QCoreApplication::postEvent(w, new QMouseEvent(type, at, global, Qt::LeftButton,
                                                           Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(
                w, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                   Qt::NoButton, Qt::NoModifier));
        }
        QCoreApplication::sendPostedEvents();
        drainEvents();
    }

    std::string zipBytes;
    LoopbackBackend backend;
    ManualTime time;
    std::unique_ptr<download::DownloadManager> downloads;
    SpUtil sp;
    std::unique_ptr<LocalAppsRepo> localApps;
    std::unique_ptr<GamingManager> gaming;
    std::unique_ptr<TavrelOta> ota;
    std::unique_ptr<WindowsAutoTask> autoTask;
    std::shared_ptr<GameActions> actions;
    std::unique_ptr<KitWindow> win;
    std::unique_ptr<Subscription> follow;
};

TEST_F(BlocksOverARepository, ADoubleClickOnInstallGivesOneModRequest) {
    listGameOnly();
    setCatalogue({catalogueGame()});
    backend.answer("GET", kZip,
                   Answer{.contentType = "application/zip", .body = zipBytes, .hold = true});
    auto* status = make<GameTavrelStatusWidget>(GameBlockEdition::lite);
    status->setGame(gameOf(kGameId));
    ASSERT_NE(status->installButton(), nullptr);

    // Both taps reach the same button (the block follows the lists only afterwards), so it
    // is the busy guard that keeps the second from a second install.
    postClicks(status->installButton(), 2, true);
    followList(status, kGameId);
    ASSERT_TRUE(spinUntil([&] { return backend.heldCount() == 1; }));
    drainEvents();
    EXPECT_EQ(requestsTo(kZip), 1u);
    // What the user sees meanwhile.
    ASSERT_NE(status->progressButton(), nullptr);
    EXPECT_EQ(status->progressButton()->label()->text(), QStringLiteral("Downloading..."));
    EXPECT_FALSE(status->launchEnabled());

    backend.releaseHeld();
    ASSERT_TRUE(spinUntil(
        [&] { return status->variant() == GameBlockRules::StatusVariant::normal; }, 20000));
    EXPECT_EQ(requestsTo(kZip), 1u);
    EXPECT_EQ(reportsOf("game_mod_install_complete"), 1);
    EXPECT_EQ(status->statusText(), QStringLiteral("3D Ready"));
    EXPECT_TRUE(toasts().isEmpty());
}

// The install changes the lists at once, so the block is rebuilt (or replaced) before the
// download fails; the failure is still told, once.
TEST_F(BlocksOverARepository, TheFailureToastAppearsAlthoughTheListsChanged) {
    listGameOnly();
    setCatalogue({catalogueGame()});
    backend.answer("GET", kZip, Answer{.status = 404, .body = "gone", .hold = true});
    auto* status = make<GameTavrelStatusWidget>(GameBlockEdition::lite);
    followList(status, kGameId);
    const int buildsBefore = status->buildCount();
    clickAt(status->installButton());
    ASSERT_TRUE(spinUntil([&] { return backend.heldCount() == 1; }));
    EXPECT_GT(status->buildCount(), buildsBefore);
    EXPECT_EQ(status->variant(), GameBlockRules::StatusVariant::installing);
    // A page that makes new blocks on a rebuild: the first one is gone now.
    follow.reset();
    delete status;
    auto* again = make<GameTavrelStatusWidget>(GameBlockEdition::lite);
    followList(again, kGameId);

    backend.releaseHeld();
    ASSERT_TRUE(spinUntil([&] { return !toasts().isEmpty(); }, 20000));
    EXPECT_EQ(toasts(), QStringList{S::current.str_mod_download_failed()});
    EXPECT_EQ(again->variant(), GameBlockRules::StatusVariant::install);
    drainEvents();
    EXPECT_EQ(toasts().size(), 1);
}

TEST_F(BlocksOverARepository, RapidUninstallClicksGiveOneUninstall) {
    setCatalogue({catalogueGame()});
    installedGame();
    auto* link = make<UninstallGameModWidget>(GameBlockEdition::lite);
    link->setGame(gameOf(kGameId));
    // Installed (the catalogue's newer version makes it updatable): the link is there.
    ASSERT_GE(indexOf(gameOf(kGameId).tavrelState), indexOf(TavrelState::tavrelInstalled));
    ASSERT_NE(link->link(), nullptr);

    postClicks(link->link(), 3);
    followList(link, kGameId);
    ASSERT_TRUE(spinUntil([&] { return reportsOf("game_mod_uninstall_complete") > 0; }, 20000));
    drainEvents();
    EXPECT_EQ(reportsOf("game_mod_uninstall_complete"), 1);
    ASSERT_TRUE(
        spinUntil([&] { return gameOf(kGameId).tavrelState == TavrelState::tavrelNotInstall; }));
    EXPECT_EQ(link->link(), nullptr) << "no link once the mod is gone";
    EXPECT_TRUE(toasts().isEmpty());
    EXPECT_FALSE(actions->isBusy(kGameId));
}

TEST_F(BlocksOverARepository, AFailedUninstallShowsOneToastAndAnInertLinkCallsNothing) {
    setCatalogue({catalogueGame()});
    installedGame();
    FaultyFiles inUse;
    inUse.lockedContaining = u"dxgi.dll";
    platform::setFilesApiForTest(&inUse);
    // Put back before `inUse` ends (TearDown comes after it): the log's writer thread writes
    // through the same seam, so the batch it may be writing with it is waited for too.
    const auto restore = qScopeGuard([] {
        platform::setFilesApiForTest(nullptr);
        TdLog::flush();
    });
    auto* link = make<UninstallGameModWidget>(GameBlockEdition::lite);
    followList(link, kGameId);
    clickAt(link->link());
    ASSERT_TRUE(spinUntil([&] { return !toasts().isEmpty(); }, 20000));
    EXPECT_EQ(toasts(), QStringList{S::current.str_3d_component_uninstall_failed()});
    EXPECT_EQ(reportsOf("game_mod_uninstall_complete"), 1);

    // While a reinstall runs the link is there but does nothing.
    follow.reset();
    for (TavrelState s : {TavrelState::tavrelReinstalling, TavrelState::tavrelUpdating}) {
        GameVO g = gameOf(kGameId);
        g.tavrelState = s;
        link->setGame(g);
        ASSERT_NE(link->link(), nullptr);
        clickAt(link->link());
        drainEvents();
        EXPECT_EQ(reportsOf("game_mod_uninstall_complete"), 1);
        EXPECT_EQ(toasts().size(), 1);
    }
}

// The mode menu is its own popup: a list change under it re-marks it, choosing an item
// uses the newest record, and another game or the block's end closes it.
TEST_F(BlocksOverARepository, AListChangeWhileTheModeMenuIsOpen) {
    setCatalogue({catalogueGame(1), catalogueGame(2)});
    installedGame();
    GameSpec second;
    second.gameId = 2;
    second.folder = QStringLiteral("G2");
    second.appId = QStringLiteral("102");
    installedGame(second);
    auto* status = make<GameTavrelStatusWidget>(GameBlockEdition::full);
    followList(status, kGameId);
    ASSERT_EQ(status->variant(), GameBlockRules::StatusVariant::normal);
    ASSERT_NE(status->modeAnchor(), nullptr);
    EXPECT_TRUE(status->modeAnchor()->label()->text().endsWith(QStringLiteral("3D")));

    clickAt(status->modeAnchor());
    QPointer<GameModeMenu> menu = status->modeMenu();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_TRUE(menu->windowFlags().testFlag(Qt::Popup));
    EXPECT_EQ(menu->parentWidget(), win->window.get());
    EXPECT_TRUE(menu->is3DCurrent());

    // The repository changes the game under the open menu: the block rebuilds its content.
    LogCapture log;
    runTask(repo().setGamePrefer3D(gameOf(kGameId), false));
    ASSERT_TRUE(spinUntil([&] { return gameOf(kGameId).preferMode == PreferMode::mode2D; }));
    drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(menu);
    EXPECT_FALSE(menu->is3DCurrent());
    EXPECT_TRUE(status->modeAnchor()->label()->text().endsWith(QStringLiteral("2D")));

    clickAt(menu->item3D());
    ASSERT_TRUE(spinUntil([&] { return gameOf(kGameId).preferMode == PreferMode::mode3D; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(menu) << "choosing closes the menu";
    EXPECT_FALSE(log.lines().filter(QStringLiteral("setGamePrefer3D Game 1, true")).isEmpty());

    // Another game: the menu goes.
    status->toggleModeMenu();
    menu = status->modeMenu();
    ASSERT_TRUE(menu);
    follow.reset();
    status->setGame(gameOf(2));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(menu);

    // The block goes: so does its menu.
    status->setGame(gameOf(kGameId));
    status->toggleModeMenu();
    menu = status->modeMenu();
    ASSERT_TRUE(menu);
    delete status;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(menu);
    drainEvents();
}

}  // namespace
