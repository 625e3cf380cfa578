// Shots of the Lite page, offscreen: loading, an empty list, the list with its selection,
// a search that matches nothing, and the reload's failure notice.
// Usage: lite_gallery official|corvel|maruk OUTDIR

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QVBoxLayout>
#include <cstdio>

#include "edition/dimension.h"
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
#include "ui/page/lite/lite_app.h"
#include "ui/page/lite/lite_main_page.h"
#include "ui/tavrel_widgets_binding.h"
#include "ui/theme/brand_theme.h"
#include "ui/widget/kit_timers.h"
#include "ui/widget/ota/ota_ui.h"
#include "ui/widget/search_bar.h"
#include "ui/widget/toast.h"

using namespace tavrel;

namespace {

QString g_out, g_prefix;
int g_failures = 0;

// Six passes of posted events. Deferred deletes are then flushed explicitly, as processEvents
// alone does not run them here.
void drain() {
    for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The name has no subject part: prefix "lite_page_maruk_" and state "empty" give
// lite_page_maruk_empty.png. Failures are printed and counted, and the run continues.
void save(QWidget* w, QStringView state) {
    drain();
    const QPixmap shot = w->grab();
    const QString file = QDir(g_out).filePath(QStringLiteral("%1%2.png").arg(g_prefix, state));
    if (shot.isNull() || !shot.save(file)) {
        std::fprintf(stderr, "shot failed: %s\n", qPrintable(file));
        ++g_failures;
    }
}

// Every game is supported and on steam; only name, state, source and type vary.
GameVO game(std::int64_t id, const QString& name, TavrelState state, GameSource source,
            GameType type = GameType::mod3D) {
    GameVO g;
    g.isSupport = true;
    g.gameId = id;
    g.gameName = name;
    g.gameType = type;
    g.gameSource = source;
    g.platform = GamePlatformType::steam;
    g.tavrelState = state;
    // States whose underlying value is 3 or more also get ConfigState::installed; the rest keep
    // the default.
    if (int(state) >= 3) g.configState = ConfigState::installed;
    return g;
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: lite_gallery official|corvel|maruk OUTDIR\n");
        return 2;
    }
    const QString theme = args[1];
    g_out = args[2];
    QDir().mkpath(g_out);
    g_prefix = QStringLiteral("lite_page_") + theme + u'_';
    Dimension::getInstance().initDimension(
        {"fn", "ulvex", "tavrelLite", "production", theme.toStdString()});
    BrandThemeManager::getInstance().setCurrentThemeByIndex(
        static_cast<int>(Dimension::getInstance().themeColor()));
    TavrelWidgetsBinding::ensureInitialized();
    S::load(QStringLiteral("en_US"));
    KitTimers::setSingleShotForTesting([](int, QObject*, std::function<void()>) {});

    // The fake tray is installed before any page is built and removed only after the window's
    // scope has closed.
    test::FakeTray tray;
    TrayFacility::setInstanceForTesting(&tray);
    SpUtil sp;
    Windows3DModRepo modRepo{Windows3DModRepo::Deps{}};
    LocalAppsRepo localApps{LocalAppsRepo::Deps{}};
    GamingManager gaming{GamingManager::Deps{}};
    TavrelOta ota{TavrelOta::Deps{nullptr, nullptr, &sp, nullptr, &Environment::getInstance(), {}}};
    // The OTA object's list is emptied before it is handed to the UI hook. The hook is reset to
    // null only once the window is gone.
    ota.otaItems.clear();
    setOtaForUiTesting(&ota);
    WindowsAutoTask autoTask{WindowsAutoTask::Deps{}};
    {
        QWidget window;
        window.resize(715, 650);
        auto* l = new QVBoxLayout(&window);
        l->setContentsMargins(0, 0, 0, 0);
        auto* lite = new LiteApp(GameManagers{modRepo, localApps, gaming, ota, autoTask}, &window);
        l->addWidget(lite);
        LiteMainPage* page = lite->page();
        window.show();
        // Taken before changeState, so it shows the page's first state.
        save(&window, u"loading");

        page->viewModel()->changeState(PageState::normal);
        // An empty but non-null list, for the empty shot.
        modRepo.allSupportGames = std::make_shared<const std::vector<GameVO>>();
        save(&window, u"empty");

        modRepo.allSupportGames = std::make_shared<const std::vector<GameVO>>(std::vector<GameVO>{
            game(1, QStringLiteral("原神"), TavrelState::tavrelInstalled, GameSource::official),
            game(2, QStringLiteral("Ashen Frontier: The Long Road Home Definitive Edition"),
                 TavrelState::tavrelNotInstall, GameSource::third),
            game(3, QStringLiteral("Starfall Tactics"), TavrelState::appNotInstall,
                 GameSource::official),
            game(4, QStringLiteral("Harbor Lights"), TavrelState::tavrelInstalling,
                 GameSource::unknown),
            game(5, QStringLiteral("Native Depths"), TavrelState::tavrelNotInstall,
                 GameSource::official, GameType::origin3D),
            game(6, QStringLiteral("Crimson Vale"), TavrelState::tavrelNeedUpdate,
                 GameSource::third)});
        save(&window, u"list");
        // Selects index 2 of the six games.
        page->viewModel()->selectItem(2);
        save(&window, u"selection");
        // Raised for one shot only, then lowered so later shots show the normal list.
        autoTask.autoLoading = true;
        save(&window, u"auto_loading");
        autoTask.autoLoading = false;

        // The text goes into the search field itself, so it follows the same path as typed input.
        page->searchBar()->field()->setText(QStringLiteral("zzz"));
        save(&window, u"search_no_match");
        page->searchBar()->field()->setText(QStringLiteral("ys"));
        save(&window, u"search_pinyin");

        // A reload whose catalogue cannot be read: the loading view, then the notice.
        localApps.dataReady = true;
        page->reload();
        // Waits up to 20 000 ms for a toast in the window's overlay. The result is not checked, so
        // the shot is taken even if no toast appeared.
        test::spinUntil(
            [&] {
                auto* o = ToastOverlay::of(&window);
                return o && o->current();
            },
            20'000);
        // Past the notice's fade-in.
        test::spinUntil([] { return false; }, ToastOverlay::kFadeMs + 200);
        save(&window, u"toast_data_load_failed");
    }
    // The hooks are reset in reverse order of setting, after every widget is gone.
    setOtaForUiTesting(nullptr);
    TrayFacility::setInstanceForTesting(nullptr);
    // The count goes to stderr, and the exit code is 1 on any failure.
    if (g_failures) std::fprintf(stderr, "%d shots failed\n", g_failures);
    return g_failures ? 1 : 0;
}
