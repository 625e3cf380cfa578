// The page frame: locations, the transition, the page base, the main page's tabs and
// branches, the title bar, the tray and the update controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWindow>
#include <coroutine>

#include "../kit/agreement_dialog_test_peer.h"
#include "../kit/kit_fixture.h"
#include "abi/window_kit_api.h"
#include "edition/flavors.h"
#include "engine/engine.h"
#include "generated/l10n.h"
#include "manager/business/environment.h"
#include "manager/database/sp.h"
#include "manager/first_frame_gate.h"
#include "manager/ota/tavrel_ota.h"
#include "platform/seam/process_exit.h"
#include "platform/seam/shell.h"
#include "platform/seam/top_windows.h"
#include "support/fake_ota_downloads.h"
#include "support/fake_tray.h"
#include "support/log_capture.h"
#include "support/seam_guard.h"
#include "ui/mvvm/page_state_view.h"
#include "ui/page/common/action_bar.h"
#include "ui/page/full/full_main_page.h"
#include "ui/page/game/game_detail_page.h"
#include "ui/router/route_args.h"
#include "ui/router/route_observer.h"
#include "ui/router/tavrel_router.h"
#include "ui/theme/assets.h"
#include "ui/tray/system_tray.h"
#include "ui/tray/tray_controller.h"
#include "ui/widget/base_button.h"
#include "ui/widget/dialog/agreement_dialog.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/marquee_text.h"
#include "ui/widget/ota/ota_bar.h"
#include "ui/widget/ota/ota_dialog_content.h"
#include "ui/widget/ota/ota_item_control.h"
#include "ui/widget/ota/ota_ui.h"
#include "ui/widget/progress_button.h"

