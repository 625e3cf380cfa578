#include "ui/app_main.h"

#include <QCoreApplication>
#include <QVBoxLayout>

#include "abi/window_kit_api.h"
#include "edition/dimension.h"
#include "engine/engine.h"
#include "manager/business/environment.h"
#include "manager/init_mgr.h"
#include "manager/local_apps/app_assets.h"
#include "manager/locale/language_region_repo.h"
#include "manager/locale/string_locale.h"
#include "ui/app_lifecycle_bridge.h"
#include "ui/app_root.h"
#include "ui/channel/method_channel_ravost.h"
#include "ui/tavrel_widgets_binding.h"
#include "ui/theme/app_fonts.h"
#include "ui/theme/brand_theme.h"
#include "utils/async.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {

const TavrelWindowKitApi* windowKitApi() {
    return static_cast<const TavrelWindowKitApi*>(engine::windowKit());
}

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
    if (!view) {
        TdLog::e(QStringLiteral("main"), QStringLiteral("no engine view to show the UI root in"));
        return;
    }
    auto* layout = view->layout();
    if (!layout) {
        layout = new QVBoxLayout(view);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    auto* root = new AppRoot(StringLocale::getInstance(), view);
    layout->addWidget(root);
    root->show();
}

}  // namespace

QCoro::Task<> appMain(QStringList arguments) {
    (void)arguments;
    Dimension::getInstance().initDimension();
    if (auto* engine = engine::currentEngine()) AppAssets::setFolder(engine->assetsDirectory());
    registerAppFonts();
    BrandThemeManager::getInstance().setCurrentThemeByIndex(
        static_cast<int>(Dimension::getInstance().themeColor()));
    TavrelWidgetsBinding::ensureInitialized();
    installMethodChannelRavost();
    feedAppLifecycle();
    fireAndForget(InitMgr::getInstance().init(), QStringLiteral("InitMgr"));
    (void)StringLocale::getInstance();

    co_await Environment::getInstance().waitForDataReady();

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

    co_await LanguageRegionRepo::getInstance().waitForDataReady();
    showUiRoot();
}

}  // namespace tavrel
