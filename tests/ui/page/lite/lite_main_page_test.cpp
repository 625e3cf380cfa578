// The Lite page over real managers that were not started: the lists come from the mod
// repository's observable, the page state from the view model.
#include "ui/page/lite/lite_main_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>

#include "../../kit/kit_fixture.h"
#include "../game/status_fit.h"
#include "edition/flavors.h"
#include "generated/l10n.h"
#include "manager/auto_task/windows_auto_task.h"
#include "manager/business/environment.h"
#include "manager/database/sp.h"
#include "manager/gaming/gaming_manager.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "manager/ota/tavrel_ota.h"
#include "support/fake_tray.h"
#include "support/qt_test_util.h"
#include "ui/page/common/action_bar.h"
#include "ui/page/game/game_tavrel_status_widget.h"
#include "ui/page/lite/lite_app.h"
#include "ui/page/lite/lite_game_list.h"
#include "ui/page/lite/lite_game_panel.h"
#include "ui/tray/tray_controller.h"
#include "ui/widget/highlight_tips.h"
#include "ui/widget/marquee_text.h"
#include "ui/widget/ota/ota_ui.h"
#include "ui/widget/search_bar.h"
#include "ui/widget/toast.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

// A small builder of listed catalogue games.
struct LitePageGame {
    GameVO vo;
    // An empty name becomes "Game <id>", so id 3 gives "Game 3", as the panel title check expects.
    // Every game starts with Tavrel not installed, so a test raises a single row with state().
    explicit LitePageGame(std::int64_t id, QString name = {}) {
        vo.isSupport = true;
        vo.gameId = id;
        vo.gameName = name.isEmpty() ? QStringLiteral("Game %1").arg(id) : name;
        vo.gameType = GameType::mod3D;
        vo.gameSource = GameSource::official;
        vo.platform = GamePlatformType::steam;
        vo.tavrelState = TavrelState::tavrelNotInstall;
    }
    LitePageGame& state(TavrelState s) {
        vo.tavrelState = s;
        return *this;
    }
    LitePageGame& source(GameSource s) {
        vo.gameSource = s;
        return *this;
    }
    operator GameVO() const { return vo; }
};

// The fixtures declare this first, so the edition is switched before any manager below is
// constructed in member order.
struct LitePageEdition {
    explicit LitePageEdition(const char* theme = "official") { useEdition(false, theme); }
};

// Members are built top to bottom, so the edition, tray and settings exist before the managers
// handed to the Lite app. The window owns the app and the page, so app and page are raw pointers
// that become invalid once window is reset.
class LitePage : public ::testing::Test {
protected:
    LitePageEdition edition;
    FakeTray tray;
    SpUtil sp;
    Windows3DModRepo modRepo{Windows3DModRepo::Deps{}};
    LocalAppsRepo localApps{LocalAppsRepo::Deps{}};
    GamingManager gaming{GamingManager::Deps{}};
    // The OTA manager receives only the settings store and the environment; its other dependencies
    // are null.
    TavrelOta ota{TavrelOta::Deps{nullptr, nullptr, &sp, nullptr, &Environment::getInstance(), {}}};
    WindowsAutoTask autoTask{WindowsAutoTask::Deps{}};
    std::unique_ptr<QWidget> window;
    LiteApp* app = nullptr;
    LiteMainPage* page = nullptr;
    // The time the page's spin clock reports; tests set it to fix every spinner's angle.
    qint64 now = 0;

    void SetUp() override {
        // English strings are loaded so text checks such as "Loading..." compare against English.
        S::load(QStringLiteral("en_US"));
        TrayFacility::setInstanceForTesting(&tray);
        ota.otaItems.clear();  // no update check goes out
        setOtaForUiTesting(&ota);
        // Single-shot timers are swallowed and their callbacks never run, so no delayed work fires
        // during a test.
        KitTimers::setSingleShotForTesting([](int, QObject*, std::function<void()>) {});
        window = std::make_unique<QWidget>();
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->resize(715, 650);
        auto* l = new QVBoxLayout(window.get());
        l->setContentsMargins(0, 0, 0, 0);
        // The app receives the unstarted managers. Its page and tray hook into them when the app
        // is built, which is why the tray already has a listener in the first test.
        app = new LiteApp(GameManagers{modRepo, localApps, gaming, ota, autoTask}, window.get());
        l->addWidget(app);
        page = app->page();
        // From here on, every spinner's angle depends only on now.
        page->spinClock().setClockForTesting([this] { return now; });
        window->show();
        // Pending layout and show events are run so geometry has settled before the first check.
        drainEvents();
    }

