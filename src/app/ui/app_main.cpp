#include "ui/app_main.h"

#include <QCoreApplication>
#include <QVBoxLayout>

#include "edition/dimension.h"
#include "engine/engine.h"
#include "manager/business/environment.h"
#include "manager/init_mgr.h"
#include "manager/local_apps/app_assets.h"
#include "manager/locale/language_region_repo.h"
#include "manager/locale/string_locale.h"
#include "runner/window_kit/window_kit_api.h"
#include "ui/app_root.h"
#include "ui/tavrel_widgets_binding.h"
#include "ui/theme/brand_theme.h"
#include "utils/async.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {

std::unique_ptr<BrandTheme> themeFor(ThemeColor color) {
    switch (color) {
    case ThemeColor::corvel:
        return std::make_unique<CorvelBrandTheme>();
    case ThemeColor::maruk:
        return std::make_unique<MarukBrandTheme>();
    case ThemeColor::official:
        break;
    }
    return std::make_unique<PelmBrandTheme>();
}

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

// A continuation of the language repository's readiness: it always runs later from the event
// loop, also when the repository is ready already, so start-up hands over the window rule
// before the UI root is built.
QCoro::Task<> showUiRootWhenLanguageReady() {
    co_await LanguageRegionRepo::getInstance().waitForDataReady();
    QMetaObject::invokeMethod(QCoreApplication::instance(), &showUiRoot, Qt::QueuedConnection);
}

}  // namespace

QCoro::Task<> appMain(QStringList arguments) {
    (void)arguments;
    Dimension::getInstance().initDimension();
    if (auto* engine = engine::currentEngine()) AppAssets::setFolder(engine->assetsDirectory());
    BrandThemeManager::getInstance().setCurrent(themeFor(Dimension::getInstance().themeColor()));
    TavrelWidgetsBinding::ensureInitialized();
    fireAndForget(InitMgr::getInstance().init(), QStringLiteral("InitMgr"));
    (void)StringLocale::getInstance();

    co_await Environment::getInstance().waitForDataReady();

    fireAndForget(showUiRootWhenLanguageReady(), QStringLiteral("main"));

    if (Dimension::getInstance().isFullEdition()) {
        if (const auto* kit = windowKitApi()) {
            kit->onWindowReady(&applyFullWindowRule, nullptr);
        } else {
            TdLog::w(QStringLiteral("main"),
                     QStringLiteral("no window kit: the window rule is not applied"));
        }
    }
}

}  // namespace tavrel
