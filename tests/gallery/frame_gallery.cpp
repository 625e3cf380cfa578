// Shots of the page frame, offscreen: the main page, the title bars, the tray menu (also
// after a language change), the about dialog, the update bar in every status with its
// install confirmation, and the update centre in every status, normal and forced.
// Usage: frame_gallery lite|full official|corvel|maruk OUTDIR

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <cstdio>

#include "../app/manager/ota/tavrel_ota_test_peer.h"
#include "../ui/frame/action_bar_test_peer.h"
#include "abi/window_kit_api.h"
#include "edition/dimension.h"
#include "edition/flavors.h"
#include "engine/engine.h"
#include "generated/l10n.h"
#include "manager/auto_task/windows_auto_task.h"
#include "manager/business/environment.h"
#include "manager/database/sp.h"
#include "manager/gaming/gaming_manager.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "manager/ota/tavrel_ota.h"
#include "platform/linux/machine.h"
#include "support/fake_ota_downloads.h"
#include "support/fake_tray.h"
#include "support/qt_test_util.h"
#include "ui/page/common/action_bar.h"
#include "ui/page/full/full_main_page.h"
#include "ui/page/game/game_managers.h"
#include "ui/page/lite/lite_app.h"
#include "ui/page/lite/lite_main_page.h"
#include "ui/router/tavrel_router.h"
#include "ui/tavrel_widgets_binding.h"
#include "ui/theme/brand_theme.h"
#include "ui/tray/tray_controller.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/kit_timers.h"
#include "ui/widget/ota/ota_bar.h"
#include "ui/widget/ota/ota_dialog_content.h"
#include "ui/widget/ota/ota_item_control.h"
#include "ui/widget/ota/ota_ui.h"
#include "ui/widget/units.h"

using namespace tavrel;