    void TearDown() override {
        // The window goes first, while the tray and OTA hooks still point at the fixture's
        // objects. The DeferredDelete pass then runs any deleteLater queued during teardown.
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        KitTimers::setSingleShotForTesting({});
        setOtaForUiTesting(nullptr);
        TrayFacility::setInstanceForTesting(nullptr);
    }

    // The first load waits for the rescan's repository, which never starts here; the page
    // is put in its body directly.
    void showBody() {
        // Forcing the normal state skips any load, so the list stays empty until publish.
        page->viewModel()->changeState(PageState::normal);
        drainEvents();
    }

    void publish(std::vector<GameVO> games) {
        // Each call assigns a new shared list object, and that is what the page rebuilds on, even
        // when the contents are equal.
        modRepo.allSupportGames = std::make_shared<const std::vector<GameVO>>(std::move(games));
        drainEvents();
    }

    QPoint rowCentre(std::int64_t id) const { return page->listView()->rowRect(id).center(); }
    // A press and a release at the row's centre on the viewport, the way a mouse click reaches a
    // list row.
    void clickRow(std::int64_t id) {
        QWidget* vp = page->listView()->viewport();
        press(vp, rowCentre(id));
        release(vp, rowCentre(id));
    }
    // Returns an empty string when there is no overlay, no current toast or no label named
    // toastText.
    QString toastText() const {
        auto* overlay = ToastOverlay::of(window.get());
        QWidget* box = overlay ? overlay->current() : nullptr;
        auto* label = box ? box->findChild<QLabel*>(QStringLiteral("toastText")) : nullptr;
        return label ? label->text() : QString();
    }
};

// Before showBody the page is still in its loading view. Resetting the window must also remove the
// page's single tray listener.
TEST_F(LitePage, LoadsIntoItsLoadingViewWithTheTitleBarAndTheTray) {
    EXPECT_EQ(page->pageStateView()->shownState(), PageState::loading);
    auto* text = page->findChild<QLabel*>(QStringLiteral("loadingText"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), QStringLiteral("Loading..."));
    EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("skeleton")));
    EXPECT_TRUE(page->actionBar());
    EXPECT_FALSE(page->actionBar()->maximizeButton());
    EXPECT_FALSE(page->actionBar()->minimizeButton());
    ASSERT_TRUE(app->tray());
    EXPECT_TRUE(tray.calls.contains(QStringLiteral("setContextMenu")));
    EXPECT_EQ(tray.listeners.size(), 1u);
    window.reset();
    EXPECT_TRUE(tray.listeners.empty()) << "the page leaves the tray with its window";
}

// Game 2 is installed, so by weight it sorts first and is selected. Clicks and the task flag must
// not change the build count, while publishing an equal but new list adds exactly one build.
TEST_F(LitePage, TheListIsRebuiltOnlyForANewListObject) {
    showBody();
    publish(
        {LitePageGame(1), LitePageGame(2).state(TavrelState::tavrelInstalled), LitePageGame(3)});
    LiteGameListView* list = page->listView();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->gameModel()->rowCount(), 3);
    EXPECT_EQ(list->gameModel()->gameAt(0)->gameId, 2) << "by weight";
    EXPECT_EQ(page->viewModel()->selectedGameId(), 2);
    const int builds = page->listBuilds();

    clickRow(3);
    EXPECT_EQ(page->viewModel()->selectedGameId(), 3);
    EXPECT_EQ(page->listBuilds(), builds) << "a selection restyles, it does not rebuild";
    ASSERT_TRUE(page->panel()->game());
    EXPECT_EQ(page->panel()->game()->gameId, 3);
    EXPECT_EQ(page->panel()->title()->text(), QStringLiteral("Game 3"));
    clickRow(3);
    EXPECT_EQ(page->viewModel()->selectedGameId(), 3) << "the selected row stays selected";
    // The auto-task flag only affects the reload control, so it must not count as a list change.
    autoTask.autoLoading = true;
    drainEvents();
    EXPECT_EQ(page->listBuilds(), builds) << "the task's flag leaves the list";

    publish(
        {LitePageGame(1), LitePageGame(2).state(TavrelState::tavrelInstalled), LitePageGame(3)});
    EXPECT_EQ(page->listBuilds(), builds + 1);
    EXPECT_EQ(page->listView(), list) << "the same view takes the new list";
}

