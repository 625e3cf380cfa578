// Shots of the page frame, offscreen: the main page, the title bars, the tray menu, the
// about dialog, the update bar in every status and the update centre, normal and forced.
// Usage: frame_gallery lite|full official|corvel|maruk OUTDIR

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QVBoxLayout>
#include <cstdio>

#include "edition/dimension.h"
#include "edition/flavors.h"
#include "generated/l10n.h"
#include "manager/business/environment.h"
#include "manager/database/sp.h"
#include "manager/ota/tavrel_ota.h"
#include "support/fake_ota_downloads.h"
#include "support/fake_tray.h"
#include "ui/page/common/action_bar.h"
#include "ui/router/tavrel_router.h"
#include "ui/tavrel_widgets_binding.h"
#include "ui/theme/brand_theme.h"
#include "ui/tray/tray_controller.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/kit_timers.h"
#include "ui/widget/ota/ota_bar.h"
#include "ui/widget/ota/ota_dialog_content.h"
#include "ui/widget/ota/ota_ui.h"
#include "ui/widget/units.h"

using namespace tavrel;

namespace {

QString g_out, g_prefix;
int g_failures = 0;

void drain() {
    for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void save(QWidget* w, const QString& subject, const QString& state) {
    drain();
    const QPixmap shot = w->grab();
    const QString file = QDir(g_out).filePath(g_prefix + subject + u'_' + state + ".png");
    if (shot.isNull() || !shot.save(file)) {
        std::fprintf(stderr, "shot failed: %s\n", qPrintable(file));
        ++g_failures;
    }
}

void closeDialogs(QWidget* window) {
    while (auto* layer = DialogLayer::topOf(window)) delete layer;
}

// A window with the edition's units.
struct Stage {
    QWidget window;
    UnitsScope* root;
    explicit Stage(bool lite, QSize size) {
        window.resize(size);
        auto* l = new QVBoxLayout(&window);
        l->setContentsMargins(0, 0, 0, 0);
        root = lite ? new UnitsScope(UnitsScope::kLiteDesignSize, &window)
                    : new UnitsScope(0.6, &window);
        l->addWidget(root);
        new QVBoxLayout(root);
        root->layout()->setContentsMargins(0, 0, 0, 0);
        window.show();
    }
};

void setStatus(TavrelOta& ota, ModuleType type, int status, double progress, bool force = false) {
    const OtaItemPtr item = ota.getOtaItem(type);
    if (!item) return;
    OTAInfo info;
    info.version = QStringLiteral("2.1.0.0");
    info.isForce = force;
    item->otaInfo = info;
    item->status = status;
    item->downloadProcess = progress;
    item->changes.set(item->changes.value() + 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: frame_gallery lite|full official|corvel|maruk OUTDIR\n");
        return 2;
    }
    const QString edition = args[1], theme = args[2];
    g_out = args[3];
    QDir().mkpath(g_out);
    g_prefix = QStringLiteral("frame_") + edition + u'_' + theme + u'_';
    const bool lite = edition == QLatin1String("lite");
    Dimension::getInstance().initDimension(
        {"fn", "ulvex", lite ? "tavrelLite" : "tavrel", "production", theme.toStdString()});
    BrandThemeManager::getInstance().setCurrentThemeByIndex(
        static_cast<int>(Dimension::getInstance().themeColor()));
    TavrelWidgetsBinding::ensureInitialized();
    S::load(QStringLiteral("en_US"));
    KitTimers::setSingleShotForTesting([](int, QObject*, std::function<void()>) {});

    test::FakeTray tray;
    TrayFacility::setInstanceForTesting(&tray);
    SpUtil sp;
    test::FakeOtaDownloads downloads;
    TavrelOta ota({nullptr, nullptr, &sp, &downloads, &Environment::getInstance()});
    if (!lite) {
        ota.supportModules = {ModuleType::tavrel, ModuleType::ombrelDepth3d, ModuleType::sv3dApp};
        ota.otaItems.push_back(std::make_shared<OtaItem>(
            OtaItemContext{&sp, &Environment::getInstance()}, ModuleType::ombrelDepth3d,
            QStringLiteral("Sorvane"), QString()));
        ota.otaItems.push_back(std::make_shared<OtaItem>(
            OtaItemContext{&sp, &Environment::getInstance()}, ModuleType::sv3dApp,
            QStringLiteral("Sorvane Plus"), QString()));
    }
    setOtaForUiTesting(&ota);
    const ModuleType main = mainModuleType();

    if (!lite) {
        // The main page, each tab selected.
        Router router(TavrelRouterConfig::routeTable());
        Stage stage(false, QSize(960, 600));
        stage.root->layout()->addWidget(router.buildContent(stage.root));
        drain();
        closeDialogs(&stage.window);
        save(&stage.window, "main_page", "game");
        router.shell()->goBranch(1);
        save(&stage.window, "main_page", "video3d");
        router.shell()->goBranch(2);
        save(&stage.window, "main_page", "videoHarvale");
        router.push(QStringLiteral("/game/detail?game_id=12&app_id=730&platform=steam"));
        router.shell()->currentNavigator()->animation()->pause();
        router.shell()->currentNavigator()->animation()->setCurrentTime(225);
        save(&stage.window, "main_page", "transition_t075");
        router.shell()->currentNavigator()->finishTransition();
        save(&stage.window, "main_page", "detail");
    }
    {
        // The title bar, with and without an update.
        // A Lite root scales with its window, so the Lite bars get the whole 715 × 650 window.
        Stage stage(lite, lite ? QSize(715, 650) : QSize(960, 60));
        auto* bar = new ActionBar({F::productName(), !lite, !lite, !lite}, stage.root);
        stage.root->layout()->addWidget(bar);
        if (lite) static_cast<QVBoxLayout*>(stage.root->layout())->addStretch(1);
        save(&stage.window, "title_bar", "none");
        if (!lite) {
            setStatus(ota, main, 1, 0);
            ota._onOtaItemChange();
            closeDialogs(&stage.window);
            save(&stage.window, "title_bar", "update");
            setStatus(ota, main, 0, 0);
            ota._onOtaItemChange();
        }
    }
    {
        // The tray menu as the system shows it.
        TrayController controller(QStringLiteral("Gallery"), F::selfWindowTitle());
        controller._addTrayIcon();
        QMenu menu;
        for (const auto& item : tray.menu) menu.addAction(item.label);
        menu.adjustSize();
        menu.show();
        save(&menu, "tray_menu", "open");
    }
    if (!lite) {
        Stage stage(false, QSize(960, 600));
        auto* bar = new ActionBar({F::productName(), true, true, true}, stage.root);
        stage.root->layout()->addWidget(bar);
        static_cast<QVBoxLayout*>(stage.root->layout())->addStretch(1);
        drain();
        bar->_launchPrivacyDialog();
        save(&stage.window, "about_dialog", "shown");
        closeDialogs(&stage.window);
        const char* names[] = {"idle",   "available",  "downloading",
                               "paused", "downloaded", "installing"};
        for (int s = 0; s <= 5; ++s) {
            setStatus(ota, main, s, 0.42);
            setStatus(ota, ModuleType::ombrelDepth3d, s == 0 ? 1 : s, 0.42);
            auto* dialog = OtaDialogContent::open(bar, false);
            save(&stage.window, "update_centre", QString::fromLatin1(names[s]));
            dialog->dismiss();
        }
        setStatus(ota, main, 2, 0.3, true);
        OtaDialogContent::open(bar, true);
        save(&stage.window, "update_centre", "forced");
        closeDialogs(&stage.window);
    }
    {
        // The update bar in every status.
        Stage stage(lite, lite ? QSize(715, 650) : QSize(960, 60));
        if (lite) static_cast<QVBoxLayout*>(stage.root->layout())->addStretch(1);
        auto* bar = new OtaBar(stage.root);
        stage.root->layout()->addWidget(bar);
        const char* names[] = {"idle",   "available",  "downloading",
                               "paused", "downloaded", "installing"};
        for (int s = 0; s <= 5; ++s) {
            setStatus(ota, main, s, 0.42);
            save(&stage.window, "update_bar", QString::fromLatin1(names[s]));
        }
    }
    setOtaForUiTesting(nullptr);
    TrayFacility::setInstanceForTesting(nullptr);
    if (g_failures) std::fprintf(stderr, "%d shots failed\n", g_failures);
    return g_failures ? 1 : 0;
}