namespace {

// g_out is the output directory and g_prefix starts every file name; main sets both before the
// first save, and every shot goes through them.
QString g_out, g_prefix;
// Shot names indexed by the status value the loops pass to setStatus: seven entries cover statuses
// 0 to 6, which is why each status loop runs s from 0 through 6 inclusive.
const char* const kStatusNames[] = {"idle",       "available",  "downloading", "paused",
                                    "downloaded", "installing", "installed"};
// Counts shots that could not be grabbed or written; main reports the count and exits with 1 when
// it is not zero.
int g_failures = 0;

// Several rounds of event processing let layouts and events posted by earlier events settle, then
// deferred deletions are flushed so widgets removed with deleteLater are gone before the next
// grab.
void drain() {
    for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The file name is prefix, subject, '_', state and ".png"; for example, prefix
// "frame_full_official_", subject "title_bar" and state "none" give
// frame_full_official_title_bar_none.png. A null grab or a failed write is reported and counted,
// and the run carries on.
void save(QWidget* w, QStringView subject, QStringView state) {
    drain();
    const QPixmap shot = w->grab();
    const QString file =
        QDir(g_out).filePath(QStringLiteral("%1%2_%3.png").arg(g_prefix, subject, state));
    if (shot.isNull() || !shot.save(file)) {
        std::fprintf(stderr, "shot failed: %s\n", qPrintable(file));
        ++g_failures;
    }
}

// Deletes the top dialog layer of the window again and again until DialogLayer::topOf finds none,
// so stacked dialogs all go.
void closeDialogs(QWidget* window) {
    while (auto* layer = DialogLayer::topOf(window)) delete layer;
}

// A window with the edition's units.
struct Stage {
    QWidget window;
    // Created with the window as parent, so the window owns it; callers add their widgets through
    // root->layout().
    UnitsScope* root;
    explicit Stage(bool lite, QSize size) {
        window.resize(size);
        auto* l = new QVBoxLayout(&window);
        l->setContentsMargins(0, 0, 0, 0);
        // Lite scopes are built from kLiteDesignSize, while the full edition uses the factor 0.6.
        root = lite ? new UnitsScope(UnitsScope::kLiteDesignSize, &window)
                    : new UnitsScope(0.6, &window);
        l->addWidget(root);
        // An empty vertical layout with no margins on the scope, so each caller can add to
        // root->layout() without making one.
        new QVBoxLayout(root);
        root->layout()->setContentsMargins(0, 0, 0, 0);
        // Shown at once so later grabs render laid-out widgets.
        window.show();
    }
};

// The host's window kit, reporting the window maximised or not.
bool g_maximized = false;
// Calls back at once with the given context, so whatever waits for the window to be ready goes on
// synchronously.
void kitReady(TavrelWindowReadyCallback cb, void* ctx) { cb(ctx); }
void kitNone2(int32_t, int32_t) {}
void kitNone() {}
// Answers from g_maximized, which main switches on and off around a WindowStateChange event.
bool kitIsMaximized() { return g_maximized; }
void kitFullScreen(bool) {}
void kitResize(int32_t) {}
// The table opens with its own size, then the function pointers in declaration order; apart from
// the ready callback and the maximised query, every entry does nothing.
const TavrelWindowKitApi kGalleryKit{sizeof(TavrelWindowKitApi),
                                     &kitReady,
                                     &kitNone2,
                                     &kitNone2,
                                     &kitNone,
                                     &kitNone,
                                     &kitNone,
                                     &kitNone,
                                     &kitNone,
                                     &kitNone,
                                     &kitIsMaximized,
                                     &kitNone,
                                     &kitFullScreen,
                                     &kitResize,
                                     &kitNone};

void setStatus(TavrelOta& ota, ModuleType type, int status, double progress, bool force = false) {
    const OtaItemPtr item = ota.getOtaItem(type);
    if (!item) return;
    OTAInfo info;
    info.version = QStringLiteral("2.1.0.0");
    info.isForce = force;
    item->otaInfo = info;
    item->status = status;
    item->downloadProcess = progress;
    // Raises the change counter by one, so anything watching it sees a new value even when the
    // status itself stays the same.
    item->changes.set(item->changes.value() + 1);
}

}  // namespace

int main(int argc, char** argv) {
    // Runs without a display unless the caller chose a platform.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Needs edition, theme and output directory; anything missing exits with 2 before any shot.
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: frame_gallery lite|full official|corvel|maruk OUTDIR\n");
        return 2;
    }
    const QString edition = args[1], theme = args[2];
    g_out = args[3];
    QDir().mkpath(g_out);
    // For example, lite and corvel give "frame_lite_corvel_".
    g_prefix = QStringLiteral("frame_") + edition + u'_' + theme + u'_';
    // Any edition other than "lite" is drawn as the full edition.
    const bool lite = edition == QLatin1String("lite");
    Dimension::getInstance().initDimension(
        {"fn", "ulvex", lite ? "tavrelLite" : "tavrel", "production", theme.toStdString()});
    // The brand theme is chosen by the index that Dimension derives from the theme argument.
    BrandThemeManager::getInstance().setCurrentThemeByIndex(
        static_cast<int>(Dimension::getInstance().themeColor()));
    TavrelWidgetsBinding::ensureInitialized();
    S::load(QStringLiteral("en_US"));
    // Single-shot timers never fire, so delayed callbacks cannot change a screen between setting
    // it up and grabbing it.
    KitTimers::setSingleShotForTesting([](int, QObject*, std::function<void()>) {});
    // A machine of its own, so the environment (the version the screens show) can be read.
    QTemporaryDir machine;
    // A temporary machine layout serves as the root while machineScope lives, and the environment
    // is initialised against it with a 30000 limit before any screen reads the version.
    platform::linuxdev::ensureMachineLayout(machine.path().toStdString());
    platform::linuxdev::ScopedMachineRoot machineScope(machine.path().toStdString());
    test::runTask(Environment::getInstance().init(), 30000);
    engine::setWindowKit(&kGalleryKit);

    // The fake tray collects the menu entries that the tray section reads back later.
    test::FakeTray tray;
    TrayFacility::setInstanceForTesting(&tray);
    SpUtil sp;
    test::FakeOtaDownloads downloads;
    // The first two dependencies are null; only the preferences, fake downloads and environment
    // are supplied.
    TavrelOta ota({nullptr, nullptr, &sp, &downloads, &Environment::getInstance()});
    // The full edition lists three modules and adds items for two of them, so the update centre
    // has more than the main item to show.
    if (!lite) {
        ota.supportModules = {ModuleType::tavrel, ModuleType::ombrelDepth3d, ModuleType::sv3dApp};
        ota.otaItems.push_back(std::make_shared<OtaItem>(
            OtaItemContext{&sp, &Environment::getInstance()}, ModuleType::ombrelDepth3d,
            QStringLiteral("Sorvane"), QString()));
        ota.otaItems.push_back(std::make_shared<OtaItem>(
            OtaItemContext{&sp, &Environment::getInstance()}, ModuleType::sv3dApp,
            QStringLiteral("Sorvane Plus"), QString()));
    }
    // The OTA widgets read this instance; it is cleared again at the end of main, before ota is
    // destroyed.
    setOtaForUiTesting(&ota);
    const ModuleType main = mainModuleType();