// The Chinese name matches "ys" by its pinyin initials, leaving one row. Adding "z" matches
// nothing, so the list's stack switches to the empty notice and the panel drops its game.
TEST_F(LitePage, SearchFieldFiltersAndAnEmptyResultShowsTheNotice) {
    showBody();
    publish({LitePageGame(1, QStringLiteral("原神")), LitePageGame(2, QStringLiteral("Alpha"))});
    QLineEdit* field = page->searchBar()->field();
    field->setFocus();
    key(field, Qt::Key_Y, QStringLiteral("y"));
    key(field, Qt::Key_S, QStringLiteral("s"));
    EXPECT_EQ(page->viewModel()->keyword(), QStringLiteral("ys"));
    EXPECT_EQ(page->listView()->gameModel()->rowCount(), 1);
    key(field, Qt::Key_Z, QStringLiteral("z"));
    auto* stack = qobject_cast<QStackedWidget*>(page->listView()->parentWidget());
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->currentWidget(), page->emptyNotice());
    auto* empty = page->emptyNotice()->findChild<QLabel*>(QStringLiteral("emptyText"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text(), QStringLiteral("No games available"));
    EXPECT_FALSE(page->panel()->game()) << "nothing selected: only the background";
    EXPECT_FALSE(page->panel()->content()->isVisible());
}

// While the task runs, the reload control shows its spinner, and neither a click on it nor
// reload() starts a load.
TEST_F(LitePage, ReloadIsIgnoredWhileTheTaskRunsAndItsFailureIsAToast) {
    showBody();
    publish({LitePageGame(1)});
    autoTask.autoLoading = true;
    drainEvents();
    QWidget* spinner = page->reloadControl()->findChild<QWidget*>(QStringLiteral("reloadSpinner"));
    ASSERT_TRUE(spinner);
    clickAt(spinner);
    page->reload();
    EXPECT_EQ(page->pageStateView()->shownState(), PageState::normal) << "no load started";

    autoTask.autoLoading = false;
    drainEvents();
    QWidget* button = page->reloadControl()->findChild<QWidget*>(QStringLiteral("reloadButton"));
    ASSERT_TRUE(button);
    // Text is typed before the reload so the later check can see the reload clear the search.
    page->searchBar()->field()->setText(QStringLiteral("game"));
    clickAt(button);
    EXPECT_EQ(page->pageStateView()->shownState(), PageState::loading);
    // The rescan's repository becomes ready; the catalogue cannot be loaded here.
    localApps.dataReady = true;
    // The failed catalogue load ends with a toast and returns the page to its normal state.
    ASSERT_TRUE(spinUntil([&] { return !toastText().isEmpty(); }));
    EXPECT_EQ(toastText(), QStringLiteral("Data loading failed. Please try again later."));
    EXPECT_EQ(page->pageStateView()->shownState(), PageState::normal);
    EXPECT_TRUE(page->searchBar()->field()->text().isEmpty()) << "a new list column";
    // The failure keeps the one game published earlier.
    EXPECT_EQ(page->listView()->gameModel()->rowCount(), 1);
}

// The page is destroyed after starting a reload and before the rescan's data becomes ready. The
// test passes if handling that readiness touches nothing of the destroyed page.
TEST_F(LitePage, AReloadWhosePageWentShowsNoToast) {
    showBody();
    page->reload();
    window.reset();
    localApps.dataReady = true;
    drainEvents();
    SUCCEED() << "no use of the page after it went";
}

