// The Lite edition's road on one machine, through its page: the real managers started as
// the app starts them, the catalogue and a mod held at an HTTPS backend, a Steam game named
// in Chinese. The user finds it by its pinyin initials, installs its 3D components, starts
// it, the game monitor sees it run and end, and the uninstall link takes the mod away; the
// game folder is as it was after each step.
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "edition/dimension.h"
#include "generated/l10n.h"
#include "manager/auto_task/windows_auto_task.h"
#include "manager/ota/tavrel_ota.h"
#include "mod_launch_fixture.h"
#include "support/budget.h"
#include "support/fake_tray.h"
#include "ui/page/game/game_basic_info_widget.h"
#include "ui/page/lite/lite_app.h"
#include "ui/page/lite/lite_game_list.h"
#include "ui/page/lite/lite_game_panel.h"
#include "ui/page/lite/lite_main_page.h"
#include "ui/tray/tray_facility.h"
#include "ui/widget/kit_timers.h"
#include "ui/widget/marquee_text.h"
#include "ui/widget/mouse_gesture_detector.h"
#include "ui/widget/ota/ota_ui.h"
#include "ui/widget/search_bar.h"

namespace tavrel::test {
namespace {

void post(QWidget* w, QEvent* e) {
    QCoreApplication::postEvent(w, e);
    QCoreApplication::sendPostedEvents();
    drainEvents();
}

void clickWidget(QWidget* w, QPoint at) {
    QPointer<QWidget> alive(w);
    post(w, new QMouseEvent(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton,
                            Qt::LeftButton, Qt::NoModifier));
    if (alive)
        post(w, new QMouseEvent(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier));
}

// A shown text under `root` (a label or a scrolling text), or null.
QWidget* shownText(QWidget* root, const QString& text) {
    for (auto* m : root->findChildren<MaybeMarqueeText*>())
        if (m->isVisible() && m->text() == text) return m;
    for (auto* l : root->findChildren<QLabel*>())
        if (l->isVisible() && l->text() == text) return l;
    return nullptr;
}

// The gesture detector holding the control that shows `text`, or null.
MouseGestureDetector* controlWithText(QWidget* root, const QString& text) {
    for (QWidget* p = shownText(root, text); p; p = p->parentWidget())
        if (auto* d = qobject_cast<MouseGestureDetector*>(p)) return d;
    return nullptr;
}

// Clicks the control that shows `text`, as the user would: on the detector holding it.
bool clickText(QWidget* root, const QString& text) {
    MouseGestureDetector* d = controlWithText(root, text);
    if (d) clickWidget(d, d->rect().center());
    return d != nullptr;
}

// Two clicks as fast as a double click: both are queued before either is handled.
bool doubleClickText(QWidget* root, const QString& text) {
    MouseGestureDetector* d = controlWithText(root, text);
    if (!d) return false;
    const QPoint at = d->rect().center();
    for (int i = 0; i < 2; ++i) {
        QCoreApplication::postEvent(
            d, new QMouseEvent(QEvent::MouseButtonPress, at, d->mapToGlobal(at), Qt::LeftButton,
                               Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(
            d, new QMouseEvent(QEvent::MouseButtonRelease, at, d->mapToGlobal(at), Qt::LeftButton,
                               Qt::NoButton, Qt::NoModifier));
    }
    QCoreApplication::sendPostedEvents();
    drainEvents();
    return true;
}

std::size_t requestsFor(const LoopbackBackend& backend, const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : backend.requests())
        if (r.path == path) ++n;
    return n;
}

class LiteEndToEnd : public ModLaunchEndToEnd {
protected:
    std::string catalogueGameName() const override { return "原神"; }
    // The list is checked row by row: only the catalogue's game is installed.
    bool withUncataloguedGame() const override { return false; }
    int showTag() const override { return 0; }

    void SetUp() override {
        Dimension::getInstance().initDimension(
            {"fn", "ulvex", "tavrelLite", "production", "official"});
        ModLaunchEndToEnd::SetUp();
        S::load(QStringLiteral("en_US"));
        TrayFacility::setInstanceForTesting(&tray);
        KitTimers::setSingleShotForTesting([](int, QObject*, std::function<void()>) {});
    }

    void TearDown() override {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        setOtaForUiTesting(nullptr);
        KitTimers::setSingleShotForTesting({});
        TrayFacility::setInstanceForTesting(nullptr);
        ota.reset();
        ModLaunchEndToEnd::TearDown();
        Dimension::getInstance().initDimension();
    }

    void showPage() {
        ota = std::make_unique<TavrelOta>(
            TavrelOta::Deps{business.get(), nullptr, &sp, nullptr, environment.get(), {}});
        ota->otaItems.clear();  // the road has no update to look for
        setOtaForUiTesting(ota.get());
        window = std::make_unique<QWidget>();
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->resize(715, 650);
        auto* l = new QVBoxLayout(window.get());
        l->setContentsMargins(0, 0, 0, 0);
        auto* app = new LiteApp(GameManagers{*repo, *apps, *gaming, *ota, autoTask}, window.get());
        l->addWidget(app);
        page = app->page();
        window->show();
        drainEvents();
    }

    QWidget* panel() const { return reinterpret_cast<QWidget*>(page->panel()); }

    FakeTray tray;
    WindowsAutoTask autoTask{WindowsAutoTask::Deps{}};
    std::unique_ptr<TavrelOta> ota;
    std::unique_ptr<QWidget> window;
    LiteMainPage* page = nullptr;
};

TEST_F(LiteEndToEnd, FindInstallStartAndUninstallAChineseNamedGameThroughThePage) {
    LogCapture log;
    const Tree gameBefore = treeOf(game);
    backend.answer("GET", "/mod.zip",
                   Answer{.contentType = "application/zip",
                          .hold = true,
                          .bodyFile = machine.root() + "/served/mod.zip"});
    startManagers();
    showPage();
    ASSERT_TRUE(spinUntil(
        [&] {
            return page->pageStateView()->shownState() == PageState::normal && page->listView() &&
                   page->listView()->gameModel()->rowCount() == 1;
        },
        60'000));

    // The name's initials, typed.
    QLineEdit* field = page->searchBar()->field();
    field->setFocus();
    post(field, new QKeyEvent(QEvent::KeyPress, Qt::Key_Y, Qt::NoModifier, QStringLiteral("y")));
    post(field, new QKeyEvent(QEvent::KeyPress, Qt::Key_S, Qt::NoModifier, QStringLiteral("s")));
    ASSERT_EQ(page->viewModel()->keyword(), QStringLiteral("ys"));
    LiteGameListView* list = page->listView();
    ASSERT_EQ(list->gameModel()->rowCount(), 1);
    EXPECT_EQ(list->gameModel()->gameAt(0)->gameName, QStringLiteral("原神"));
    clickWidget(list->viewport(), list->rowRect(1).center());
    ASSERT_TRUE(page->panel()->game());
    EXPECT_EQ(page->panel()->game()->gameId, 1);
    EXPECT_FALSE(LiteGameRow::showsTavrelMark(*list->gameModel()->gameAt(0)));

    // Install, double-clicked: one download, held at the server while the block shows it.
    ASSERT_TRUE(doubleClickText(panel(), S::current.str_install_3d_component()));
    ASSERT_TRUE(spinUntil([&] { return backend.heldCount() == 1; }, 30'000));
    ASSERT_TRUE(spinUntil(
        [&] { return shownText(panel(), S::current.str_downloading()) != nullptr; }, 30'000));
    backend.releaseHeld();
    ASSERT_TRUE(spinUntil([&] { return shownText(panel(), S::current.str_ready_3d()) != nullptr; },
                          60'000));
    EXPECT_EQ(requestsFor(backend, "/mod.zip"), 1u) << "a double click installs once";
    EXPECT_EQ(treeOf(game), gameBefore) << "installing places nothing in the game folder";
    const GameVO* row = page->listView()->gameModel()->gameAt(0);
    ASSERT_TRUE(row);
    EXPECT_TRUE(LiteGameRow::showsTavrelMark(*row));

    // Launch: the game starts in 3D and the monitor sees it.
    ASSERT_TRUE(clickText(panel(), S::current.str_launch_game()));
    auto sawState = [&](const char* state) {
        for (const auto& m : log.messages(QStringLiteral("DEBUG"), QStringLiteral("GamingManager")))
            if (m.startsWith(QStringLiteral("onGameStatus steam_101 ")) &&
                m.endsWith(QLatin1String(state)))
                return true;
        return false;
    };
    ASSERT_TRUE(spinUntil([&] { return sawState("GameState.gameRunning"); }, 60'000));
    EXPECT_EQ(readNative(game + "/dxgi.dll"), "MOD-DXGI");
    EXPECT_EQ(readNative(game + "/reshade-shaders/a.fx"), "shader a");
    EXPECT_EQ(readNative(userConfig), "CATALOGUE SETTINGS");

    ::kill(static_cast<pid_t>(shell.game.processId()), SIGTERM);
    ASSERT_TRUE(shell.game.waitForFinished(tavrel::test::budgetMs(10'000)));
    ASSERT_TRUE(spinUntil([&] { return sawState("GameState.gameExited"); }, 30'000));
    auto folderAsBefore = [&] {
        try {
            return treeOf(game) == gameBefore;
        } catch (const std::exception&) {
            return false;
        }
    };
    ASSERT_TRUE(spinUntil(folderAsBefore, 30'000));

    // Uninstall: the row loses its mark, the folder stays as it was.
    MouseGestureDetector* link = page->panel()->uninstallLink()->link();
    ASSERT_TRUE(link && link->isVisible());
    clickWidget(link, link->rect().center());
    ASSERT_TRUE(spinUntil(
        [&] {
            const GameVO* g = page->listView() ? page->listView()->gameModel()->gameAt(0) : nullptr;
            return g && !LiteGameRow::showsTavrelMark(*g);
        },
        30'000));
    EXPECT_EQ(repo->installed3DGames.value()->size(), 0u);
    EXPECT_TRUE(folderAsBefore());
}

}  // namespace
}  // namespace tavrel::test