namespace tavrel::test {
namespace {

// Runs pending events, then delivers the posted DeferredDelete events so that objects scheduled
// with deleteLater are really destroyed. Without the second step, a QPointer to such a widget
// stays non-null, and checks like the one after the page state changes would see it still alive.
void drainDeletes() {
    drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ---- locations ---------------------------------------------------------------------------

TEST(RouteLocation, ArgumentsAreDecodedAndCheckedByTable) {
    // Each row gives a location string, the game id expected from it (nullptr when the query has
    // none) and the platform expected.
    struct Case {
        const char* location;
        const char* gameId;  // nullptr: absent
        GamePlatformType platform;
    };
    // The rows show these rules. The platform name must match exactly, so "Steam" gives unknown. A
    // missing game_id leaves the optional empty. Percent escapes are decoded. A literal "+" stays
    // a plus rather than becoming a space. An empty platform value gives unknown.
    const Case cases[] = {
        {"/game/detail?game_id=12&app_id=730&platform=steam", "12", GamePlatformType::steam},
        {"/game/detail?game_id=12&platform=Steam", "12", GamePlatformType::unknown},
        {"/game/detail?platform=epic", nullptr, GamePlatformType::epic},
        {"/game/detail?game_id=a%26b%23c%2Bd%25e%20f&platform=", "a&b#c+d%e f",
         GamePlatformType::unknown},
        {"/game/detail?game_id=1+2", "1+2", GamePlatformType::unknown},
    };
    // SCOPED_TRACE tags each failure with the location of the row that produced it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        // The extra part of the arguments is left empty. The parsed path keeps only the part
        // before the query.
        const RouteArgs args{RouteLocation::parse(QString::fromUtf8(c.location)), {}};
        EXPECT_EQ(args.location.path, QStringLiteral("/game/detail"));
        // detailRouteArgs reads game_id and platform from the query; app_id plays no part in what
        // is checked here.
        const DetailRouteArgs d = detailRouteArgs(args);
        if (c.gameId) {
            ASSERT_TRUE(d.gameId.has_value());
            EXPECT_EQ(*d.gameId, QString::fromUtf8(c.gameId));
        } else {
            EXPECT_FALSE(d.gameId.has_value());
        }
        EXPECT_EQ(d.platform, c.platform);
    }
}

// The observer writes its two gesture lines only when a gesture is reported (a desktop has
// none); pushes and pops it is told of leave no line.
TEST(RouteObserverLines, GesturesAreLoggedAndNavigationsAreSilent) {
    // Captures log lines from here on, queried below by level and tag.
    LogCapture log;
    // One push and one pop must leave nothing under the MyRouteObserver debug tag.
    routeObserver.didPush(QStringLiteral("/game/detail"), QStringLiteral("/game"));
    routeObserver.didPop(QStringLiteral("/game/detail"), QStringLiteral("/game"));
    EXPECT_TRUE(log.messages(QStringLiteral("DEBUG"), QStringLiteral("MyRouteObserver")).isEmpty());
    // The start line joins route and previous route with a comma and no space before
    // "previousRoute"; the expected strings below fix that exact layout.
    routeObserver.didStartUserGesture(QStringLiteral("/game/detail"), QStringLiteral("/game"));
    routeObserver.didStopUserGesture();
    EXPECT_EQ(
        log.messages(QStringLiteral("DEBUG"), QStringLiteral("MyRouteObserver")),
        QStringList({QStringLiteral("didStartUserGesture route: /game/detail,previousRoute:/game"),
                     QStringLiteral("didStopUserGesture")}));
}

TEST(RouteLocation, PlayerIndexIsADecimalIntElseZero) {
    // Each row gives a query suffix, the index expected and whether a TavrelRouter warning is
    // expected.
    struct Case {
        const char* query;
        int index;
        bool warned;
    };
    // No index gives 0 silently, and a negative decimal is kept as it is. "x", a value beyond the
    // int range and a hex literal each give 0 with a warning.
    const Case cases[] = {
        {"", 0, false},           {"?index=3", 3, false},          {"?index=x", 0, true},
        {"?index=-1", -1, false}, {"?index=99999999999", 0, true}, {"?index=0x10", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // A fresh capture per row, so one row's warning cannot satisfy the next.
        LogCapture log;
        RouteArgs args{
            RouteLocation::parse(QStringLiteral("/video_player") + QLatin1String(c.query)), {}};
        // extra carries a two-item playlist, which must come through unchanged whatever the index
        // parses to.
        args.extra = std::vector<Windows3DMedia>(2);
        const PlayerRouteArgs p = playerRouteArgs(args);
        EXPECT_EQ(p.index, c.index);
        EXPECT_EQ(p.playlist.size(), 2u);
        EXPECT_EQ(
            !log.messages(QStringLiteral("WARNING"), QStringLiteral("TavrelRouter")).isEmpty(),
            c.warned);
    }
    // When extra holds a string rather than a media list, the playlist comes back empty instead of
    // failing.
    RouteArgs other{RouteLocation::parse(QStringLiteral("/video_player")), QStringLiteral("x")};
    EXPECT_TRUE(playerRouteArgs(other).playlist.empty());
}

// Without a system tray (this offscreen display has none) the tray says so once and shows
// nothing; its menu and icon calls still work, so the page that uses it needs no test of its own.
TEST(SystemTrayWithoutTray, SaysSoOnceAndShowsNoIcon) {
    // The test checks only the no-tray path, so a display that has a tray skips it.
    if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "this display has a tray";
    LogCapture log;
    SystemTray tray;
    // Both setIcon and setContextMenu are called, yet the checks below expect a single warning in
    // all.
    tray.setIcon(QStringLiteral("images/ic_launcher.png"));
    tray.setContextMenu({TrayMenuItem{QStringLiteral("open"), QStringLiteral("Open")},
                         TrayMenuItem{QStringLiteral("exit"), QStringLiteral("Exit")}});
    // No icon is visible, but the menu is still built with one action per item.
    EXPECT_FALSE(tray.icon()->isVisible());
    ASSERT_TRUE(tray.menu());
    EXPECT_EQ(tray.menu()->actions().size(), 2);
    EXPECT_EQ(log.messages(QStringLiteral("WARNING"), QStringLiteral("Tray")),
              QStringList{QStringLiteral("no system tray here: no icon is shown; start the app "
                                         "again to bring a hidden window back")});
    // The tray is torn down explicitly before it leaves scope.
    tray.destroy();
}

// The icon file holds every size of the program's icon; it is read once the first page has
// been drawn, not while the page is built.
TEST(SystemTrayIcon, IsReadOnceTheFirstPageFrameWasDrawn) {
    // FirstFrameGate is one instance for the whole process. Once an earlier test has opened it,
    // the deferred path cannot be observed, so the test skips.
    if (FirstFrameGate::instance().isOpen()) GTEST_SKIP() << "the gate was opened before";
    SystemTray tray;
    // Two calls before the gate opens: only the later path is expected to be read.
    tray.setIcon(QStringLiteral("images/tavrel_lite_icon.ico"));
    tray.setIcon(QStringLiteral("images/tavrel_icon.ico"));  // the last asked for is read
    // Even after pending events run, the icon stays null while the gate is closed.
    drainEvents();
    EXPECT_TRUE(tray.icon()->icon().isNull());
    FirstFrameGate::instance().open();
    // The read completes some time after the gate opens, so the test waits for a non-null icon
    // rather than checking at once.
    EXPECT_TRUE(spinUntil([&] { return !tray.icon()->icon().isNull(); }));
    // A 32×32 size among the available sizes shows the .ico file was read with its several sizes,
    // not as one picture.
    EXPECT_TRUE(tray.icon()->icon().availableSizes().contains(QSize(32, 32)));
    tray.destroy();
}

// Once the first page was drawn, the icon file is read on a worker: the call returns before
// any picture of it is read, and a path asked for while a read is under way is the one the
// icon ends with, with every size of its file.
TEST(SystemTrayIcon, IsReadOnAWorkerAndEndsWithTheLastPathAskedFor) {
    // The gate is opened first, so setIcon takes the worker path instead of waiting for a first
    // frame.
    FirstFrameGate::instance().open();
    drainEvents();
    const QString lite = QStringLiteral("images/tavrel_lite_icon.ico");
    const QString full = QStringLiteral("images/tavrel_icon.ico");
    // Renders the icon at 32×32 and converts it to ARGB32, so icons from different sources compare
    // by their pixels.
    const auto picture = [](const QIcon& icon) {
        return icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    // Precondition: the two files must differ at 32×32. Otherwise the last-path check further down
    // would pass whichever file ended up shown.
    const QIcon fullRead(Assets::path(full));
    ASSERT_NE(picture(QIcon(Assets::path(lite))), picture(fullRead));
    SystemTray tray;
    tray.setIcon(lite);
    // Right after the call the icon is still null, which shows the read did not happen inside
    // setIcon.
    EXPECT_TRUE(tray.icon()->icon().isNull()) << "read on the calling thread";
    // Asked for while the first read may still be running; the result below must be this file's
    // picture.
    tray.setIcon(full);
    ASSERT_TRUE(spinUntil([&] { return !tray.icon()->icon().isNull(); }));
    EXPECT_EQ(picture(tray.icon()->icon()), picture(fullRead));
    // The same size list as a direct read means no size of the file was dropped.
    EXPECT_EQ(tray.icon()->icon().availableSizes(), fullRead.availableSizes());
    // The windows' icon (the taskbar's) is the same picture.
    EXPECT_EQ(picture(QGuiApplication::windowIcon()), picture(fullRead));
    QWidget window;
    // A widget made afterwards inherits the application's window icon.
    EXPECT_EQ(picture(window.windowIcon()), picture(fullRead));
    tray.destroy();
}

// ---- transition --------------------------------------------------------------------------

TEST(FadeTransition, ValuesAtHalfAndThreeQuarters) {
    // The three scale points fit 0.85 + 0.15·t, for example 0.85 + 0.15 × 0.75 = 0.9625.
    EXPECT_DOUBLE_EQ(FadeTransition::scaleAt(0), 0.85);
    EXPECT_DOUBLE_EQ(FadeTransition::scaleAt(0.5), 0.925);
    EXPECT_DOUBLE_EQ(FadeTransition::scaleAt(0.75), 0.9625);
    // Opacity stays 0 through the first half, then the checked points fit 2t − 1: at 0.75 that is
    // 0.5, at 1 it is 1.
    EXPECT_DOUBLE_EQ(FadeTransition::opacityAt(0.25), 0.0);
    EXPECT_DOUBLE_EQ(FadeTransition::opacityAt(0.5), 0.0);
    EXPECT_DOUBLE_EQ(FadeTransition::opacityAt(0.75), 0.5);
    EXPECT_DOUBLE_EQ(FadeTransition::opacityAt(1), 1.0);
}

// Builds a widget that paints its whole rect in one colour through autoFillBackground and the
// Window role, so a grab shows that colour. The caller takes ownership; here the Navigator does,
// through push.
QWidget* solid(QColor c) {
    auto* w = new QWidget;
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    w->setPalette(p);
    return w;
}

TEST(Navigator, FrameAtThreeQuartersShowsTheIncomingPageAtHalfOpacity) {
    QWidget window;
    window.resize(200, 100);
    // The navigator is a child of the window and is deleted with it.
    auto* nav = new Navigator(QStringLiteral("t"), &window);
    nav->resize(200, 100);
    window.show();
    // The first push shows its page directly; only the second push starts an animation.
    nav->push(solid(Qt::black), QStringLiteral("/a"));
    EXPECT_FALSE(nav->isTransitioning());  // a navigator's first page comes without one
    nav->push(solid(Qt::white), QStringLiteral("/b"));
    ASSERT_TRUE(nav->isTransitioning());
    // The animation is paused and moved by hand. If 225 ms is t = 0.75, the transition lasts 300
    // ms.
    nav->animation()->pause();
    nav->animation()->setCurrentTime(225);  // t = 0.75
    const QImage frame = nav->grab().toImage();
    // White drawn at opacity 0.5 over black gives about 255 × 0.5 ≈ 128 in each channel; 3 is
    // allowed for rounding.
    const QColor centre = frame.pixelColor(100, 50);
    EXPECT_NEAR(centre.red(), 128, 3);
    // Outside the incoming page's 96 % the covered page shows alone.
    EXPECT_EQ(frame.pixelColor(1, 1), QColor(Qt::black));
    // finishTransition jumps to the end state, so the white page then covers the corner.
    nav->finishTransition();
    EXPECT_EQ(nav->grab().toImage().pixelColor(1, 1), QColor(Qt::white));
    EXPECT_FALSE(nav->pageAt(0)->isVisible());  // covered, alive and hidden
    // Popping the second page succeeds; at depth 1 a further pop is refused.
    EXPECT_TRUE(nav->pop());
    nav->finishTransition();
    EXPECT_FALSE(nav->pop());  // the first page stays
    EXPECT_EQ(nav->depth(), 1);
}

// ---- page base ---------------------------------------------------------------------------

TEST(PageStateShown, ByStateAndGate) {
    // Each row gives the model's state, whether the gate is open and the state expected on screen.
    struct Case {
        PageState state;
        bool gate;
        PageState shown;
    };
    // Normal is held back as loading until the gate opens. Empty appears even with the gate
    // closed. Error and loading are shown as they are.
    for (const auto& c : {Case{PageState::normal, false, PageState::loading},
                          Case{PageState::normal, true, PageState::normal},
                          Case{PageState::empty, false, PageState::empty},
                          Case{PageState::error, true, PageState::error},
                          Case{PageState::loading, true, PageState::loading}}) {
        // The printed state name labels a failing row.
        EXPECT_EQ(shownPageState(c.state, c.gate), c.shown)
            << pageStatePrinted(c.state).toStdString();
    }
}

// Counts how often the loading and body views are built. The other states are left to the
// PageViews defaults, which is what the empty and error steps of the rebuild test rely on.
struct Views : PageViews {
    int loading = 0, empty = 0, body = 0;
    // The tag doubles as the log tag the tests look up.
    QString tag() const override { return QStringLiteral("TestPage"); }
    QWidget* buildLoading(QWidget* p) override {
        ++loading;
        return new QWidget(p);
    }
    QWidget* buildBody(QWidget* p) override {
        ++body;
        return new QWidget(p);
    }
};

// A model whose init throws, used to test start's error path.
struct ThrowingVm : BaseViewModel {
    void init() override { throw std::runtime_error("boom"); }
};

TEST(PageStateView, RebuildsOnlyWhenTheShownStateChanges) {
    Views views;
    auto vm = std::make_unique<BaseViewModel>();
    BaseViewModel* model = vm.get();
    int notified = 0;
    // Counts the changed signals the model emits, apart from any rebuild.
    QObject::connect(model, &BaseViewModel::changed, [&] { ++notified; });
    LogCapture log;
    // The view takes ownership of the model. The raw pointer kept above stays valid as long as the
    // view lives.
    PageStateView view(views, std::move(vm));
    // Before start the gate is closed, so normal is shown as loading and a debug line explains
    // why.
    model->changeState(PageState::normal);  // gate still closed
    EXPECT_EQ(view.shownState(), PageState::loading);
    EXPECT_TRUE(
        log.messages(QStringLiteral("DEBUG"), QStringLiteral("TestPage"))
            .contains(QStringLiteral(
                "PageState.Normal, but animState.complete is false, keep PageState.Loading")));
    // start opens the gate: the pending normal state is shown and the body is built once.
    view.start();
    EXPECT_EQ(view.shownState(), PageState::normal);
    EXPECT_EQ(views.body, 1);
    const int builds = view.builds();
    // Of the three calls so far, the first changeState (to normal) and notifyListeners each emit,
    // and the equal changeState does not. That gives the 2 checked below, while the build count
    // stays the same.
    model->changeState(PageState::normal);  // equal: nobody hears it
    model->notifyListeners();               // still normal: no rebuild
    EXPECT_EQ(view.builds(), builds);
    EXPECT_EQ(notified, 2);
    // A guarded pointer, so the test can see when the old body is really deleted.
    QPointer<QWidget> body = view.currentView();
    model->changeState(PageState::empty);  // no override: the empty view
    EXPECT_FALSE(view.isShown(body));
    EXPECT_TRUE(body);  // goes later: a control in it may be running its tap
    drainDeletes();
    EXPECT_FALSE(body);
    // The error state has no override either. buildLoading therefore keeps its single build from
    // the initial loading view.
    model->changeState(PageState::error);
    EXPECT_EQ(views.loading, 1);
}

TEST(PageStateView, AThrowingStartIsLoggedAndTheGateStillOpens) {
    Views views;
    LogCapture log;
    PageStateView view(views, std::make_unique<ThrowingVm>());
    // start catches the exception, logs it under the ERROR level, and still marks the animation
    // state complete, so the page is not stuck behind a closed gate.
    view.start();
    EXPECT_TRUE(view.animState().complete());
    EXPECT_FALSE(log.messages(QStringLiteral("ERROR"), QStringLiteral("TestPage")).isEmpty());
}

// ---- the frame over a fake tray, a fake window kit and a test update manager ---------------

struct KitCalls {
    // Static, so plain function pointers in the API table can write to it. It is shared by every
    // test and reset in the fixture's SetUp.
    static inline QStringList calls;
    static inline bool maximized = false;
    // Calls the ready callback at once with its context, as though the window were ready
    // immediately.
    static void ready(TavrelWindowReadyCallback cb, void* ctx) { cb(ctx); }
    static void none2(int32_t, int32_t) {}
    static void none() {}
    static void minimize() { calls << QStringLiteral("minimize"); }
    static void maximize() {
        calls << QStringLiteral("maximize");
        maximized = true;
    }
    static void restore() {
        calls << QStringLiteral("restore");
        maximized = false;
    }
    // Reports what the last maximize or restore set, so the title bar's button can follow the
    // window state.
    static bool isMaximized() { return maximized; }
    static void drag() { calls << QStringLiteral("startDragMove"); }
    static void fullScreen(bool) {}
    static void resize(int32_t) {}
};

// Filled by position, so the order must match the fields of TavrelWindowKitApi, starting with the
// struct size. The entries tests do not check point to do-nothing functions.
const TavrelWindowKitApi kFakeKit{sizeof(TavrelWindowKitApi),
                                  &KitCalls::ready,
                                  &KitCalls::none2,
                                  &KitCalls::none2,
                                  &KitCalls::none,
                                  &KitCalls::none,
                                  &KitCalls::none,
                                  &KitCalls::minimize,
                                  &KitCalls::maximize,
                                  &KitCalls::restore,
                                  &KitCalls::isMaximized,
                                  &KitCalls::drag,
                                  &KitCalls::fullScreen,
                                  &KitCalls::resize,
                                  &KitCalls::none};

// Records which exit call was made instead of ending the test process.
struct ExitRecorder : platform::ProcessExitApi {
    QStringList* log;
    explicit ExitRecorder(QStringList* l) : log(l) {}
    void exit(int) override { *log << QStringLiteral("exit"); }
    void exitProcess(unsigned) override { *log << QStringLiteral("exitProcess"); }
};

// The download side with a file check that can be held open, as a real check of a large
// file keeps the install action waiting for seconds.
struct HeldFileChecks : FakeOtaDownloads {
    // While set, each file check suspends before running, until release is called.
    bool hold = false;
    // While set, checkOtaFile records its call, sets the item back to idle and returns false
    // without calling the base check.
    bool refuseInstall = false;  // the install's own check fails, so it ends there
    // The handle of the suspended check; empty when nothing is held.
    std::coroutine_handle<> waiting;

    // An awaitable that always suspends and hands the coroutine's handle to the slot. Nothing
    // resumes it except release.
    struct Gate {
        std::coroutine_handle<>* slot;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) const { *slot = h; }
        void await_resume() const noexcept {}
    };

    // Once resumed, or at once when not held, the base check decides the result.
    QCoro::Task<bool> _checkFile(OTAInfo info) override {
        if (hold) {
            Gate gate{&waiting};
            co_await gate;
        }
        auto check = FakeOtaDownloads::_checkFile(std::move(info));
        co_return co_await check;
    }
    QCoro::Task<bool> checkOtaFile(OtaItemPtr item) override {
        if (!refuseInstall) {
            auto check = FakeOtaDownloads::checkOtaFile(std::move(item));
            co_return co_await check;
        }
        // Recorded in the same calls list, so tests can count checkOtaFile calls whichever branch
        // ran.
        calls.push_back({"checkOtaFile", item->type, item->otaInfo, QString(), item->status});
        item->updateStatus(int(OtaStatus::idle));
        co_return false;
    }
    // Asserts that a check is actually waiting. The stored handle is cleared before it resumes, so
    // a new hold during the resumption gets an empty slot. Pending events then run so the check's
    // follow-up work completes.
    void release() {
        ASSERT_TRUE(bool(waiting));
        std::exchange(waiting, {}).resume();
        drainEvents();
    }
};

class Frame : public ::testing::Test {
protected:
    // Edition, language, tray instance and window kit are global. They are set before the update
    // manager is built and registered for the UI, and the kit's recorded calls and maximized flag
    // are reset for each test.
    void SetUp() override {
        useEdition(true);
        S::load(QStringLiteral("en_US"));
        TrayFacility::setInstanceForTesting(&tray);
        engine::setWindowKit(&kFakeKit);
        KitCalls::calls.clear();
        KitCalls::maximized = false;
        // The manager uses this fixture's settings store, the download side that holds file
        // checks, and the shared environment.
        ota = std::make_unique<TavrelOta>(
            TavrelOta::Deps{nullptr, nullptr, &sp, &downloads, &Environment::getInstance()});
        setOtaForUiTesting(ota.get());
    }
    // Unregisters the globals before the fixture's members are destroyed, so no later code reaches
    // objects of a finished test.
    void TearDown() override {
        setOtaForUiTesting(nullptr);
        engine::setWindowKit(nullptr);
        TrayFacility::setInstanceForTesting(nullptr);
    }
    FakeTray tray;
    SpUtil sp;
    HeldFileChecks downloads;
    std::unique_ptr<TavrelOta> ota;
};

TEST_F(Frame, TabsSwitchBranchesAndAPushedPageSurvivesARoundTrip) {
    // The router builds the page content from the route table; it is laid into the window with no
    // margins.
    Router router(TavrelRouterConfig::routeTable());
    QWidget window;
    window.resize(960, 600);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(router.buildContent(&window));
    window.show();
    drainEvents();
    auto* page = window.findChild<FullMainPage*>();
    ASSERT_NE(page, nullptr);
    // The shell starts on the game tab, and the main page registers exactly one tray listener.
    EXPECT_EQ(router.shell()->currentIndex(), int(FullPageTab::game));
    EXPECT_EQ(tray.listeners.size(), 1u);

    int notified = 0;
    QObject::connect(page->viewModel(), &BaseViewModel::changed, [&] { ++notified; });
    // Tapping the tab that is already selected must not notify the model's listeners.
    page->tapTab(FullPageTab::game);  // the selected tab again
    EXPECT_EQ(notified, 0);

    ASSERT_TRUE(router.push(QStringLiteral("/game/detail?game_id=12&app_id=730&platform=steam")));
    // Ends the push animation, so top() is already the detail page.
    router.shell()->currentNavigator()->finishTransition();
    QPointer<QWidget> detail = router.shell()->currentNavigator()->top();
    ASSERT_TRUE(detail);
    EXPECT_NE(detail->findChild<GameDetailPage*>(), nullptr);

    // The agreement was never accepted on this machine: it opens over the page.
    ASSERT_EQ(DialogLayer::countOf(&window), 1);
    // Deleting the top layer removes the agreement, so the clicks below reach the tabs.
    delete DialogLayer::topOf(&window);
    // A tab switch notifies once, selects the tab in the model and moves the shell to that branch,
    // whose top holds the VideoPage.
    clickAt(page->tabItem(FullPageTab::video3d));
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(page->viewModel()->selectTab(), FullPageTab::video3d);
    EXPECT_EQ(router.shell()->currentIndex(), int(FullPageTab::video3d));
    EXPECT_NE(
        router.shell()->currentNavigator()->top()->findChild<QWidget*>(QStringLiteral("VideoPage")),
        nullptr);
    // Each tab keeps its own stack: returning to the game tab shows the same detail page, still
    // alive and visible.
    clickAt(page->tabItem(FullPageTab::game));
    EXPECT_EQ(router.shell()->currentNavigator()->top(), detail.data());
    EXPECT_TRUE(detail->isVisible());
    // The selected tab is filled with the brand colour.
    const QImage tab = page->tabItem(FullPageTab::game)->grab().toImage();
    // Alpha is masked off, so only the RGB of the tab's centre is compared with the brand colour.
    EXPECT_EQ(tab.pixelColor(tab.width() / 2, tab.height() / 2).rgb() & 0xFFFFFF,
              XColors::primary() & 0xFFFFFF);

    // After the pop's animation and deferred deletes, the detail page no longer exists.
    ASSERT_TRUE(router.pop());
    router.shell()->currentNavigator()->finishTransition();
    drainDeletes();
    EXPECT_FALSE(detail);
}

TEST_F(Frame, TitleBarMovesOnlyFromItsBackgroundAndFollowsTheWindowState) {
    QWidget window;
    window.resize(960, 100);
    // A 0.6 scale: the bar's 74 design units become int(44.4) = 44 px.
    auto* root = new UnitsScope(0.6, &window);
    root->resize(960, 100);
    auto* bar = new ActionBar({QStringLiteral("3D Vantoria"), true, true, true}, root);
    bar->resize(960, int(74 * 0.6));
    window.show();
    drainEvents();

    // The middle of the bar, 10 px down: its background, away from the buttons.
    const QPointF empty(bar->width() / 2.0, 10);
    // Press, move 30 px with the left button held, then release. One drag move is expected, and
    // nothing else.
    press(bar, empty);
    postAndDrain(bar, new QMouseEvent(QEvent::MouseMove, empty + QPointF(30, 0),
                                      bar->mapToGlobal(empty + QPointF(30, 0)), Qt::NoButton,
                                      Qt::LeftButton, Qt::NoModifier));
    release(bar, empty + QPointF(30, 0));
    EXPECT_EQ(KitCalls::calls, QStringList{QStringLiteral("startDragMove")});

    KitCalls::calls.clear();
    clickAt(bar->minimizeButton());
    EXPECT_EQ(KitCalls::calls, QStringList{QStringLiteral("minimize")});

    KitCalls::calls.clear();
    // A double click on the background maximizes. Because isMaximized then reports true, the
    // button shows the restore icon.
    postAndDrain(bar, new QMouseEvent(QEvent::MouseButtonDblClick, empty, bar->mapToGlobal(empty),
                                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    EXPECT_EQ(KitCalls::calls, QStringList{QStringLiteral("maximize")});
    EXPECT_EQ(bar->maximizeButton()->icon()->path(), QStringLiteral("images/ic_restore.svg"));
    // While maximized, the same button restores.
    clickAt(bar->maximizeButton());
    EXPECT_EQ(KitCalls::calls.last(), QStringLiteral("restore"));
    // The icon changes only when the window reports a state change, not on the click itself.
    postAndDrain(&window, new QEvent(QEvent::WindowStateChange));
    EXPECT_EQ(bar->maximizeButton()->icon()->path(), QStringLiteral("images/ic_maximize.svg"));
}

struct OpenedLinks final : platform::ShellApi {
    QStringList opened;
    // Records the file each shell call is asked to open and reports success.
    std::int32_t shellExecuteExW(platform::ShellExecuteInfo* info) override {
        if (info && info->lpFile) opened << QString::fromStdU16String(info->lpFile);
        return 1;
    }
};

TEST_F(Frame, AboutDialogOpensBothPagesAndClosesFromItsIcon) {
    OpenedLinks shell;
    // The shell seam points to the recorder for the guard's lifetime. The inner block makes the
    // window and its dialogs go first.
    test::SeamGuard shellSeam(&platform::setShellApiForTest, &shell);
    {
        QWidget window;
        window.resize(960, 600);
        auto* root = new UnitsScope(0.6, &window);
        root->resize(960, 600);
        auto* bar = new ActionBar({QStringLiteral("3D Vantoria"), true, true, true}, root);
        bar->resize(960, int(74 * 0.6));
        window.show();
        drainEvents();
        // The about button is found by its object name.
        auto* about = bar->findChild<QWidget*>(QStringLiteral("about"));
        ASSERT_NE(about, nullptr);
        clickAt(about);
        ASSERT_EQ(DialogLayer::countOf(&window), 1);
        auto* panel = window.findChild<QWidget*>(QStringLiteral("AboutDialog"));
        ASSERT_NE(panel, nullptr);
        clickAt(panel->findChild<QWidget*>(QStringLiteral("userAgreement")));
        clickAt(panel->findChild<QWidget*>(QStringLiteral("privacy")));
        // Both links are opened in the order they were clicked.
        EXPECT_EQ(shell.opened, QStringList({F::userAgreementUrl(), F::privacyUrl()}));
        EXPECT_EQ(DialogLayer::countOf(&window), 1) << "a link leaves the dialog open";
        // The dialog leaves only after deferred deletes run.
        clickAt(panel->findChild<QWidget*>(QStringLiteral("close")));
        drainDeletes();
        EXPECT_EQ(DialogLayer::countOf(&window), 0);
    }
}

TEST_F(Frame, NoticeListenerOpensOneCentreAndIsRemovedWithTheBar) {
    QWidget window;
    window.resize(960, 600);
    auto* root = new UnitsScope(0.6, &window);
    root->resize(960, 600);
    window.show();
    // The count before the bar, so the checks measure the bar's own listener alone.
    const std::size_t before = ota->updateType.listenerCount();
    auto* bar = new ActionBar({QStringLiteral("3D Vantoria"), true, true, true}, root);
    EXPECT_GT(ota->updateType.listenerCount(), before);
    EXPECT_EQ(DialogLayer::countOf(&window), 0);
    // A normal notice opens the update centre over the window.
    ota->updateType.set(OtaUpdateType::normal);
    EXPECT_EQ(DialogLayer::countOf(&window), 1);
    EXPECT_TRUE(bar->updateDialogShown());
    bar->updateDialog()->dismiss();
    drainEvents();
    // After dismissal, a new normal notice does not reopen it, even with none set in between.
    ota->updateType.set(OtaUpdateType::none);
    ota->updateType.set(OtaUpdateType::normal);  // a normal notice opens it once per bar
    EXPECT_EQ(DialogLayer::countOf(&window), 0);
    // A forced notice opens it again, though the normal one was dismissed.
    ota->updateType.set(OtaUpdateType::force);
    EXPECT_EQ(DialogLayer::countOf(&window), 1);
    ota->updateType.set(OtaUpdateType::normal);
    ota->updateType.set(OtaUpdateType::force);  // two forced notices, one centre
    EXPECT_EQ(DialogLayer::countOf(&window), 1);
    auto* layer = DialogLayer::topOf(&window);
    // Clicking the backdrop corner does not close a forced centre.
    clickAt(layer, QPointF(2, 2));  // a forced centre ignores the backdrop
    EXPECT_EQ(DialogLayer::countOf(&window), 1);
    // Deleting the bar removes its listener, and the count returns to what it was.
    delete bar;
    EXPECT_EQ(ota->updateType.listenerCount(), before);
}

TEST_F(Frame, TrayMenuFollowsTheLanguageAndQuitHidesTheIconBeforeTheExit) {
    QStringList exits;
    ExitRecorder recorder(&exits);
    // Exit calls go to the recorder while the guard lives.
    test::SeamGuard processExitSeam(&platform::setProcessExitApiForTest, &recorder);
    {
        // The controller lives in this block, so its tray listener is gone by the last check.
        TrayController controller(QStringLiteral("FullMainPage"), QStringLiteral("3D Vantoria"));
        controller._addTrayIcon();
        // Adding the icon sets the icon, then the tooltip, then the context menu, in that order.
        EXPECT_EQ(tray.calls, (QStringList{QStringLiteral("setIcon images/tavrel_icon.ico"),
                                           QStringLiteral("setToolTip 3D Vantoria"),
                                           QStringLiteral("setContextMenu")}));
        ASSERT_EQ(tray.menu.size(), 2u);
        EXPECT_EQ(tray.menu[0].label, QStringLiteral("Open"));
        // Loading another language relabels the existing menu at once.
        S::load(QStringLiteral("de_DE"));
        EXPECT_EQ(tray.menu[0].label, S::current.str_open());
        EXPECT_NE(tray.menu[0].label, QStringLiteral("Open"));
        // English is restored before the exit is clicked.
        S::load(QStringLiteral("en_US"));
        // The exit item destroys the tray icon and ends with exactly one exit call, not
        // exitProcess. Its registration stays while the controller lives.
        tray.clickMenu(QStringLiteral("exit"));
        drainEvents();
        EXPECT_TRUE(tray.destroyed);
        EXPECT_EQ(exits, QStringList{QStringLiteral("exit")});
        EXPECT_EQ(tray.listeners.size(), 1u);
    }
    EXPECT_TRUE(tray.listeners.empty());  // the registration leaves with its page
}

// ---- update controls ---------------------------------------------------------------------

TEST(OtaControls, ByStatus) {
    // The labels are compared with English text, and this test has no fixture to load it.
    S::load(QStringLiteral("en_US"));
    struct Case {
        int status;
        OtaControlKind bar;
        bool dot;
        QString barLabel;
        QString lineLabelInvalid;  // the line's label when the stored version is not valid
    };
    // Statuses 0 and 6 offer no bar control, and their line reads "Check for Updates". Status 1 is
    // a button with a red dot. Statuses 2–4 use a progress control, where 2 has no label, 3 reads
    // Continue and 4 carries a dot. Status 5 is grey with the installing text.
    const Case cases[] = {
        {0, OtaControlKind::none, false, QStringLiteral(""), QStringLiteral("Check for Updates")},
        {1, OtaControlKind::button, true, QStringLiteral("Download Update"),
         QStringLiteral("Download and Install")},
        {2, OtaControlKind::progress, false, QStringLiteral(""), QStringLiteral("")},
        {3, OtaControlKind::progress, false, QStringLiteral("Continue"),
         QStringLiteral("Continue")},
        {4, OtaControlKind::progress, true, QStringLiteral("Install Update"),
         QStringLiteral("Install")},
        {5, OtaControlKind::grey, false, S::current.str_installing(), S::current.str_installing()},
        {6, OtaControlKind::none, false, QStringLiteral(""), QStringLiteral("Check for Updates")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const OtaControlSpec bar = otaBarControl(c.status);
        EXPECT_EQ(bar.kind, c.bar);
        EXPECT_EQ(bar.redDot, c.dot);
        EXPECT_EQ(bar.label, c.barLabel);
        // The line's dot follows the same rule as the bar's.
        EXPECT_EQ(otaLineControl(c.status, false).label, c.lineLabelInvalid);
        EXPECT_EQ(otaLineControl(c.status, false).redDot, c.dot);
        // With a valid stored version, status 1's line label equals the bar's "Download Update".
        if (c.status == 1) {
            EXPECT_EQ(otaLineControl(c.status, true).label, c.barLabel);
        }
    }
    // The rows show version tags: status 1 gives "Updatable <version>", 4 gives "Installable
    // <version>" and 0 gives "Latest". False as the first argument, or status 6, gives "No version
    // available" even when a version is passed.
    EXPECT_EQ(otaVersionTag(true, 1, true, QStringLiteral("2.0.0.0")),
              QStringLiteral("Updatable 2.0.0.0"));
    EXPECT_EQ(otaVersionTag(true, 4, false, QStringLiteral("2.0.0.0")),
              QStringLiteral("Installable 2.0.0.0"));
    EXPECT_EQ(otaVersionTag(true, 0, true, QStringLiteral("2.0.0.0")), QStringLiteral("Latest"));
    EXPECT_EQ(otaVersionTag(false, 1, false, QStringLiteral("")),
              QStringLiteral("No version available"));
    EXPECT_EQ(otaVersionTag(true, 6, false, QStringLiteral("2.0.0.0")),
              QStringLiteral("No version available"));
}

TEST_F(Frame, RedDotOnlyWhileTheUserIsAwaitedAndBackdropCancelsTheInstall) {
    QWidget window;
    window.resize(960, 600);
    auto* root = new UnitsScope(0.6, &window);
    root->resize(960, 600);
    auto* bar = new OtaBar(root);
    bar->resize(960, 60);
    window.show();
    drainEvents();
    // The main module's item drives the bar.
    const OtaItemPtr item = ota->getOtaItem(mainModuleType());
    ASSERT_TRUE(item);
    // A record with a version gives the controls something to offer.
    item->otaInfo = OTAInfo{};
    item->otaInfo->version = QStringLiteral("9.0.0.0");
    // For every status 0–6 the top-right corner is sampled 3 px in. It must be red (red over 200,
    // green under 100) only for 1 and 4, and an inner control must exist only for 1–5.
    for (int status = 0; status <= 6; ++status) {
        item->updateStatus(status);
        drainEvents();
        const QImage shot = bar->control()->grab().toImage();
        const QColor corner = shot.pixelColor(shot.width() - 3, 3);
        const bool red = corner.red() > 200 && corner.green() < 100;
        EXPECT_EQ(red, status == 1 || status == 4) << status;
        EXPECT_EQ(bar->control()->control() != nullptr, status >= 1 && status <= 5) << status;
    }
    // The install dialog opens for the item, which then goes to installing.
    _showInstallOtaDialog(bar, item);
    item->updateStatus(int(OtaStatus::installing));
    ASSERT_EQ(DialogLayer::countOf(&window), 1);
    // A backdrop click closes the dialog and puts the item back to downloaded, so the install does
    // not go on.
    clickAt(DialogLayer::topOf(&window), QPointF(2, 2));
    drainEvents();
    EXPECT_EQ(DialogLayer::countOf(&window), 0);
    EXPECT_EQ(item->status, int(OtaStatus::downloaded));
}

// At the Lite width: the bar's labels are whole, and with nothing to offer the control
// takes no room from the version line.
TEST_F(Frame, TheLiteBarsLabelsFitAndAnEmptyControlLeavesTheVersionLineItsRoom) {
    // The Lite edition with its own manager, registered for the UI. Both are restored at the end
    // of the test.
    useEdition(false);
    TavrelOta liteOta(
        TavrelOta::Deps{nullptr, nullptr, &sp, &downloads, &Environment::getInstance()});
    setOtaForUiTesting(&liteOta);
    QWidget window;
    window.resize(715, 650);
    auto* root = new UnitsScope(UnitsScope::kLiteDesignSize, &window);
    root->resize(715, 650);
    auto* bar = new OtaBar(root);
    // The bar gets the Lite width of 447 design units, scaled.
    bar->resize(int(447 * root->units().factor()), bar->height());
    window.show();
    drainEvents();
    auto* version = bar->findChild<MaybeMarqueeText*>(QStringLiteral("version"));
    ASSERT_NE(version, nullptr);
    const OtaItemPtr item = liteOta.getOtaItem(mainModuleType());
    ASSERT_TRUE(item);
    item->otaInfo = OTAInfo{};
    item->otaInfo->version = QStringLiteral("9.0.0.0");
    // The two side margins, 24 and 20 design units, are scaled and truncated separately. The
    // version line must take all the rest; 1 px is allowed for rounding.
    const int margins = int(24 * root->units().factor()) + int(20 * root->units().factor());
    // Statuses 0 and 6 offer nothing, so the control is hidden and takes no width.
    for (int status : {0, 6}) {
        item->updateStatus(status);
        drainEvents();
        EXPECT_FALSE(bar->control()->isVisibleTo(bar)) << status;
        EXPECT_GE(version->width(), bar->width() - margins - 1) << status;
    }
    for (int status = 1; status <= 5; ++status) {
        item->updateStatus(status);
        drainEvents();
        SCOPED_TRACE(status);
        ASSERT_TRUE(bar->control()->isVisibleTo(bar));
        QWidget* control = bar->control()->control();
        ASSERT_NE(control, nullptr);
        // The label sits in the progress button's inner button, or in a plain BaseButton.
        MaybeMarqueeText* label = nullptr;
        if (auto* smooth = qobject_cast<SmoothProgressButton*>(control))
            label = smooth->button()->label();
        else if (auto* button = qobject_cast<BaseButton*>(control))
            label = button->label();
        ASSERT_NE(label, nullptr);
        if (label->text().isEmpty()) continue;  // the percentage while downloading
        // Not cut: the text needs no more than the width the label has.
        EXPECT_FALSE(label->willTextOverflow(label->width() + 12))
            << label->text().toStdString() << " in " << label->width();
    }
    // The item is reset, and the bar is deleted before the local manager goes out of scope. The
    // fixture's manager and the Full edition are restored for TearDown and later tests.
    item->updateStatus(0);
    delete bar;
    setOtaForUiTesting(ota.get());
    useEdition(true);
}

TEST_F(Frame, AForcedCentreBecomesClosableOnceTheForcedDownloadFailed) {
    QWidget window;
    window.resize(960, 600);
    auto* root = new UnitsScope(0.6, &window);
    root->resize(960, 600);
    window.show();
    const OtaItemPtr item = ota->getOtaItem(mainModuleType());
    ASSERT_TRUE(item);
    item->otaInfo = OTAInfo{};
    // A forced record, with the status written directly so no listener hears it.
    item->otaInfo->isForce = true;
    item->status = int(OtaStatus::available);
    QPointer<BaseDialog> dialog = OtaDialogContent::open(root, true);
    auto* content = window.findChild<OtaDialogContent*>();
    ASSERT_NE(content, nullptr);
    // The centre becomes closable only when a download goes back to available. available →
    // available keeps it forced, and so does downloading.
    EXPECT_FALSE(content->closable());
    item->updateStatus(int(OtaStatus::available));  // not yet downloading: stays forced
    EXPECT_FALSE(content->closable());
    item->updateStatus(int(OtaStatus::downloading));
    EXPECT_FALSE(content->closable());
    item->updateStatus(int(OtaStatus::available));  // the download failed
    EXPECT_TRUE(content->closable());
    // Once closable, the close icon is shown as well.
    EXPECT_TRUE(content->closeIcon()->isVisibleTo(content));
    // The backdrop now closes the centre, and after deferred deletes the dialog is gone.
    clickAt(DialogLayer::topOf(&window), QPointF(2, 2));
    drainDeletes();
    EXPECT_EQ(DialogLayer::countOf(&window), 0);
    EXPECT_FALSE(dialog);
}

TEST_F(Frame, AForcedCentreOpenedDuringItsDownloadBecomesClosableWhenItFails) {
    QWidget window;
    window.resize(960, 600);
    auto* root = new UnitsScope(0.6, &window);
    root->resize(960, 600);
    window.show();
    const OtaItemPtr item = ota->getOtaItem(mainModuleType());
    ASSERT_TRUE(item);
    item->otaInfo = OTAInfo{};
    item->otaInfo->isForce = true;
    // Downloading is already set when the centre opens. The centre must still treat the later
    // change to available as a failed download.
    item->status = int(OtaStatus::downloading);  // the forced download started first
    OtaDialogContent::open(root, true);
    auto* content = window.findChild<OtaDialogContent*>();
    ASSERT_NE(content, nullptr);
    EXPECT_FALSE(content->closable());
    item->updateStatus(int(OtaStatus::available));  // and failed
    EXPECT_TRUE(content->closable());
    clickAt(DialogLayer::topOf(&window), QPointF(2, 2));
    drainDeletes();
    EXPECT_EQ(DialogLayer::countOf(&window), 0);
}

TEST_F(Frame, ALineProgressLabelChangesColourAtTheFillEdge) {
    QWidget window;
    window.resize(960, 600);
    auto* root = new UnitsScope(0.6, &window);
    root->resize(960, 600);
    window.show();
    const OtaItemPtr item = ota->getOtaItem(mainModuleType());
    ASSERT_TRUE(item);
    item->otaInfo = OTAInfo{};
    // Half downloaded gives the "50%" label checked below.
    item->downloadProcess = 0.5;
    item->updateStatus(int(OtaStatus::downloading));
    OtaDialogContent::open(root, false);  // laid out by the dialog after the line is made
    drainEvents();
    auto* content = window.findChild<OtaDialogContent*>();
    ASSERT_NE(content, nullptr);
    auto* smooth = qobject_cast<SmoothProgressButton*>(
        content->lineOf(mainModuleType())->control()->control());
    ASSERT_NE(smooth, nullptr);
    ASSERT_EQ(smooth->button()->label()->text(), QStringLiteral("50%"));
    const QImage shot = smooth->button()->grab().toImage();
    // Over the filled half the label is in the on-primary colour, over the rest in the brand
    // colour: the "0" on the edge is white up to it, "%" blue right of it. A label coloured
    // from the wrong origin draws the part near the edge in the colour beneath it, unseen.
    const int edge = shot.width() / 2, band = shot.width() / 8;
    int white = 0, blue = 0;
    for (int y = 0; y < shot.height(); ++y) {
        // The columns just left of the edge are scanned for near-white pixels; at 200 px that is
        // columns 88 to 98.
        for (int x = edge - shot.width() / 16; x < edge - 1; ++x) {
            const QColor c = shot.pixelColor(x, y);
            white += c.red() > 200 && c.green() > 200 && c.blue() > 200 ? 1 : 0;
        }
        // The columns right of the edge are scanned for bluish pixels; at 200 px that is 102 to
        // 124. Columns edge − 1 to edge + 1 are skipped on both sides, so blended pixels at the
        // edge count for neither.
        for (int x = edge + 2; x < edge + band; ++x) {
            const QColor c = shot.pixelColor(x, y);
            blue += c.blue() > 180 && c.red() < 120 ? 1 : 0;
        }
    }
    EXPECT_GT(white, 0);
    EXPECT_GT(blue, 0);
}

// ---- the window by its title ---------------------------------------------------------------

// The session's top-level windows: one real window under the host's title.
struct TitledWindows : platform::TopWindowsApi {
    QWidget* window = nullptr;
    std::u16string title;
    QStringList asked;  // the titles looked up

    // The class name is ignored. Handle 1 is returned only when the title matches, and every title
    // asked for is recorded.
    platform::HWnd findWindowW(const char16_t*, const char16_t* t) override {
        asked << QString::fromStdU16String(t);
        return std::u16string(t) == title ? 1 : 0;
    }
    // Only handle 1 is acted on. Hide hides the widget, and show or restore shows it. As in Win32,
    // the return value tells whether the window was visible before.
    std::int32_t showWindow(platform::HWnd h, std::int32_t command) override {
        if (h != 1) return 0;
        const bool was = window->isVisible();
        if (command == platform::kSW_HIDE) window->hide();
        if (command == platform::kSW_SHOWWINDOW || command == platform::kSW_RESTORE) window->show();
        return was ? 1 : 0;
    }
    std::int32_t isWindowVisible(platform::HWnd h) override {
        return h == 1 && window->isVisible() ? 1 : 0;
    }
    // Reports the window as never minimized, and activation and focus calls as succeeding.
    std::int32_t isIconic(platform::HWnd) override { return 0; }
    std::int32_t setForegroundWindow(platform::HWnd) override { return 1; }
    platform::HWnd setActiveWindow(platform::HWnd h) override { return h; }
    platform::HWnd setFocus(platform::HWnd h) override { return h; }
};

TEST_F(Frame, CloseHidesTheHostWindowByItsTitleAndTheTrayBringsItBack) {
    struct Case {
        bool full;
        const char* hostTitle;  // the title the host gives its window
    };
    // Each edition with the title its host gives the window. The edition is set per row and Full
    // is restored after the loop.
    for (const Case& c : {Case{true, "3D Vantoria"}, Case{false, "TavrelLite"}}) {
        SCOPED_TRACE(c.hostTitle);
        useEdition(c.full);
        QWidget window;
        window.resize(960, 100);
        TitledWindows windows;
        windows.window = &window;
        windows.title = QString::fromLatin1(c.hostTitle).toStdU16String();
        // Window lookups go to this list while the guard lives.
        test::SeamGuard topWindowsSeam(&platform::setTopWindowsApiForTest, &windows);
        auto* root = new UnitsScope(0.6, &window);
        root->resize(960, 100);
        auto* bar = new ActionBar({F::productName(), c.full, c.full, c.full}, root);
        bar->resize(960, int(74 * 0.6));
        TrayController controller(QStringLiteral("MainPage"), F::selfWindowTitle());
        controller._addTrayIcon();
        window.show();
        drainEvents();

        // The close button hides the window, and the window is looked up exactly once, under the
        // host's title.
        clickAt(bar->closeButton());
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(windows.asked, QStringList{QString::fromLatin1(c.hostTitle)});
        // The tray's open item shows the hidden window again.
        tray.clickMenu(QStringLiteral("open"));
        EXPECT_TRUE(window.isVisible());

        clickAt(bar->closeButton());
        ASSERT_FALSE(window.isVisible());
        // After another close, a mouse down on the icon shows it too.
        tray.mouseDown();  // a left click on the icon does the same
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(tray.calls.contains(QStringLiteral("setToolTip ") + F::productName()));
    }
    useEdition(true);
}

// ---- the install action and the centre's lines -------------------------------------------

TEST_F(Frame, AControlGoneDuringTheFileCheckKeepsTheMainModuleAndInstallsACompanion) {
    struct Case {
        const char* name;
        bool mainModule;
        bool deleteControl;  // else its window is hidden
    };
    // Main module with the control deleted, main module with the window hidden, and a companion
    // with the control deleted.
    const Case cases[] = {{"main module, control deleted", true, true},
                          {"main module, window hidden", true, false},
                          {"companion, control deleted", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // File checks are held, and the install's own check refuses, so a companion's install
        // stops at a recorded checkOtaFile call.
        downloads.calls.clear();
        downloads.hold = true;
        downloads.refuseInstall = true;
        QWidget window;
        window.resize(960, 600);
        auto* root = new UnitsScope(0.6, &window);
        root->resize(960, 600);
        const ModuleType type = c.mainModule ? mainModuleType() : ModuleType::ombrelDepth3d;
        OtaItemPtr item = ota->getOtaItem(type);
        // A companion item is made and added when the manager has none for that module.
        if (!item) {
            item =
                std::make_shared<OtaItem>(OtaItemContext{&sp, &Environment::getInstance()}, type,
                                          OtaItemInfoExt::title(type), QStringLiteral("1.0.0.0"));
            ota->otaItems.push_back(item);
        }
        // A downloaded record whose file the download side reports as good.
        item->otaInfo = OTAInfo{};
        item->otaInfo->moduleType = type;
        item->otaInfo->version = QStringLiteral("9.0.0.0");
        item->otaInfo->fileName = QStringLiteral("setup_9.exe");
        item->otaInfo->url = QStringLiteral("https://127.0.0.1/setup_9.exe");
        item->updateStatus(int(OtaStatus::downloaded));
        downloads.fileGood[QStringLiteral("setup_9.exe")] = true;
        // The main module's control sits in the bar, a companion's in a line. The guarded pointer
        // shows when the control is deleted.
        QPointer<OtaItemControl> control = new OtaItemControl(
            type, c.mainModule ? OtaItemControl::Place::bar : OtaItemControl::Place::line, false,
            root);
        window.show();
        drainEvents();
        ASSERT_EQ(control->item(), item);
        // The click moves the item to installing and leaves the file check suspended.
        clickAt(control->control());
        EXPECT_EQ(item->status, int(OtaStatus::installing));  // the file is being checked
        ASSERT_TRUE(bool(downloads.waiting));
        // While the check waits, the control is deleted or its window hidden.
        if (c.deleteControl) {
            delete control.data();
        } else {
            window.hide();
        }
        // Resuming the check must open no dialog in either case.
        downloads.release();
        EXPECT_EQ(DialogLayer::countOf(&window), 0);
        if (c.mainModule) {
            // Installing would quit the app behind the user's back.
            EXPECT_EQ(item->status, int(OtaStatus::downloaded));
            EXPECT_TRUE(downloads.callsOf("checkOtaFile").empty());
        } else {
            EXPECT_EQ(downloads.callsOf("checkOtaFile").size(), 1u);  // the install ran
        }
    }
    downloads.hold = false;
    downloads.refuseInstall = false;
}

TEST_F(Frame, ALineFollowsTheCurrentItemWhenTheListIsRebuilt) {
    QWidget window;
    window.resize(960, 600);
    auto* root = new UnitsScope(0.6, &window);
    root->resize(960, 600);
    window.show();
    const OtaItemPtr old = ota->getOtaItem(mainModuleType());
    ASSERT_TRUE(old);
    old->otaInfo = OTAInfo{};
    old->otaInfo->version = QStringLiteral("8.0.0.0");
    old->updateStatus(int(OtaStatus::available));
    // A companion's line too: its long description must not widen the centre.
    ota->supportModules.push_back(ModuleType::ombrelDepth3d);
    ota->otaItems.push_back(std::make_shared<OtaItem>(
        OtaItemContext{&sp, &Environment::getInstance()}, ModuleType::ombrelDepth3d,
        OtaItemInfoExt::title(ModuleType::ombrelDepth3d), QString()));
    OtaDialogContent::open(root, false);
    auto* content = window.findChild<OtaDialogContent*>();
    ASSERT_NE(content, nullptr);
    // The centre sits in the middle of the window at its own size.
    EXPECT_EQ(content->width(), int(1180 * 0.6));
    EXPECT_NEAR(content->geometry().center().x(), window.width() / 2, 1);
    OtaItemLineWidget* line = content->lineOf(mainModuleType());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->control()->item(), old);

    // The manager rebuilds its list: a new item of the same module with another record.
    auto fresh = std::make_shared<OtaItem>(OtaItemContext{&sp, &Environment::getInstance()},
                                           mainModuleType(), old->name, old->currentVersion);
    fresh->otaInfo = OTAInfo{};
    fresh->otaInfo->version = QStringLiteral("9.0.0.0");
    fresh->status = int(OtaStatus::downloaded);
    // The list is replaced and the counter raised, so its listeners rebuild. The line must switch
    // to the new item.
    ota->otaItems = {fresh};
    ota->itemList.set(ota->itemList.value() + 1);
    drainEvents();
    EXPECT_EQ(line->control()->item(), fresh);
    // The tag shows the new version, and since the new item is downloaded, the action is install.
    EXPECT_TRUE(line->tagText().endsWith(QStringLiteral("9.0.0.0")))
        << line->tagText().toStdString();
    EXPECT_EQ(line->control()->spec().action, OtaControlAction::install);
    // Changes on the replaced item no longer reach the line.
    old->updateStatus(int(OtaStatus::available));  // the replaced item no longer drives it
    EXPECT_EQ(line->control()->spec().action, OtaControlAction::install);
    // Only the new item's status drives the line; installing turns it grey.
    fresh->updateStatus(int(OtaStatus::installing));
    EXPECT_EQ(line->control()->spec().kind, OtaControlKind::grey);
}

// ---- the agreement over the page: input through the window ---------------------------------

// Input as the window system hands it over: to the window, which finds the receiver (the
// widget under the pointer, the focus widget for keys) and keeps the pointer's grab.
void windowMouse(QWidget* w, QEvent::Type type, QPoint at) {
    // The point is mapped to the top-level widget and the event is sent to its QWindow. Qt's own
    // dispatch then picks the receiver and keeps the press's grab, unlike sending to the widget
    // directly. A release carries no buttons held.
    QWidget* top = w->window();
    const QPoint p = w->mapTo(top, at);
    QMouseEvent e(type, p, top->mapToGlobal(p), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(top->windowHandle(), &e);
    drainEvents();
}
void windowClick(QWidget* w, QPoint at = QPoint(-1, -1)) {
    // (-1,-1) means the centre of the widget.
    if (at.x() < 0) at = w->rect().center();
    // The press may close the top-level window, so the release is sent only if it still exists.
    QPointer<QWidget> top(w->window());
    const QPoint p = w->mapTo(top, at);
    windowMouse(top, QEvent::MouseButtonPress, p);
    if (top) windowMouse(top, QEvent::MouseButtonRelease, p);
}
void windowType(QWidget* window, int k, const QString& text = QString()) {
    // Press and release go to the window, which gives them to its focus widget. The text is the
    // character typed.
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
    QCoreApplication::sendEvent(window->windowHandle(), &press);
    QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, text);
    QCoreApplication::sendEvent(window->windowHandle(), &release);
    drainEvents();
}

// While the agreement is up the page beneath takes no keys and no clicks; once it is
// accepted the keys go where they went before it opened, and a dialog closed over it gives
// the keys back to the agreement.
TEST(AgreementOverThePage, ThePageTakesNoInputWhileItIsUpAndGetsItsKeysBackAfter) {
    useEdition(true);
    S::load(QStringLiteral("en_US"));
    // A window of the given size and scale; add puts a widget into it.
    KitWindow win(QSize(960, 600), 0.6);
    QWidget* window = win.window.get();
    auto* field = win.add(new QLineEdit());
    // The window is activated and the field focused, and a first key proves keys reach the field.
    QApplication::setActiveWindow(window);
    field->setFocus();
    drainEvents();
    windowType(window, Qt::Key_A, QStringLiteral("a"));
    ASSERT_EQ(field->text(), QStringLiteral("a"));

    // The agreement opens over the scope through the test peer.
    QPointer<BaseDialog> agreement = AgreementDialogTestPeer::_show(win.scope);
    drainEvents();
    // A key, a click on the field and another key while the agreement is up. The field keeps its
    // "a" and loses focus.
    windowType(window, Qt::Key_B, QStringLiteral("b"));
    windowClick(field);
    windowType(window, Qt::Key_C, QStringLiteral("c"));
    EXPECT_EQ(field->text(), QStringLiteral("a")) << "the page took input under the dialog";
    EXPECT_FALSE(field->hasFocus());

    auto* user = window->findChild<QWidget*>(QStringLiteral("AgreementUserRow"));
    auto* privacy = window->findChild<QWidget*>(QStringLiteral("AgreementPrivacyRow"));
    ASSERT_TRUE(user && privacy);
    // Each row is clicked near its left edge, at half its height, before Enter is tried.
    windowClick(user, QPoint(4, user->height() / 2));
    windowClick(privacy, QPoint(4, privacy->height() / 2));

    // Another dialog over it, closed again: Enter reaches the agreement.
    auto* other = new BaseDialog(win.scope);
    auto* otherField = new QLineEdit();
    other->content(otherField);
    other->show();
    drainEvents();
    windowType(window, Qt::Key_X, QStringLiteral("x"));
    EXPECT_EQ(otherField->text(), QStringLiteral("x"));
    // Once it closes and is deleted, Enter must reach the agreement, which then closes and leaves
    // no dialog.
    other->dismiss();
    drainDeletes();
    windowType(window, Qt::Key_Return);
    drainDeletes();
    EXPECT_FALSE(agreement) << "Enter after the other dialog closed did not reach the agreement";
    EXPECT_EQ(DialogLayer::countOf(window), 0);

    // Keys then go back to the field that had focus before the agreement, and clicking the field
    // keeps them there.
    windowType(window, Qt::Key_D, QStringLiteral("d"));
    EXPECT_EQ(field->text(), QStringLiteral("ad")) << "keys after the dialog went nowhere";
    windowClick(field);
    windowType(window, Qt::Key_E, QStringLiteral("e"));
    EXPECT_EQ(field->text(), QStringLiteral("ade"));
}

}  // namespace
}  // namespace tavrel::test