    if (!lite) {
        // The main page, each tab selected.
        Router router(TavrelRouterConfig::routeTable());
        Stage stage(false, QSize(960, 600));
        stage.root->layout()->addWidget(router.buildContent(stage.root));
        drain();
        // Dialogs that the page opened while being built are closed, so the first shot shows the
        // page itself.
        closeDialogs(&stage.window);
        save(&stage.window, u"main_page", u"game");
        auto* page = stage.window.findChild<FullMainPage*>();
        page->tapTab(FullPageTab::video3d);
        save(&stage.window, u"main_page", u"video3d");
        page->tapTab(FullPageTab::videoHarvale);
        save(&stage.window, u"main_page", u"videoHarvale");
        page->tapTab(FullPageTab::game);
        router.push(QStringLiteral("/game/detail?game_id=12&app_id=730&platform=steam"));
        // The navigator animation is paused and held at time 225, which catches the route change
        // partway through.
        router.shell()->currentNavigator()->animation()->pause();
        router.shell()->currentNavigator()->animation()->setCurrentTime(225);
        save(&stage.window, u"main_page", u"transition_t075");
        // Ending the transition leaves the detail page alone on screen for the last shot.
        router.shell()->currentNavigator()->finishTransition();
        save(&stage.window, u"main_page", u"detail");
    }
    if (lite) {
        // The Lite root: title bar, the page below it and the update bar at the bottom.
        QWidget window;
        window.resize(715, 650);
        auto* l = new QVBoxLayout(&window);
        l->setContentsMargins(0, 0, 0, 0);
        // Its page over game managers of its own (never started): the body is shown at once.
        Windows3DModRepo modRepo{Windows3DModRepo::Deps{}};
        LocalAppsRepo localApps{LocalAppsRepo::Deps{}};
        GamingManager gaming{GamingManager::Deps{}};
        WindowsAutoTask autoTask{WindowsAutoTask::Deps{}};
        const GameManagers managers{modRepo, localApps, gaming, ota, autoTask};
        // LiteApp reads these managers; the hook is reset before they go out of scope at the end
        // of the block.
        setGameManagersForUiTesting(&managers);
        auto* liteApp = new LiteApp(&window);
        l->addWidget(liteApp);
        window.show();
        // Forces the normal state so the body is drawn without waiting for any loading.
        liteApp->page()->viewModel()->changeState(PageState::normal);
        // Status 1 is the one kStatusNames calls "available", and 0 the one it calls "idle".
        setStatus(ota, main, 1, 0);
        save(&window, u"main_page", u"update_available");
        setStatus(ota, main, 0, 0);
        save(&window, u"main_page", u"no_update");
        setGameManagersForUiTesting(nullptr);
    }
    {
        // The title bar, with and without an update.
        // A Lite root scales with its window, so the Lite bars get the whole 715 × 650 window.
        Stage stage(lite, lite ? QSize(715, 650) : QSize(960, 60));
        // The three flags are true only for the full edition.
        auto* bar = new ActionBar({F::productName(), !lite, !lite, !lite}, stage.root);
        stage.root->layout()->addWidget(bar);
        // The stretch keeps the bar at the top of the whole Lite window.
        if (lite) static_cast<QVBoxLayout*>(stage.root->layout())->addStretch(1);
        save(&stage.window, u"title_bar", u"none");
        if (!lite) {
            setStatus(ota, main, 1, 0);
            // The change handler is called directly through the test peer so the bar reacts to the
            // new status; dialogs it may open are closed before the shot.
            TavrelOtaTestPeer(ota)._onOtaItemChange();
            closeDialogs(&stage.window);
            save(&stage.window, u"title_bar", u"update");
            setStatus(ota, main, 0, 0);
            TavrelOtaTestPeer(ota)._onOtaItemChange();
            // Maximised: the restore picture in place of the maximise one.
            QEvent change(QEvent::WindowStateChange);
            g_maximized = true;
            QCoreApplication::sendEvent(&stage.window, &change);
            save(&stage.window, u"title_bar", u"maximized");
            g_maximized = false;
            QCoreApplication::sendEvent(&stage.window, &change);
        }
    }
    {
        // The tray menu as the system shows it.
        TrayController controller(QStringLiteral("Gallery"), F::selfWindowTitle());
        // Adds the tray icon, after which the entries the controller gave the fake tray are copied
        // into a visible QMenu.
        controller._addTrayIcon();
        QMenu menu;
        for (const auto& item : tray.menu) menu.addAction(item.label);
        menu.adjustSize();
        menu.show();
        save(&menu, u"tray_menu", u"open");
        // Set again in the new language.
        S::load(QStringLiteral("de_DE"));
        QMenu german;
        for (const auto& item : tray.menu) german.addAction(item.label);
        german.adjustSize();
        german.show();
        save(&german, u"tray_menu", u"open_de");
        S::load(QStringLiteral("en_US"));
    }
    // Drawn with full-edition units on a 960 × 600 window, with all three flags off.
    if (lite) {
        // The Lite bar has no about button; its dialog would name the Lite product.
        Stage stage(false, QSize(960, 600));
        auto* bar = new ActionBar({F::productName(), false, false, false}, stage.root);
        stage.root->layout()->addWidget(bar);
        static_cast<QVBoxLayout*>(stage.root->layout())->addStretch(1);
        drain();
        // The test peer opens the dialog that the about button would open.
        ActionBarTestPeer(*bar)._launchPrivacyDialog();
        save(&stage.window, u"about_dialog", u"shown");
        closeDialogs(&stage.window);
    }
    if (!lite) {
        Stage stage(false, QSize(960, 600));
        auto* bar = new ActionBar({F::productName(), true, true, true}, stage.root);
        stage.root->layout()->addWidget(bar);
        static_cast<QVBoxLayout*>(stage.root->layout())->addStretch(1);
        drain();
        ActionBarTestPeer(*bar)._launchPrivacyDialog();
        save(&stage.window, u"about_dialog", u"shown");
        closeDialogs(&stage.window);
        for (int s = 0; s <= 6; ++s) {
            setStatus(ota, main, s, 0.42);
            // When main is idle, the second module is given status 1 so the centre still lists one
            // update.
            setStatus(ota, ModuleType::ombrelDepth3d, s == 0 ? 1 : s, 0.42);
            // A fresh non-forced centre for each status; it is dismissed after its shot so the
            // next status opens on an empty window.
            auto* dialog = OtaDialogContent::open(bar, false);
            save(&stage.window, u"update_centre", QString::fromLatin1(kStatusNames[s]));
            dialog->dismiss();
        }
        // Main is downloading at 30 percent with the force flag set.
        setStatus(ota, main, 2, 0.3, true);
        OtaDialogContent::open(bar, true);
        save(&stage.window, u"update_centre", u"forced");
        // The forced download failed: the item is offered again and the centre can close.
        if (const OtaItemPtr item = ota.getOtaItem(main)) item->updateStatus(1);
        save(&stage.window, u"update_centre", u"forced_download_failed");
        closeDialogs(&stage.window);
    }
    {
        // The update bar in every status.
        Stage stage(lite, lite ? QSize(715, 650) : QSize(960, 60));
        // The stretch comes before the bar, so in Lite the bar sits at the bottom of the window.
        if (lite) static_cast<QVBoxLayout*>(stage.root->layout())->addStretch(1);
        auto* bar = new OtaBar(stage.root);
        stage.root->layout()->addWidget(bar);
        for (int s = 0; s <= 6; ++s) {
            setStatus(ota, main, s, 0.42);
            save(&stage.window, u"update_bar", QString::fromLatin1(kStatusNames[s]));
        }
        if (lite) {
            // The install confirmation over the Lite window.
            setStatus(ota, main, 4, 1.0);
            _showInstallOtaDialog(bar, ota.getOtaItem(main));
            save(&stage.window, u"update_bar", u"install_confirmation");
            closeDialogs(&stage.window);
        }
    }
    // The test hooks are cleared before the objects they point to are destroyed at the end of
    // main.
    setOtaForUiTesting(nullptr);
    TrayFacility::setInstanceForTesting(nullptr);
    engine::setWindowKit(nullptr);
    if (g_failures) std::fprintf(stderr, "%d shots failed\n", g_failures);
    // Exits with 0 only when every shot was written.
    return g_failures ? 1 : 0;
}