// The angles fit one turn per 1500 ms. At 375 ms the angle is 375/1500 of 360, which is 90
// degrees. At 2250 ms, 750 ms past a full turn, it is 180 degrees.
TEST_F(LitePage, EverySpinnerTurnsWithTheOnePageRotation) {
    autoTask.autoLoading = true;
    now = 375;
    auto* loading = page->findChild<Spinner*>(QStringLiteral("loadingSpinner"));
    ASSERT_TRUE(loading);
    EXPECT_DOUBLE_EQ(loading->angle(), 90.0);
    now = 1500 + 750;
    EXPECT_DOUBLE_EQ(loading->angle(), 180.0);
    showBody();
    // The reload spinner appears with the body and reads the same clock object, so it stands at
    // the same angle.
    auto* reload = page->findChild<Spinner*>(QStringLiteral("reloadSpinner"));
    ASSERT_TRUE(reload);
    EXPECT_EQ(reload->clock(), &page->spinClock());
    EXPECT_DOUBLE_EQ(reload->angle(), 180.0);
}

// A markup-like name must show as its literal characters, and a 400-character name must not widen
// the panel, the list or the window.
TEST_F(LitePage, NamesArePlainTextAndALongNameKeepsTheLayout) {
    showBody();
    publish({LitePageGame(1, QStringLiteral("<img src=x>")).source(GameSource::third),
             LitePageGame(2)});
    drainEvents();
    const int panelWidth = page->panel()->width();
    const int listWidth = page->listView()->width();
    EXPECT_EQ(page->panel()->title()->text(), QStringLiteral("<img src=x>"));
    ASSERT_TRUE(page->panel()->sourceTag());
    publish(
        {LitePageGame(1, QString(400, QChar(u'W'))), LitePageGame(2).source(GameSource::unknown)});
    drainEvents();
    EXPECT_EQ(page->panel()->width(), panelWidth);
    EXPECT_EQ(page->listView()->width(), listWidth);
    EXPECT_LE(window->width(), 715);
    // Game 2 has an unknown source, so selecting it must remove the tag the third-party game had.
    clickRow(2);
    EXPECT_FALSE(page->panel()->sourceTag()) << "an unknown source has no tag";
}

// The selected row's 3D mark is drawn in the on-primary colour of the theme.
TEST(LitePagePixels, TheSelectedRowsMarkIsInOnPrimary) {
    // Each case pairs a theme name with its theme index and that theme's on-primary colour.
    struct Case {
        const char* theme;
        int index;
        QRgb onPrimary;
    };
    for (const Case& c : {Case{"official", 0, 0xFFFFFFFF}, Case{"corvel", 1, 0xFF000000}}) {
        LitePageEdition edition(c.theme);
        ThemeScope theme(c.index);
        LiteGameRowDelegate* delegate = nullptr;
        KitWindow win(QSize(400, 200));
        // The view takes the selected id at construction, so row 1 is selected from the start.
        std::int64_t selected = 1;
        auto* list = win.add(new LiteGameListView(selected), Qt::Alignment());
        list->setFixedSize(400, 200);
        delegate = list->rowDelegate();
        GameVO a = LitePageGame(1).state(TavrelState::tavrelInstalled);
        GameVO b = LitePageGame(2).state(TavrelState::tavrelInstalled);
        list->gameModel()->setGames(
            std::make_shared<const std::vector<GameVO>>(std::vector<GameVO>{a, b}));
        drainEvents();
        // The viewport is grabbed once, and both rows' marks are counted in that single image.
        const QImage shot = list->viewport()->grab().toImage();
        // Counts pixels of exactly one colour inside a row's mark rectangle, which the delegate
        // computes from the row rectangle and that row's game.
        auto count = [&](std::int64_t id, QRgb colour) {
            const QRect r = delegate->markRect(QRectF(list->rowRect(id)), id == 1 ? a : b).toRect();
            int n = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    if (shot.pixel(x, y) == colour) ++n;
            return n;
        };
        constexpr QRgb kLensRed = 0xFFFF4B3A;  // one of the mark's own colours
        // More than 20 matching pixels shows the mark is drawn in that colour. Zero red pixels
        // shows the selected mark has none of its own red left.
        EXPECT_GT(count(1, c.onPrimary), 20) << c.theme;
        EXPECT_EQ(count(1, kLensRed), 0) << c.theme;
        EXPECT_GT(count(2, kLensRed), 20) << c.theme << ": the other row keeps the mark's own";
    }
}

}  // namespace

