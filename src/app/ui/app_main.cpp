/*
 * Runs the app's start-up as a coroutine and puts the UI root into the engine's view. appMain sets
 * up the edition, theme, fonts, channels and lifecycle feed, and starts the managers without
 * waiting for them. It then awaits the environment and then the language data before it finishes
 * font registration and shows the root. Gates are opened from frames the engine composes, or at
 * once when there is no view, so nothing waiting on them is held.
 */
#include "ui/app_main.h"

#include <QCoreApplication>
#include <QVBoxLayout>

#include "abi/window_kit_api.h"
#include "edition/dimension.h"
#include "engine/engine.h"
#include "engine/start_marks.h"
#include "manager/business/environment.h"
#include "manager/first_frame_gate.h"
#include "manager/init_mgr.h"
#include "manager/local_apps/app_assets.h"
#include "manager/locale/language_region_repo.h"
#include "manager/locale/string_locale.h"
#include "ui/app_lifecycle_bridge.h"
#include "ui/app_root.h"
#include "ui/channel/event_channel_velkorin.h"
#include "ui/channel/method_channel_depth_lift.h"
#include "ui/channel/method_channel_ravost.h"
#include "ui/tavrel_widgets_binding.h"
#include "ui/theme/app_fonts.h"
#include "ui/theme/brand_theme.h"
#include "utils/async/async.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {

const TavrelWindowKitApi* windowKitApi() {
    return static_cast<const TavrelWindowKitApi*>(engine::windowKit());
}

// A plain callback for the window kit, so it looks the kit up again itself; the 880×600 minimum is
// set before the 960×600 size.
void applyFullWindowRule(void*) {
    const auto* kit = windowKitApi();
    if (!kit) return;
    kit->setMinSize(880, 600);
    kit->setSize(960, 600);
    kit->alignTopCenter();
    kit->show();
}

void showUiRoot() {
    auto* engine = engine::currentEngine();
    QWidget* view = engine ? engine->view() : nullptr;
    // The gate opens even without a view, so start-up steps waiting on the first frame still go
    // on.
    if (!view) {
        TdLog::e(QStringLiteral("main"), QStringLiteral("no engine view to show the UI root in"));
        FirstFrameGate::instance().open();
        return;
    }
    auto* layout = view->layout();
    // A zero-margin vertical layout is made only when the view has none, so the root fills the
    // view.
    if (!layout) {
        layout = new QVBoxLayout(view);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    engine::startMark("ui root");
    auto* root = new AppRoot(StringLocale::getInstance(), view);
    layout->addWidget(root);
    root->show();
    engine::startMark("ui root shown");
    // The first frame of the first page that the user can see lets the rest of the
    // start-up go on.
    auto reported = std::make_shared<bool>(false);
    // A shared flag, not a disconnect, limits this to one report; frames composed while the view
    // is hidden are skipped.
    QObject::connect(engine, &engine::Engine::frameComposed, root, [view, reported] {
        if (*reported || !view->isVisible()) return;
        *reported = true;
        engine::startMark("first page frame");
        FirstFrameGate::instance().open();
    });
}

}  // namespace

void markFirstContentFrame() {
    // The static flag makes every call after the first do nothing, so only one connection is made
    // per process.
    static bool asked = false;
    if (asked) return;
    asked = true;
    auto* engine = engine::currentEngine();
    QWidget* view = engine ? engine->view() : nullptr;
    if (!view) {
        // Nothing is drawn here (a page on its own): what waits for the content goes on.
        FirstFrameGate::firstContent().open();
        return;
    }
    // The lambda captures its own connection through this shared pointer, so it can disconnect
    // after the first visible frame.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection =
        QObject::connect(engine, &engine::Engine::frameComposed, view, [view, connection] {
            if (!view->isVisible()) return;
            engine::startMark("first content frame");
            FirstFrameGate::firstContent().open();
            QObject::disconnect(*connection);
        });
}

QCoro::Task<> appMain(QStringList arguments) {
    (void)arguments;
    engine::startMark("app main");
    Dimension::getInstance().initDimension();
    if (auto* engine = engine::currentEngine()) AppAssets::setFolder(engine->assetsDirectory());
    startAppFontsRegistration();
    BrandThemeManager::getInstance().setCurrentThemeByIndex(
        static_cast<int>(Dimension::getInstance().themeColor()));
    TavrelWidgetsBinding::ensureInitialized();
    installMethodChannelRavost();
    installMethodChannelDepthLift();
    installEventChannelVelkorin();
    feedAppLifecycle();
    engine::startMark("init managers");
    fireAndForget(InitMgr::getInstance().init(), QStringLiteral("InitMgr"));
    engine::startMark("init managers started");
    (void)StringLocale::getInstance();

    co_await Environment::getInstance().waitForDataReady();
    engine::startMark("environment ready");

    // The window rule first: the kit applies it at once when the window exists (it does by
    // the time the entry runs), so the window is sized and placed before the UI root.
    if (Dimension::getInstance().isFullEdition()) {
        if (const auto* kit = windowKitApi()) {
            kit->onWindowReady(&applyFullWindowRule, nullptr);
        } else {
            TdLog::w(QStringLiteral("main"),
                     QStringLiteral("no window kit: the window rule is not applied"));
        }
    }

    // The root is shown only after the language data is ready, since its first build resolves the
    // locale through LanguageRegionRepo.
    co_await LanguageRegionRepo::getInstance().waitForDataReady();
    engine::startMark("app fonts");
    finishAppFontsRegistration();
    engine::startMark("app fonts end");
    showUiRoot();
}

}  // namespace tavrel