namespace {

// The panel's name at the Lite width: a name with room to spare is still, a long one scrolls.
TEST_F(LitePage, ThePanelsNameScrollsOnlyWhenItDoesNotFit) {
    // Each name is published as the only game, so it is selected and shown in the panel.
    showBody();
    for (const auto& [name, scrolls] :
         {std::pair{QStringLiteral("Echo Valley"), false},
          std::pair{QStringLiteral("Ashen Frontier: The Long Road Home Definitive Edition"),
                    true}}) {
        SCOPED_TRACE(name.toStdString());
        publish({LitePageGame(1, name)});
        MaybeMarqueeText* title = page->panel()->title();
        ASSERT_TRUE(title->isVisible());
        EXPECT_EQ(title->isScrolling(), scrolls)
            << title->width() << " of " << title->sizeHint().width();
        // The tag follows the name and stays inside the name line.
        HighLightTips* tag = page->panel()->sourceTag();
        ASSERT_TRUE(tag);
        // The tag must start at or after the title's right edge and end within the width of the
        // title's parent.
        EXPECT_GE(tag->geometry().left(), title->geometry().right());
        EXPECT_LE(tag->geometry().right(), title->parentWidget()->width());
    }
}

}  // namespace

namespace {

// At the Lite window's sizes every text of the status block shows whole, in English and in
// German (its longest texts), beside a long name: the install button's label wraps inside the
// capped button, the attention text stands whole below the controls, and no label runs under
// its icon (the play icon once covered the "L" of "Launch Game").
TEST_F(LitePage, TheStatusBlocksTextsShowWholeBesideTheirIcons) {
    // Every combination of the three window sizes, the two locales and the four cases republishes
    // game 1, so the panel lays out again with the new state and strings.
    showBody();
    struct Case {
        const char* name;
        TavrelState state;
        bool attention;
    };
    const Case cases[] = {
        {"install", TavrelState::tavrelNotInstall, false},
        {"installing", TavrelState::tavrelInstalling, false},
        {"ready", TavrelState::tavrelInstalled, false},
        {"needs attention", TavrelState::tavrelInstalled, true},
    };
    // The window's size from a small screen's to a large one's (the units follow it).
    for (const QSize size : {QSize(440, 400), QSize(715, 650), QSize(1001, 910)})
        for (const char* locale : {"en", "de_DE"}) {
            window->resize(size);
            drainEvents();
            S::load(QString::fromLatin1(locale));
            for (const Case& c : cases) {
                SCOPED_TRACE(std::to_string(size.width()) + " " + std::string(locale) + " " +
                             c.name);
                // A fresh attention map is set in each case. Only the attention case marks game 1
                // with an unknown placement, and the clear button is expected exactly then.
                auto map = std::make_shared<Windows3DModRepo::AttentionMap>();
                if (c.attention) (*map)[1] = PlacementAttention::unknownPlacement;
                modRepo.placementsNeedingAttention =
                    std::shared_ptr<const Windows3DModRepo::AttentionMap>(map);
                GameVO game = LitePageGame(1, QStringLiteral("Ashen Frontier: The Long Road Home"))
                                  .state(c.state)
                                  .source(GameSource::third);
                // LitePageGame sets no config state, so the installed cases set it here.
                if (c.state == TavrelState::tavrelInstalled)
                    game.configState = ConfigState::installed;
                publish({game});
                drainEvents();
                GameTavrelStatusWidget* status = page->panel()->statusBlock();
                ASSERT_TRUE(status->isVisible());
                EXPECT_EQ(status->installButton() != nullptr,
                          c.state == TavrelState::tavrelNotInstall);
                EXPECT_EQ(status->clearButton() != nullptr, c.attention);
                expectStatusTextsWhole(status);
                // The block keeps inside the panel.
                const QRect inPanel(status->mapTo(page->panel(), QPoint(0, 0)), status->size());
                EXPECT_TRUE(page->panel()->rect().contains(inPanel));
            }
        }
    // Restores the English strings that SetUp loads, replacing the last locale from the loop.
    S::load(QStringLiteral("en_US"));
}

}  // namespace
